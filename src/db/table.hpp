/*
 * Column builders turn a member pointer of a record into a ColumnInfo plus two closures. One
 * closure binds the member to a statement parameter and the other reads it back from a result
 * column. Both go through the Codec specialisation of the member's type, and std::optional members
 * map to NULL. Table<R> appends id, created_at and updated_at after the record's own columns and
 * copies each ColumnInfo into its TableInfo base. From that one ordered list it builds its select,
 * insert and update statements, so the i-th parameter or result column matches the i-th entry of
 * cols.
 */
#pragma once
// Table descriptors: one per table, with its ordered columns (declared SQL type, nullability,
// enumeration binding), constraints and owned children. A descriptor drives insert, update,
// select and delete of its record type, the schema check and the metadata export, so that
// ordinary rows are never written with hand-built SQL and every value is bound.
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/enum.hpp"

namespace corvalane::db {

using Json = nlohmann::ordered_json;
using StringList = std::vector<std::string>;

// The three columns every table carries after its own.
struct RowBase {
    Uuid id;  // nil until inserted; insert() generates one when nil
    Timestamp created_at;
    Timestamp updated_at;
};

// Set from the Codec of the member's type, so a column's kind agrees with how its values are bound
// and read; Decimal is set by decimal_column instead.
enum class ColumnKind { Uuid, Timestamp, Date, String, Integer, Boolean, Decimal, Json, Enum };

struct ColumnInfo {
    std::string name;
    std::string sql_type;  // declared type: CHAR(32), VARCHAR(200), NUMERIC(6, 2), ...
    bool nullable = false;
    ColumnKind kind = ColumnKind::String;
    int scale = 0;           // decimals: digits after the point
    std::string references;  // foreign key target table, empty when none
    bool unique = false;     // unnamed single-column unique constraint
    bool primary_key = false;
    // Enumerations: the stored name and the value of each member, in declaration order.
    std::vector<EnumMember> enum_members;
};

struct UniqueConstraint {
    std::string name;  // empty for an unnamed constraint
    std::vector<std::string> columns;
};

struct IndexInfo {
    std::string name;
    std::vector<std::string> columns;
    bool unique = false;
};

struct TableInfo;

// Rows of a child table that belong to the row and go with it when it is deleted.
struct OwnedChild {
    // A function rather than a reference, so the child's descriptor is reached only when this is
    // called and need not exist yet when this descriptor is built.
    std::function<const TableInfo&()> table;
    std::string foreign_key;
};

struct TableInfo {
    std::string name;
    std::string record_name;  // the record class name, e.g. "Project"
    std::vector<ColumnInfo> columns;
    std::vector<UniqueConstraint> unique_constraints;
    std::vector<IndexInfo> indexes;
    std::vector<OwnedChild> owned_children;

    const ColumnInfo* find_column(std::string_view column) const;
    // "a, b, c" of all columns in order.
    std::string column_list() const;
};

// ---- value codecs ---------------------------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
// Lets bind_param and the column builders tell a nullable member, std::optional<T>, from a plain
// one at compile time.
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Declared but never defined: only the specialisations below exist, so a member of any other type
// fails to compile in column(). The second parameter carries the enable_if that selects the
// enumeration specialisation.
template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
    static constexpr ColumnKind kind = ColumnKind::String;
    static void bind(SQLite::Statement& s, int i, const std::string& v) { s.bind(i, v); }
    static std::string read(const SQLite::Column& c) { return c.getString(); }
};
template <>
struct Codec<int64_t> {
    static constexpr ColumnKind kind = ColumnKind::Integer;
    static void bind(SQLite::Statement& s, int i, int64_t v) { s.bind(i, v); }
    static int64_t read(const SQLite::Column& c) { return c.getInt64(); }
};
template <>
struct Codec<bool> {
    static constexpr ColumnKind kind = ColumnKind::Boolean;
    // Stored as 1 or 0; read back as true for any non-zero integer.
    static void bind(SQLite::Statement& s, int i, bool v) { s.bind(i, v ? 1 : 0); }
    static bool read(const SQLite::Column& c) { return c.getInt64() != 0; }
};
template <>
struct Codec<Uuid> {
    static constexpr ColumnKind kind = ColumnKind::Uuid;
    // Stored as its hex text, matching the CHAR(32) that default_sql_type gives Uuid columns.
    static void bind(SQLite::Statement& s, int i, const Uuid& v) { s.bind(i, v.hex()); }
    static Uuid read(const SQLite::Column& c);
};
template <>
struct Codec<Timestamp> {
    static constexpr ColumnKind kind = ColumnKind::Timestamp;
    static void bind(SQLite::Statement& s, int i, const Timestamp& v) { s.bind(i, v.to_db()); }
    static Timestamp read(const SQLite::Column& c);
};
template <>
struct Codec<Date> {
    static constexpr ColumnKind kind = ColumnKind::Date;
    static void bind(SQLite::Statement& s, int i, const Date& v) { s.bind(i, v.to_string()); }
    static Date read(const SQLite::Column& c);
};
template <>
struct Codec<Decimal> {
    static constexpr ColumnKind kind = ColumnKind::Decimal;
    // decimal_column does not use this bind; it rescales the value to the column's scale and binds
    // the double itself.
    static void bind(SQLite::Statement& s, int i, const Decimal& v) { s.bind(i, v.to_double()); }
    // Read at the column's scale.
    static Decimal read(const SQLite::Column& c, int scale);
};
template <>
struct Codec<StringList> {
    static constexpr ColumnKind kind = ColumnKind::Json;
    static void bind(SQLite::Statement& s, int i, const StringList& v);
    static StringList read(const SQLite::Column& c);
};
template <>
struct Codec<Json> {
    static constexpr ColumnKind kind = ColumnKind::Json;
    static void bind(SQLite::Statement& s, int i, const Json& v) { s.bind(i, json_out::dumps(v)); }
    static Json read(const SQLite::Column& c);
};
// Chosen for types with is_db_enum_v. The stored text is the member's name, and text naming no
// member throws ValueError quoting the text and the enumeration's type name.
template <class E>
struct Codec<E, std::enable_if_t<is_db_enum_v<E>>> {
    static constexpr ColumnKind kind = ColumnKind::Enum;
    static void bind(SQLite::Statement& s, int i, E v) { s.bind(i, std::string(to_name(v))); }
    static E read(const SQLite::Column& c) {
        std::string text = c.getString();
        auto e = from_name<E>(text);
        if (!e) throw ValueError("'" + text + "' is not a valid " + std::string(EnumTraits<E>::type_name) + ".");
        return *e;
    }
};

// Binding of query parameters (values of any codec type, optionals, plain literals).
inline void bind_param(SQLite::Statement& s, int i, std::nullopt_t) { s.bind(i); }
inline void bind_param(SQLite::Statement& s, int i, const char* v) { s.bind(i, v); }
inline void bind_param(SQLite::Statement& s, int i, std::string_view v) { s.bind(i, std::string(v)); }
// Integer literals are widened to int64_t so they bind as 64-bit integers instead of reaching the
// Codec template, which has no int specialisation. An explicit nullopt above binds SQL NULL.
inline void bind_param(SQLite::Statement& s, int i, int v) { s.bind(i, static_cast<int64_t>(v)); }
inline void bind_param(SQLite::Statement& s, int i, long v) { s.bind(i, static_cast<int64_t>(v)); }
inline void bind_param(SQLite::Statement& s, int i, long long v) { s.bind(i, static_cast<int64_t>(v)); }
inline void bind_param(SQLite::Statement& s, int i, unsigned v) { s.bind(i, static_cast<int64_t>(v)); }
inline void bind_param(SQLite::Statement& s, int i, double v) { s.bind(i, v); }
// Anything else goes through its Codec. An optional binds NULL when empty and otherwise recurses
// on its value, so std::optional<Uuid> binds either the hex text or NULL.
template <class T>
void bind_param(SQLite::Statement& s, int i, const T& v) {
    if constexpr (is_optional<T>::value) {
        if (v)
            bind_param(s, i, *v);
        else
            s.bind(i);
    } else {
        Codec<T>::bind(s, i, v);
    }
}
// SQLite parameters count from 1, and the comma fold runs left to right, so bind_all(s, id, "x",
// 5) puts id at 1, "x" at 2 and 5 at 3.
template <class... A>
void bind_all(SQLite::Statement& s, const A&... args) {
    int i = 1;
    (bind_param(s, i++, args), ...);
}

// ---- columns and tables ---------------------------------------------------------------------

template <class R>
struct Column {
    // A column of record R: its descriptor plus closures that bind R's member to a given parameter
    // index and read it from a result column; Table calls them by position.
    ColumnInfo info;
    std::function<void(SQLite::Statement&, int, const R&)> bind;
    std::function<void(const SQLite::Column&, R&)> read;

    // Both setters return the column itself so they can be chained on the value returned by
    // column().
    Column& references(std::string table) {
        info.references = std::move(table);
        return *this;
    }
    Column& unique() {
        info.unique = true;
        return *this;
    }
};

namespace detail {
template <class T>
struct base_type {
    using type = T;
};
template <class T>
struct base_type<std::optional<T>> {
    using type = T;
};
// The declared type used when none is passed. Optionals are unwrapped first, so
// std::optional<Date> is DATE, and enumerations get VARCHAR of enum_width<B>() characters. Strings
// fall through to TEXT, and Decimal never arrives here because column() refuses it.
template <class T>
std::string default_sql_type() {
    using B = typename base_type<T>::type;
    if constexpr (std::is_same_v<B, Uuid>)
        return "CHAR(32)";
    else if constexpr (std::is_same_v<B, Timestamp>)
        return "DATETIME";
    else if constexpr (std::is_same_v<B, Date>)
        return "DATE";
    else if constexpr (std::is_same_v<B, int64_t>)
        return "INTEGER";
    else if constexpr (std::is_same_v<B, bool>)
        return "BOOLEAN";
    else if constexpr (std::is_same_v<B, StringList> || std::is_same_v<B, Json>)
        return "JSON";
    else if constexpr (is_db_enum_v<B>)
        return "VARCHAR(" + std::to_string(enum_width<B>()) + ")";
    else
        return "TEXT";
}
}  // namespace detail

inline std::string varchar(int n) { return "VARCHAR(" + std::to_string(n) + ")"; }
inline const std::string TEXT = "TEXT";

// A column of any codec type. For strings pass varchar(n) or TEXT; other types have their
// declared type by kind. Nullability follows std::optional.
template <class R, class T, class M>
Column<R> column(std::string name, T M::*member, std::string sql_type = "") {
    // M may be a base of R, so RowBase's members serve every record; a member of an unrelated
    // class is refused at compile time.
    static_assert(std::is_base_of_v<M, R>);
    using B = typename detail::base_type<T>::type;
    static_assert(!std::is_same_v<B, Decimal>, "use decimal_column for decimals");
    Column<R> c;
    c.info.name = std::move(name);
    // An empty sql_type selects the default, so a std::string column given no type is TEXT.
    c.info.sql_type = sql_type.empty() ? detail::default_sql_type<T>() : std::move(sql_type);
    c.info.nullable = is_optional<T>::value;
    c.info.kind = Codec<B>::kind;
    // The enumeration's members are copied into the descriptor for the metadata export; other
    // kinds leave the list empty.
    if constexpr (is_db_enum_v<B>) c.info.enum_members.assign(EnumTraits<B>::members.begin(), EnumTraits<B>::members.end());
    // Converts the pointer to a member of M into a pointer to a member of R, which is what the
    // closures apply to an R.
    T R::*m = member;
    c.bind = [m](SQLite::Statement& s, int i, const R& r) { bind_param(s, i, r.*m); };
    c.read = [m](const SQLite::Column& col, R& r) {
        // A NULL in an optional column becomes nullopt; any other value is decoded by the base
        // type's Codec.
        if constexpr (is_optional<T>::value) {
            if (col.isNull())
                r.*m = std::nullopt;
            else
                r.*m = Codec<B>::read(col);
        } else {
            r.*m = Codec<B>::read(col);
        }
    };
    return c;
}

// Decimals carry a scale as well as a type, so they have their own builder. Precision 6 and scale
// 2 declare NUMERIC(6, 2), and each value is rescaled to 2 digits before binding and read back at
// 2 digits.
template <class R, class T, class M>
Column<R> decimal_column(std::string name, T M::*member, int precision, int scale) {
    static_assert(std::is_base_of_v<M, R>);
    Column<R> c;
    c.info.name = std::move(name);
    c.info.sql_type = "NUMERIC(" + std::to_string(precision) + ", " + std::to_string(scale) + ")";
    c.info.nullable = is_optional<T>::value;
    c.info.kind = ColumnKind::Decimal;
    c.info.scale = scale;
    T R::*m = member;
    c.bind = [m, scale](SQLite::Statement& s, int i, const R& r) {
        if constexpr (is_optional<T>::value) {
            if (!(r.*m)) {
                s.bind(i);
                return;
            }
            // Rescaled before the conversion so the bound number has exactly the column's scale.
            s.bind(i, (r.*m)->rescaled(scale).to_double());
        } else {
            s.bind(i, (r.*m).rescaled(scale).to_double());
        }
    };
    c.read = [m, scale](const SQLite::Column& col, R& r) {
        if constexpr (is_optional<T>::value) {
            if (col.isNull())
                r.*m = std::nullopt;
            else
                r.*m = Codec<Decimal>::read(col, scale);
        } else {
            r.*m = Codec<Decimal>::read(col, scale);
        }
    };
    return c;
}

// The column order is the record's own columns followed by id, created_at and updated_at.
// select_sql, insert_sql, update_sql and read_row all follow it, so no statement needs positions
// written by hand.
template <class R>
struct Table : TableInfo {
    std::vector<Column<R>> cols;
    std::string select_sql;  // "SELECT <columns> FROM <table>"
    std::string insert_sql;
    std::string update_sql;  // every column but id and created_at; WHERE id = ?

    Table(std::string table_name, std::string record, std::vector<Column<R>> own_columns) {
        name = std::move(table_name);
        record_name = std::move(record);
        cols = std::move(own_columns);
        auto id = column<R>("id", &RowBase::id);
        id.info.primary_key = true;
        cols.push_back(std::move(id));
        cols.push_back(column<R>("created_at", &RowBase::created_at));
        cols.push_back(column<R>("updated_at", &RowBase::updated_at));
        // TableInfo::columns must be filled before column_list() is called, since the list is
        // built from it.
        for (const auto& c : cols) columns.push_back(c.info);
        std::string list = column_list();
        select_sql = "SELECT " + list + " FROM " + name;
        std::string marks;
        // One placeholder per column: three columns give "?, ?, ?".
        for (size_t i = 0; i < cols.size(); ++i) marks += i ? ", ?" : "?";
        insert_sql = "INSERT INTO " + name + " (" + list + ") VALUES (" + marks + ")";
        update_sql = "UPDATE " + name + " SET ";
        bool first = true;
        for (const auto& c : cols) {
            // id and created_at are never rewritten. With own columns title and bpm the statement
            // is UPDATE t SET title = ?, bpm = ?, updated_at = ? WHERE id = ?, so a caller binds
            // the remaining columns in cols order and then the id.
            if (c.info.name == "id" || c.info.name == "created_at") continue;
            if (!first) update_sql += ", ";
            first = false;
            update_sql += c.info.name + " = ?";
        }
        update_sql += " WHERE id = ?";
    }

    // Expects a row from select_sql or from any statement with the same column order: result
    // column i is read by cols[i].
    R read_row(SQLite::Statement& s) const {
        // Value-initialised, so a member without a column still holds a defined value.
        R r{};
        for (size_t i = 0; i < cols.size(); ++i) cols[i].read(s.getColumn(static_cast<int>(i)), r);
        return r;
    }
};

// The descriptor of a record type; specialised next to each record.
template <class R>
const Table<R>& table_of();

}  // namespace corvalane::db
