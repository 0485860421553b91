#pragma once
// Signed, time-stamped, URL-safe tokens. A token is
//   base64url(compact JSON payload) "." base64url(8-byte big-endian signing time in seconds) "."
//   base64url(HMAC-SHA256 over the two parts before it)
// The signing key is HMAC-SHA256(secret key, salt), so each salt (one per purpose) gives tokens
// that no other purpose accepts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvalane::security {

class TokenSerializer {
public:
    // Tokens signed at most this many seconds in the future still read (clock adjustments).
    static constexpr std::int64_t MAX_CLOCK_SKEW_SECONDS = 60;

    // Throws ValueError when `secret_key` is empty.
    TokenSerializer(std::string secret_key, std::string salt);

    // Token for `payload`, signed now.
    std::string dumps(const nlohmann::json& payload) const;
    // Token for `payload` with the given signing time (seconds since the Unix epoch).
    std::string dumps_at(const nlohmann::json& payload, std::int64_t timestamp) const;

    // The payload of a valid token; absent when the token is malformed or tampered with, was signed
    // with another key or salt, is older than `max_age_seconds` (when given) or dated in the future.
    // Never throws.
    std::optional<nlohmann::json> loads(std::string_view token,
                                        std::optional<std::int64_t> max_age_seconds) const noexcept;
    // As loads, judged at the given time (seconds since the Unix epoch).
    std::optional<nlohmann::json> loads_at(std::string_view token, std::optional<std::int64_t> max_age_seconds,
                                           std::int64_t now) const noexcept;

private:
    using Digest = std::array<std::uint8_t, 32>;
    Digest sign(std::string_view data) const;

    Digest signing_key_{};
};

}  // namespace corvalane::security
