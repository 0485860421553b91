/*
 * Provides random tokens and codes, CSRF tokens derived with HMAC-SHA256, a string comparison
 * whose timing depends only on length, and input checks on display names, file extensions and
 * sizes. Session and CSRF tokens are random bytes encoded as base64url. Pairing codes and
 * alphanumeric strings are drawn one symbol at a time by rejection sampling, so every symbol of
 * the alphabet is equally likely. csrf_token_for remembers its last few results in thread-local
 * slots, so no locking is needed.
 */
#include "security/primitives.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/errors.hpp"
#include "core/base64.hpp"

namespace corvalane::security {
namespace {

constexpr std::string_view ALPHANUMERIC = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// `bytes` must be at most 32, the size of the buffer; the only callers pass 32 and 24.
std::string random_token(std::size_t bytes) {
    std::array<std::uint8_t, 32> buf{};
    fill_random(std::span<std::uint8_t>(buf.data(), bytes));
    return base64url_encode(std::span<const std::uint8_t>(buf.data(), bytes));
}

// Draws `length` symbols uniformly from `alphabet` by rejection sampling of random bytes.
std::string random_symbols(int length, std::string_view alphabet) {
    if (length < 0) throw ValueError("The length must not be negative.");
    // Each accepted byte b maps to alphabet[b % n]. Bytes are drawn 64 at a time until `length`
    // symbols are kept, so a length of 0 returns an empty string without drawing any bytes.
    const unsigned n = static_cast<unsigned>(alphabet.size());
    // With the 62-symbol ALPHANUMERIC, 256 % 62 = 8 and the limit is 248, so bytes 248–255 are
    // dropped and each symbol keeps exactly 4 byte values. With the 32-symbol pairing alphabet the
    // limit is 256 and no byte is dropped.
    const unsigned limit = 256 - 256 % n;  // bytes at or above this would bias the draw
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    std::array<std::uint8_t, 64> buf{};
    while (out.size() < static_cast<std::size_t>(length)) {
        fill_random(buf);
        for (std::uint8_t b : buf) {
            if (b >= limit) continue;
            out.push_back(alphabet[b % n]);
            if (out.size() == static_cast<std::size_t>(length)) break;
        }
    }
    return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

}  // namespace

std::string csrf_token_for(std::string_view secret_key, std::string_view credential) {
    // The last few tokens this thread derived: the same credential comes with every request of a
    // browser. The key and the credential are compared in constant time.
    struct Derived {
        std::string key, credential, token;
    };
    // The four slots are reused round-robin through `next`, so the fifth distinct key and
    // credential pair overwrites the oldest.
    constexpr std::size_t KEPT = 4;
    thread_local std::array<Derived, KEPT> derived;
    thread_local std::size_t next = 0;
    for (const auto& d : derived)
        if (!d.token.empty() && constant_time_equals(d.key, secret_key) && constant_time_equals(d.credential, credential))
            return d.token;

    // The fixed prefix ties the HMAC to this purpose, so the same key used over the same
    // credential elsewhere gives a different digest.
    const std::string message = "corvalane.web.csrf\n" + std::string(credential);
    const auto digest = hmac_sha256(secret_key, message);
    // 24 bytes as base64url: 32 characters, like a drawn token.
    std::string token = base64url_encode(std::span<const std::uint8_t>(digest.data(), 24));
    derived[next++ % KEPT] = {std::string(secret_key), std::string(credential), token};
    return token;
}

std::string generate_session_token() { return random_token(32); }

std::string generate_csrf_token() { return random_token(24); }

// Only the lengths leak through timing. Unequal lengths return at once, and two empty strings
// count as equal without reaching the crypto routine.
bool constant_time_equals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return crypto::constant_time_equal(a.data(), b.data(), a.size());
}

std::string generate_pairing_code(int length) { return random_symbols(length, PAIRING_CODE_ALPHABET); }

std::string random_alphanumeric(int length) { return random_symbols(length, ALPHANUMERIC); }

// Lead bytes C2–DF, E0–EF and F0–F4 start sequences of 2, 3 and 4 bytes, used only when enough
// bytes follow and every one matches 10xxxxxx. For example "é" (C3 A9) counts as one character,
// while a lone C3 at the end counts as one and advances one byte.
bool is_safe_display_name(std::string_view name) {
    if (name.empty()) return false;
    // Count code points; a byte that does not start a well-formed sequence counts as one character.
    std::size_t count = 0;
    std::size_t i = 0;
    const std::size_t n = name.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(name[i]);
        std::size_t len = 1;
        if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            len = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            len = 4;
        if (len > 1) {
            bool ok = i + len <= n;
            for (std::size_t k = 1; ok && k < len; ++k) {
                ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
            }
            if (!ok) len = 1;
        }
        i += len;
        // Returns as soon as the 513th character is reached, so a very long name is not scanned to
        // its end.
        if (++count > MAX_DISPLAY_NAME_LENGTH) return false;
    }
    return true;
}

// Trailing separators are removed first, so "dir/Mix.WAV/" is judged by "Mix.WAV", giving ".WAV",
// which matches ".wav". On Windows a backslash also counts as a separator.
bool is_allowed_extension(std::string_view path, const std::vector<std::string>& extensions) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    const std::string_view name = path.substr(start);
    const std::size_t dot = name.rfind('.');
    // A leading dot (".bashrc") or a trailing dot ("file.") counts as having no extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    const std::string_view ext = name.substr(dot);
    for (const std::string& allowed : extensions) {
        if (allowed.size() != ext.size()) continue;
        bool same = true;
        // Case folding covers ASCII letters only; any other byte must match exactly.
        for (std::size_t k = 0; same && k < ext.size(); ++k) same = ascii_lower(allowed[k]) == ascii_lower(ext[k]);
        if (same) return true;
    }
    return false;
}

// Multiplying in 128 bits means limit_mib * 1,048,576 cannot overflow even for the largest int64
// limit.
bool is_within_size_limit(std::int64_t size_bytes, std::int64_t limit_mib) {
    return static_cast<__int128>(size_bytes) <= static_cast<__int128>(limit_mib) * 1048576;
}

}  // namespace corvalane::security
