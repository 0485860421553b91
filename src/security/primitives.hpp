#pragma once
// Random tokens, constant-time comparison, pairing codes and the small input checks shared by the
// web layer, the pairing service and the folder scanner.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto.hpp"

namespace corvalane::security {

inline constexpr std::string_view PAIRING_CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr int PAIRING_CODE_LENGTH = 8;
inline constexpr std::size_t MAX_DISPLAY_NAME_LENGTH = 512;

// Headers added to every response, in this order.
inline const std::array<std::pair<std::string, std::string>, 5> SECURITY_HEADERS{{
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Permissions-Policy", "geolocation=(), microphone=(), camera=()"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
     "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'self'; object-src 'none'"},
}};

using crypto::fill_random;
using crypto::hmac_sha256;

// 32 random bytes as unpadded base64url: 43 characters.
std::string generate_session_token();

// 24 random bytes as unpadded base64url: 32 characters.
std::string generate_csrf_token();

// A CSRF token of the same shape as generate_csrf_token, derived from `credential` (a login or
// device cookie) under the secret key: the one token a page of that browser session may post.
std::string csrf_token_for(std::string_view secret_key, std::string_view credential);

// Equality whose running time depends only on the lengths, not on where the strings differ.
bool constant_time_equals(std::string_view a, std::string_view b) noexcept;

// `length` symbols, each uniform over PAIRING_CODE_ALPHABET. Throws ValueError on a negative length.
std::string generate_pairing_code(int length = PAIRING_CODE_LENGTH);

// `length` symbols, each uniform over a-z, A-Z, 0-9. Throws ValueError on a negative length.
std::string random_alphanumeric(int length = 16);

// Non-empty and at most 512 characters (Unicode code points of the UTF-8 text).
bool is_safe_display_name(std::string_view name);

// The final component's extension (last dot, not first nor last character), lower-cased, is one
// of `extensions` (each with its leading dot), compared without regard to case.
bool is_allowed_extension(std::string_view path, const std::vector<std::string>& extensions);

// size_bytes <= limit_mib * 1,048,576.
bool is_within_size_limit(std::int64_t size_bytes, std::int64_t limit_mib);

}  // namespace corvalane::security
