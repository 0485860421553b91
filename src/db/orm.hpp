#pragma once
// Row operations driven by the table descriptors. Every value is a bound parameter; the only SQL
// text callers pass is a fixed tail ("WHERE project_id = ? ORDER BY created_at") with "?" marks.
#include <optional>
#include <string>
#include <vector>

#include "db/session.hpp"
#include "db/table.hpp"

namespace corvalane::db {

// Inserts the row: a nil id gets a new UUID; created_at and updated_at are set to now.
template <class R>
void insert(Session& s, R& row) {
    const auto& t = table_of<R>();
    if (row.id.is_nil()) row.id = Uuid::generate();
    Timestamp now = utcnow();
    row.created_at = now;
    row.updated_at = now;
    auto st = s.prepare(t.insert_sql);
    for (size_t i = 0; i < t.cols.size(); ++i) t.cols[i].bind(st.raw(), static_cast<int>(i) + 1, row);
    st.exec();
}

// Writes every column of the row and moves updated_at to now.
template <class R>
void update(Session& s, R& row) {
    const auto& t = table_of<R>();
    row.updated_at = utcnow();
    auto st = s.prepare(t.update_sql);
    int idx = 1;
    for (const auto& c : t.cols) {
        if (c.info.name == "id" || c.info.name == "created_at") continue;
        c.bind(st.raw(), idx++, row);
    }
    Codec<Uuid>::bind(st.raw(), idx, row.id);
    st.exec();
}

template <class R, class... A>
std::vector<R> select(Session& s, const std::string& tail = "", const A&... args) {
    const auto& t = table_of<R>();
    auto st = s.prepare(tail.empty() ? t.select_sql : t.select_sql + " " + tail);
    bind_all(st.raw(), args...);
    std::vector<R> out;
    while (st.step()) out.push_back(t.read_row(st.raw()));
    return out;
}

template <class R, class... A>
std::optional<R> select_one(Session& s, const std::string& tail, const A&... args) {
    const auto& t = table_of<R>();
    auto st = s.prepare(t.select_sql + " " + tail);
    bind_all(st.raw(), args...);
    if (st.step()) return t.read_row(st.raw());
    return std::nullopt;
}

template <class R>
std::optional<R> get(Session& s, const Uuid& id) {
    return select_one<R>(s, "WHERE id = ?", id);
}

template <class R, class... A>
int64_t count(Session& s, const std::string& tail = "", const A&... args) {
    const auto& t = table_of<R>();
    auto st = s.prepare("SELECT COUNT(*) FROM " + t.name + (tail.empty() ? "" : " " + tail));
    bind_all(st.raw(), args...);
    st.step();
    return st.column(0).getInt64();
}

// Runs a statement with bound parameters; returns the number of rows changed.
template <class... A>
int64_t execute(Session& s, const std::string& sql, const A&... args) {
    auto st = s.prepare(sql);
    bind_all(st.raw(), args...);
    st.exec();
    return s.last_changes();
}

// Deletes the rows of a table matching a WHERE clause, owned children first.
void delete_where(Session& s, const TableInfo& table, const std::string& where, const std::vector<std::string>& params);

// Deletes the row and the rows it owns.
template <class R>
void remove(Session& s, const R& row) {
    delete_where(s, table_of<R>(), "id = ?", {row.id.hex()});
}

}  // namespace corvalane::db
