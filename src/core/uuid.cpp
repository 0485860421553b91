/*
 * Generates, formats and parses 16-byte UUIDs. Random bytes come from crypto::fill_random, and the
 * stored hex form comes from crypto::to_hex. str and parse share the same hyphen layout, and parse
 * also accepts the plain 32-digit form.
 */
#include "core/uuid.hpp"

#include <stdexcept>

#include "core/crypto.hpp"

namespace corvalane {
namespace {
constexpr char HEX[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool Uuid::is_nil() const {
    for (auto b : bytes)
        if (b) return false;
    return true;
}

Uuid Uuid::generate() {
    Uuid u;
    crypto::fill_random(u.bytes);
    // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to 10, the markers
    // that random UUIDs carry.
    u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0f) | 0x40);
    u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3f) | 0x80);
    return u;
}

std::string Uuid::hex() const { return crypto::to_hex(bytes); }

std::string Uuid::str() const {
    // The string starts out all hyphens, so the loop writes only digits. It skips positions 8, 13,
    // 18 and 23 just before bytes 4, 6, 8 and 10.
    std::string out(36, '-');
    size_t at = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // past the hyphen
        out[at++] = HEX[bytes[i] >> 4];
        out[at++] = HEX[bytes[i] & 15];
    }
    return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    std::string digits;
    if (text.size() == 32) {
        // Any 32 characters are taken here; the hex check below rejects anything that is not a hex
        // digit.
        digits = text;
    } else if (text.size() == 36) {
        for (size_t i = 0; i < 36; ++i) {
            bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash_pos != (text[i] == '-')) return std::nullopt;
            if (!dash_pos) digits.push_back(text[i]);
        }
    } else {
        return std::nullopt;
    }
    Uuid u;
    for (size_t i = 0; i < 16; ++i) {
        int hi = hex_value(digits[2 * i]);
        int lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return u;
}

}  // namespace corvalane
