/*
 * Lookups on table descriptors and the Codec functions that turn stored SQLite values into typed
 * fields, throwing ValueError when stored text does not parse.
 */
#include "db/table.hpp"

#include <sqlite3.h>

#include <cmath>

namespace corvalane::db {

// Linear scan; nullptr when no column has the name.
const ColumnInfo* TableInfo::find_column(std::string_view column) const {
    for (const auto& c : columns)
        if (c.name == column) return &c;
    return nullptr;
}

// Names in declaration order separated by ", "; empty for no columns.
std::string TableInfo::column_list() const {
    std::string out;
    for (const auto& c : columns) {
        if (!out.empty()) out += ", ";
        out += c.name;
    }
    return out;
}

Uuid Codec<Uuid>::read(const SQLite::Column& c) {
    std::string text = c.getString();
    auto u = Uuid::parse(text);
    if (!u) throw ValueError("Stored identifier '" + text + "' is not a UUID.");
    return *u;
}

Timestamp Codec<Timestamp>::read(const SQLite::Column& c) {
    std::string text = c.getString();
    auto t = Timestamp::parse(text);
    if (!t) throw ValueError("Stored timestamp '" + text + "' is not valid.");
    return *t;
}

Date Codec<Date>::read(const SQLite::Column& c) {
    std::string text = c.getString();
    auto d = Date::parse(text);
    if (!d) {
        // A timestamp stored in a date column still names its date.
        if (auto t = Timestamp::parse(text)) return Date{static_cast<int32_t>(std::floor(t->micros / 86400e6))};
        throw ValueError("Stored date '" + text + "' is not valid.");
    }
    return *d;
}

Decimal Codec<Decimal>::read(const SQLite::Column& c, int scale) {
    switch (c.getType()) {
        case SQLITE_INTEGER:
            // An integer is read as a whole number, then brought to the column's scale.
            return Decimal::from_int(c.getInt64(), 0).rescaled(scale);
        case SQLITE_FLOAT:
            return Decimal::from_double(c.getDouble(), scale);
        default: {
            // Any other storage type is read as its text.
            std::string text = c.getString();
            if (auto d = Decimal::parse(text)) return d->rescaled(scale);
            throw ValueError("Stored number '" + text + "' is not a decimal.");
        }
    }
}

void Codec<StringList>::bind(SQLite::Statement& s, int i, const StringList& v) { s.bind(i, json_out::dumps(Json(v))); }

StringList Codec<StringList>::read(const SQLite::Column& c) {
    if (c.isNull()) return {};
    // Most lists are empty; those need no parser.
    const char* text = c.getText();
    // The bytes are checked before getString, so "[]" skips the parser.
    if (c.getBytes() == 2 && text[0] == '[' && text[1] == ']') return {};
    // Parsing without exceptions: invalid JSON or a non-array gives an empty list here, whereas
    // Codec<Json> throws.
    Json j = Json::parse(c.getString(), nullptr, false);
    StringList out;
    if (!j.is_array()) return out;
    for (const auto& e : j) {
        if (e.is_string())
            out.push_back(e.get<std::string>());
        else
            out.push_back(e.dump());
    }
    return out;
}

Json Codec<Json>::read(const SQLite::Column& c) {
    // NULL is a null Json value, not an error.
    if (c.isNull()) return Json();
    Json j = Json::parse(c.getString(), nullptr, false);
    if (j.is_discarded()) throw ValueError("Stored JSON is not valid.");
    return j;
}

}  // namespace corvalane::db
