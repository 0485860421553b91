#pragma once
// Base64 in the two forms the system uses: URL-safe without padding (tokens, cookies) and the
// standard padded alphabet (data URIs).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvalane {

// URL-safe alphabet ('-' and '_'), no '=' padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Decodes unpadded URL-safe base64 into `out` (appending). Returns false on any character outside
// the alphabet, on padding, on an impossible length or on non-zero trailing bits.
bool base64url_decode_into(std::string_view text, std::string& out);
std::optional<std::string> base64url_decode(std::string_view text);

// Standard alphabet ('+' and '/') with '=' padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Decodes unpadded standard-alphabet base64 (the form used inside Argon2 encoded hashes).
std::optional<std::string> base64_unpadded_decode(std::string_view text);

}  // namespace corvalane
