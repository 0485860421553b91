/*
 * Splits a whole CSV text into records in one pass, one character at a time: `quoted` tracks being
 * inside quotes, `after_quote` marks that a closing quote just ended the field, and `any` marks
 * that the record already has a field. `quote` is the writing side.
 */
#include "core/csv.hpp"

namespace corvalane::csv {

std::vector<Record> read(std::string_view text) {
    std::vector<Record> records;
    size_t i = 0;
    size_t line = 1;
    const size_t n = text.size();
    while (i < n) {
        Record record;
        record.line = line;
        std::string field;
        bool any = false;  // whether the record has a field (a blank line has none)
        bool quoted = false;
        bool after_quote = false;
        auto add = [&](char c) {
            // The limit is checked before appending, so a field may reach exactly MAX_FIELD_BYTES
            // bytes and the next byte throws.
            if (field.size() >= MAX_FIELD_BYTES)
                throw CsvFormatError("field larger than field limit (" + std::to_string(MAX_FIELD_BYTES) + ")");
            field += c;
        };
        while (true) {
            if (i >= n) {
                if (quoted) throw CsvFormatError("unexpected end of data inside a quoted field");
                if (any || !field.empty()) record.fields.push_back(std::move(field));
                break;
            }
            const char c = text[i++];
            if (quoted) {
                if (c == '"') {
                    // A doubled quote inside a quoted field is one literal quote: "x""y" reads as
                    // x"y.
                    if (i < n && text[i] == '"') {
                        add('"');
                        ++i;
                    } else {
                        quoted = false;
                        after_quote = true;
                    }
                } else {
                    if (c == '\n') ++line;
                    add(c);
                }
                continue;
            }
            if (c == ',') {
                record.fields.push_back(std::move(field));
                field.clear();
                any = true;
                after_quote = false;
            } else if (c == '\n' || c == '\r') {
                if (c == '\r' && i < n && text[i] == '\n') ++i;
                ++line;
                // after_quote keeps a line holding only "" as a record with one empty field
                // instead of a blank record.
                if (any || !field.empty() || after_quote) record.fields.push_back(std::move(field));
                break;
            } else if (c == '"' && field.empty() && !after_quote) {
                quoted = true;
                any = true;
            } else {
                add(c);
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::string quote(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace corvalane::csv
