#pragma once
// The one serializer for output that is stored or compared byte for byte (JSON columns,
// audit metadata, log lines, manifests): ", " and ": " separators, non-ASCII as \u escapes,
// floats as the shortest text that reads back with ".0" on whole numbers.
#include <nlohmann/json.hpp>
#include <string>

namespace corvalane::json_out {

std::string dumps(const nlohmann::json& value);
std::string dumps(const nlohmann::ordered_json& value);

// Appends a JSON string literal (with quotes) in the escaped form above.
void append_quoted(std::string& out, std::string_view text);

// Shortest text of a double that reads back exactly, with ".0" on whole numbers and an
// exponent form for very large or small magnitudes ("1e+16", "1e-05"); "NaN", "Infinity".
std::string format_double(double value);

}  // namespace corvalane::json_out
