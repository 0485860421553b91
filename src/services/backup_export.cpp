// The two JSON exports of the catalogue (every table's rows; where the audio files were) and CSV
// of rows, written row by row so that memory stays flat whatever the size of the catalogue.
#include <ostream>

#include "core/csv.hpp"
#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "models/registry.hpp"
#include "services/backup.hpp"

namespace corvalane::services::backup {

using Json = nlohmann::ordered_json;

namespace {

// ---- rows as JSON ------------------------------------------------------------------------------

Json value_of(const db::ColumnInfo& column, const SQLite::Column& value) {
    // A null cell gives JSON null whatever the column kind, before any conversion is tried.
    if (value.isNull()) return nullptr;
    switch (column.kind) {
        case db::ColumnKind::Uuid: {
            const std::string text = value.getString();
            auto id = Uuid::parse(text);
            // Text that parses as a UUID is rewritten in its canonical form. Anything else is
            // exported as stored.
            return id ? id->str() : text;
        }
        case db::ColumnKind::Timestamp: {
            const std::string text = value.getString();
            auto t = Timestamp::parse(text);
            // Same rule for times: a parsable timestamp becomes ISO-8601 text, and other text is
            // kept as it is.
            return t ? t->to_iso() : text;
        }
        case db::ColumnKind::Date:
        case db::ColumnKind::String:
            return value.getString();
        case db::ColumnKind::Integer:
            return value.getInt64();
        case db::ColumnKind::Boolean:
            return value.getInt64() != 0;
        case db::ColumnKind::Decimal:
            try {
                // Read at the column's declared scale. Values the codec refuses with ValueError
                // are exported as their raw text instead.
                return db::Codec<Decimal>::read(value, column.scale).to_string();
            } catch (const ValueError&) {
                return value.getString();
            }
        case db::ColumnKind::Json: {
            const std::string text = value.getString();
            // Parsed with exceptions turned off. Text that is not valid JSON comes back as a
            // discarded value and is exported as a plain string.
            Json parsed = Json::parse(text, nullptr, false);
            return parsed.is_discarded() ? Json(text) : parsed;
        }
        case db::ColumnKind::Enum: {
            const std::string text = value.getString();
            // Stored enum names are mapped to their value text. A name no member knows is exported
            // unchanged.
            for (const auto& m : column.enum_members)
                if (m.name == text) return std::string(m.value);
            return text;
        }
    }
    // Reached only for a kind the switch does not handle, which is exported as text.
    return value.getString();
}

// Calls fn(row) for every row of the table, in insertion order.
template <class F>
void for_each_row(db::Session& session, const db::TableInfo& table, F&& fn) {
    // The loop below reads result column i as table.columns[i], so column_list() must name the
    // columns in that same order.
    auto st = session.prepare("SELECT " + table.column_list() + " FROM " + table.name + " ORDER BY rowid");
    while (st.step()) {
        Json row = Json::object();
        for (size_t i = 0; i < table.columns.size(); ++i)
            row[table.columns[i].name] = value_of(table.columns[i], st.column(static_cast<int>(i)));
        fn(std::move(row));
    }
}

// created_at alone can tie, so id fixes the order of versions created in the same instant.
constexpr const char* MANIFEST_SQL =
    "SELECT id, original_filename, full_path, content_hash, size_bytes, is_current FROM asset_versions "
    "ORDER BY created_at, id";

template <class F>
void for_each_manifest_entry(db::Session& session, F&& fn) {
    auto st = session.prepare(MANIFEST_SQL);
    while (st.step()) {
        Json entry = Json::object();
        entry["asset_version_id"] = Uuid::parse(st.column(0).getString()).value_or(Uuid{}).str();
        entry["original_filename"] = st.column(1).getString();
        entry["full_path"] = st.column(2).getString();
        // content_hash and size_bytes may be null, and they stay null in the manifest instead of
        // becoming "" or 0.
        entry["content_hash"] = st.column(3).isNull() ? Json(nullptr) : Json(st.column(3).getString());
        entry["size_bytes"] = st.column(4).isNull() ? Json(nullptr) : Json(st.column(4).getInt64());
        entry["is_current"] = st.column(5).getInt64() != 0;
        fn(std::move(entry));
    }
}

// A value dumped with a two-space indent (non-ASCII escaped), every line moved right by `indent`.
void write_indented(std::ostream& out, const Json& value, int indent) {
    const std::string text = value.dump(2, ' ', true);
    const std::string pad(static_cast<size_t>(indent), ' ');
    out << pad;
    for (char c : text) {
        out << c;
        // Padding after every newline keeps nested lines aligned under the first. Items written at
        // indent 2 start at 4 spaces, and their inner lines go deeper in steps of two.
        if (c == '\n') out << pad;
    }
}

// "[\n  item,\n  item\n]" with items at `indent` + 2, or "[]".
template <class Each>
void write_list(std::ostream& out, int indent, Each&& each) {
    // first stays true until the first item arrives. An empty source therefore writes "[]" with no
    // line break inside.
    bool first = true;
    out << '[';
    each([&](const Json& item) {
        out << (first ? "\n" : ",\n");
        first = false;
        write_indented(out, item, indent + 2);
    });
    if (!first) out << '\n' << std::string(static_cast<size_t>(indent), ' ');
    out << ']';
}

}  // namespace

// ---- exports -------------------------------------------------------------------------------------

Json export_metadata_json(db::Session& session) {
    // Holds every table in memory at once; the write_ functions produce the same content without
    // that cost.
    Json out = Json::object();
    for (const auto* table : models::all_tables()) {
        Json rows = Json::array();
        for_each_row(session, *table, [&](Json row) { rows.push_back(std::move(row)); });
        out[table->name] = std::move(rows);
    }
    return out;
}

void write_metadata_json(db::Session& session, std::ostream& out) {
    const auto& tables = models::all_tables();
    out << "{";
    for (size_t t = 0; t < tables.size(); ++t) {
        // The table name goes through dump so that it is quoted and escaped like any other JSON
        // string.
        out << (t == 0 ? "\n  " : ",\n  ") << Json(tables[t]->name).dump(-1, ' ', true) << ": ";
        write_list(out, 2, [&](auto&& emit) { for_each_row(session, *tables[t], emit); });
    }
    out << (tables.empty() ? "}" : "\n}");
}

Json export_audio_manifest(db::Session& session) {
    Json out = Json::array();
    for_each_manifest_entry(session, [&](Json entry) { out.push_back(std::move(entry)); });
    return out;
}

void write_audio_manifest(db::Session& session, std::ostream& out) {
    write_list(out, 0, [&](auto&& emit) { for_each_manifest_entry(session, emit); });
}

// Returns an empty string for anything that is not a non-empty array. Only the first row's keys
// make up the header: keys missing from a later row give empty fields, and keys only a later row
// has are dropped.
std::string rows_to_csv(const Json& rows) {
    if (!rows.is_array() || rows.empty()) return "";
    std::vector<std::string> keys;
    for (const auto& [key, value] : rows.front().items()) keys.push_back(key);
    auto field = [](const Json& v) -> std::string {
        if (v.is_null()) return "";
        if (v.is_string()) return v.get<std::string>();
        // Numbers, booleans and nested values are written as their JSON text, so true becomes
        // "true". Strings are written without JSON quotes.
        return v.dump();
    };
    std::string text;
    auto line = [&](auto&& value_of_key) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i) text += ',';
            text += csv::quote(value_of_key(keys[i]));
        }
        text += "\r\n";
    };
    line([](const std::string& k) { return k; });
    for (const auto& row : rows)
        line([&](const std::string& k) { return row.contains(k) ? field(row[k]) : std::string(); });
    return text;
}

}  // namespace corvalane::services::backup
