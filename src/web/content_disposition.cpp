/*
 * Builds a Content-Disposition value in one pass over the name, filling a quoted ASCII fallback
 * and a percent-encoded extended form side by side, then joins both after the type.
 */
#include "web/content_disposition.hpp"

namespace corvalane::web {

std::string content_disposition(std::string_view type, std::string_view name, std::string_view default_name) {
    std::string fallback;
    std::string encoded;
    static const char* HEX = "0123456789ABCDEF";
    for (unsigned char c : name) {
        // Every byte outside printable ASCII, and any quote, backslash or percent, becomes "_" in
        // the fallback, so each byte of a two-byte UTF-8 character gives one "_", making "__".
        const bool plain = (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%');
        fallback += plain ? static_cast<char>(c) : '_';
        const bool attr_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
                               c == '#' || c == '$' || c == '&' || c == '+' || c == '-' || c == '.' || c == '^' ||
                               c == '_' || c == '`' || c == '|' || c == '~';
        // Bytes outside this set are written as "%" and two uppercase hex digits, high half first,
        // so a space (0x20) becomes "%20".
        if (attr_char) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += HEX[c >> 4];
            encoded += HEX[c & 15];
        }
    }
    // Each byte of the name adds one character, so the fallback is empty only when the name is.
    if (fallback.empty()) fallback = default_name;
    return std::string(type) + "; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace corvalane::web
