#pragma once
// Small text helpers shared by every area.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvalane::text {

// The text without leading and trailing white space (space, tab, line breaks, form feed,
// vertical tab and the separator controls 0x1c to 0x1f).
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);
// True when nothing but white space is left.
inline bool is_blank(std::string_view text) { return trim_view(text).empty(); }
// Characters, not bytes: UTF-8 continuation bytes do not start a character.
std::size_t char_count(std::string_view text);
// ASCII letters in upper or lower case; other bytes stay.
std::string to_upper_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);
// The text split at every ",", each item trimmed, blank items dropped.
std::vector<std::string> split_list(std::string_view text);

// The text with &, <, >, " and ' replaced by their character references, for HTML text and
// attribute values.
std::string html_escape(std::string_view text);
// The same, appended to `out`.
void append_html_escaped(std::string& out, std::string_view text);

// The text as a URL query value: letters, digits, "-._~" and the characters of `keep` stay, every
// other byte becomes %XX.
std::string url_query_value(std::string_view text, std::string_view keep = "");

}  // namespace corvalane::text
