/*
 * Parses one HTTP Range header against a resource size into an inclusive first and last byte. Only
 * a single range in the case-insensitive "bytes=" unit is understood. Lists, other units and
 * malformed numbers give Ignored, and ranges that no byte of the resource can satisfy give
 * Unsatisfiable.
 */
#include "web/byte_range.hpp"

#include <charconv>
#include <optional>

namespace corvalane::web {

namespace {

// Only digits are accepted, with no sign or blanks; a value beyond uint64 is clamped to UINT64_MAX
// and flagged.
std::optional<uint64_t> parse_count(std::string_view text, bool& overflow) {
    overflow = false;
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        overflow = true;
        return UINT64_MAX;
    }
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

RangeParse parse_byte_range(std::string_view header, uint64_t size, ByteRange& out) {
    header = trim_blanks(header);
    constexpr std::string_view UNIT = "bytes=";
    if (header.size() < UNIT.size()) return RangeParse::Ignored;
    for (size_t i = 0; i < UNIT.size(); ++i) {
        char c = header[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != UNIT[i]) return RangeParse::Ignored;
    }
    std::string_view spec = trim_blanks(header.substr(UNIT.size()));
    // A comma means several ranges, which are not served.
    if (spec.find(',') != std::string_view::npos) return RangeParse::Ignored;
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeParse::Ignored;
    const std::string_view first_text = trim_blanks(spec.substr(0, dash));
    const std::string_view last_text = trim_blanks(spec.substr(dash + 1));
    bool overflow = false;
    if (first_text.empty()) {
        auto suffix = parse_count(last_text, overflow);
        if (!suffix) return RangeParse::Ignored;
        // Suffix form: with size 1000, "-300" gives 700 to 999 and "-5000" gives 0 to 999; "-0" or
        // an empty resource is unsatisfiable.
        if (*suffix == 0 || size == 0) return RangeParse::Unsatisfiable;
        out.first = *suffix >= size ? 0 : size - *suffix;
        out.last = size - 1;
        return RangeParse::Satisfiable;
    }
    auto first = parse_count(first_text, overflow);
    if (!first) return RangeParse::Ignored;
    std::optional<uint64_t> last;
    if (!last_text.empty()) {
        bool last_overflow = false;
        last = parse_count(last_text, last_overflow);
        if (!last) return RangeParse::Ignored;
        // A reversed range such as "500-100" is ignored; an overflowed first skips this test and
        // is then unsatisfiable below.
        if (!overflow && *last < *first) return RangeParse::Ignored;
    }
    if (*first >= size) return RangeParse::Unsatisfiable;
    out.first = *first;
    // With size 1000, "900-" and "900-5000" both give 900 to 999.
    out.last = (!last || *last >= size) ? size - 1 : *last;
    return RangeParse::Satisfiable;
}

}  // namespace corvalane::web
