/*
 * Byte-level text helpers: trimming, UTF-8 character counting, ASCII case changes, comma-list
 * splitting, URL query escaping and HTML escaping. Every function looks at single bytes, so the
 * bytes of multi-byte UTF-8 characters are never trimmed, case-changed or split on. html_escape
 * reserves room for the output and hands the work to append_html_escaped, so both share one
 * escaping loop.
 */
#include "core/text.hpp"

#include <array>

namespace corvalane::text {

namespace {
// ASCII white space, with the four separator controls (0x1c to 0x1f) that count as space too.
constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v\x1c\x1d\x1e\x1f";
}  // namespace

std::string_view trim_view(std::string_view text) {
    const size_t first = text.find_first_not_of(WHITE_SPACE);
    // A text that is empty or all white space yields an empty view. Otherwise find_last_not_of is
    // sure to find a byte at or after first, so the length is never negative.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    // The loop also runs when pos equals the size, so the item after a final comma is seen and
    // then dropped as blank. "a,,b," gives ["a","b"], and "" gives an empty list.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view item = trim_view(text.substr(pos, comma - pos));
        if (!item.empty()) out.emplace_back(item);
        pos = comma + 1;
    }
    return out;
}

std::string url_query_value(std::string_view text, std::string_view keep) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Upper-case hex digits, high nibble first: a space (0x20) becomes "%20".
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_html_escaped(out, text);
    return out;
}

void append_html_escaped(std::string& out, std::string_view text) {
    // One table lookup per byte; the runs between the five special characters are copied whole.
    static constexpr auto SPECIAL = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : std::string_view("&<>\"'")) table[c] = true;
        return table;
    }();
    const char* plain = text.data();  // start of the run not yet copied
    const char* const end = text.data() + text.size();
    for (const char* p = plain; p != end; ++p) {
        if (!SPECIAL[static_cast<unsigned char>(*p)]) continue;
        out.append(plain, static_cast<size_t>(p - plain));
        switch (*p) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            // Only the apostrophe reaches the default branch, since the table marks just these
            // five characters.
            default: out.append("&apos;"); break;
        }
        plain = p + 1;
    }
    out.append(plain, static_cast<size_t>(end - plain));
}

}  // namespace corvalane::text
