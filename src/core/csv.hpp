#pragma once
// A CSV reader: comma-separated fields, double quotes around a field that holds commas, quotes
// (doubled) or line breaks, records ended by LF or CR LF (a lone CR too). It reads the whole text
// at once and keeps no state between calls.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvalane::csv {

// The longest field the reader accepts, in bytes.
inline constexpr size_t MAX_FIELD_BYTES = 131072;

// Malformed text: a field over the limit, or a quote that is never closed.
class CsvFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One record and the number of the line it starts on (from 1). A blank line is a record without
// fields.
struct Record {
    std::vector<std::string> fields;
    size_t line = 0;
};

std::vector<Record> read(std::string_view text);

// The field as it goes into a CSV file: quoted only when it holds a comma, a quote or a line break.
std::string quote(std::string_view field);

}  // namespace corvalane::csv
