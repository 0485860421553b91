#include "core/json_out.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace corvalane::json_out {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_u(std::string& out, unsigned cp) {
    out += "\\u";
    out += HEX[(cp >> 12) & 15];
    out += HEX[(cp >> 8) & 15];
    out += HEX[(cp >> 4) & 15];
    out += HEX[cp & 15];
}

// Decodes one UTF-8 sequence; returns U+FFFD and advances one byte on malformed input.
unsigned decode_utf8(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // continuation byte or 0xF8-0xFF as lead gives 0.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        // Each following byte must be 10xxxxxx; on failure only the lead byte is consumed and the
        // next byte is examined afresh.
        if ((cc >> 6) != 2) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    static const unsigned MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 for U+0000 is below MIN[2]), code points past U+10FFFF and the
    // surrogate range.
    if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(len);
    return cp;
}

template <class J>
void write(std::string& out, const J& v) {
    using nlohmann::detail::value_t;
    switch (v.type()) {
        case value_t::null:
        case value_t::discarded:
            out += "null";
            break;
        case value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            break;
        case value_t::number_integer:
            out += std::to_string(v.template get<int64_t>());
            break;
        case value_t::number_unsigned:
            out += std::to_string(v.template get<uint64_t>());
            break;
        case value_t::number_float:
            out += format_double(v.template get<double>());
            break;
        case value_t::string:
            append_quoted(out, v.template get_ref<const std::string&>());
            break;
        case value_t::binary:
            out += "null";
            break;
        case value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                write(out, e);
            }
            out += ']';
            break;
        }
        case value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                append_quoted(out, it.key());
                out += ": ";
                write(out, it.value());
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than quote and backslash is copied; everything else is escaped.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    append_u(out, c);
            }
            continue;
        }
        unsigned cp = decode_utf8(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_u(out, 0xD800 + (cp >> 10));
            append_u(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_u(out, cp);
        }
    }
    out += '"';
}

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form, then laid out like Python's repr.
    char buf[64];
    // Scientific form with no precision gives the shortest digits that read back exactly: 1234.5
    // as "1.2345e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    size_t e = sci.find('e');
    std::string mant = sci.substr(0, e);
    int exp = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out;
    // 1e16 becomes "1e+16", 0.00001 "1e-05"; the exponent keeps at least two digits.
    if (exp >= 16 || exp < -4) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        out += eb;
    } else if (exp >= 0) {
        // 1e3 has digits "1" and exp 3, padded to "1000.0".
        if (static_cast<int>(digits.size()) <= exp + 1) {
            out = digits + std::string(static_cast<size_t>(exp + 1) - digits.size(), '0') + ".0";
        } else {
            // 1234.5: digits "12345", exp 3, gives "1234.5".
            out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
        }
    } else {
        // 0.0123: digits "123", exp -2, gives "0.0123".
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
    return neg ? "-" + out : out;
}

std::string dumps(const nlohmann::json& value) {
    std::string out;
    write(out, value);
    return out;
}

std::string dumps(const nlohmann::ordered_json& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace corvalane::json_out
