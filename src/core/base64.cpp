/*
 * Encodes and decodes base64 through one shared encoder and one strict decoder, each driven by an
 * alphabet. The URL-safe and standard entry points differ only in alphabet, in whether output is
 * padded, and in which compile-time decode table they use. Decoding never accepts '=' and admits
 * only one spelling for each byte string.
 */
#include "core/base64.hpp"

#include <array>

namespace corvalane {
namespace {

constexpr char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char STD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the 64-symbol alphabet, '=' included, map to -1, so the decoder rejects them
// with a single lookup.
constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto URL_TABLE = make_table(URL_ALPHABET);
constexpr auto STD_TABLE = make_table(STD_ALPHABET);

std::string encode(const std::uint8_t* p, std::size_t n, const char* alphabet, bool pad) {
    std::string out;
    // Reserves the padded length; 4 input bytes need 8.
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = n - i;
    // A lone trailing byte's 8 bits fill two characters with 4 zero bits to spare; two trailing
    // bytes fill three characters with 2 to spare.
    if (rest == 1) {
        std::uint32_t v = std::uint32_t{p[i]} << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (pad) out.append("==");
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        if (pad) out.push_back('=');
    }
    return out;
}

// Example: "QQ" decodes to "A" and leaves four zero bits, while "QR" leaves a 1 bit and is
// refused.
bool decode_unpadded(std::string_view text, const std::array<std::int8_t, 256>& table, std::string& out) {
    const std::size_t n = text.size();
    // One leftover character carries only 6 bits, less than a byte, so a length of 4k+1 cannot
    // occur. Lengths of 4k+2 and 4k+3 end in one or two bytes.
    if (n % 4 == 1) return false;
    out.reserve(out.size() + n / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const std::int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0) return false;
        // Bits already emitted shift out of the 32-bit accumulator without effect; only the low
        // `bits` bits are still pending.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero so that every byte string has exactly one encoding.
    return (acc & ((1u << bits) - 1)) == 0;
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size(), URL_ALPHABET, false);
}

std::string base64url_encode(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), URL_ALPHABET, false);
}

// On failure, `out` may already hold the bytes decoded before the rejected character.
bool base64url_decode_into(std::string_view text, std::string& out) { return decode_unpadded(text, URL_TABLE, out); }

std::optional<std::string> base64url_decode(std::string_view text) {
    std::string out;
    if (!decode_unpadded(text, URL_TABLE, out)) return std::nullopt;
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size(), STD_ALPHABET, true);
}

std::string base64_encode(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), STD_ALPHABET, true);
}

std::optional<std::string> base64_unpadded_decode(std::string_view text) {
    std::string out;
    if (!decode_unpadded(text, STD_TABLE, out)) return std::nullopt;
    return out;
}

}  // namespace corvalane
