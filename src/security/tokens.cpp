/*
 * Signs and verifies time-stamped JSON tokens. The constructor reduces the secret key and salt to
 * one HMAC key. dumps_at encodes the payload and an 8-byte time, then signs both. loads_at splits
 * a token from its last dot, checks the signature, then the time, then parses the JSON. A small
 * thread-local cache of recently verified tokens lets a repeated token skip the signature check
 * and parsing, but its time is still judged on every call.
 */
#include "security/tokens.hpp"

#include <chrono>
#include <stdexcept>

#include "core/errors.hpp"
#include "core/base64.hpp"
#include "core/crypto.hpp"

namespace corvalane::security {
namespace {

// Unpadded base64url turns 8 bytes into 11 characters and 32 bytes into 43; loads_at locates the
// parts by these exact widths.
constexpr std::size_t TIMESTAMP_CHARS = 11;  // base64url of 8 bytes
constexpr std::size_t SIGNATURE_CHARS = 43;  // base64url of 32 bytes

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether a token signed at `timestamp` still reads at `now`.
bool in_time(std::int64_t timestamp, std::optional<std::int64_t> max_age_seconds, std::int64_t now) {
    // Compare in 128 bits so that extreme timestamps cannot overflow.
    const __int128 age = static_cast<__int128>(now) - timestamp;
    // A token dated up to 60 seconds ahead still reads. With now = 1000, a timestamp of 1050 gives
    // age −50 and passes, while 1070 gives −70 and fails. With no max age, only this check
    // applies.
    if (age < -TokenSerializer::MAX_CLOCK_SKEW_SECONDS) return false;
    return !max_age_seconds || age <= *max_age_seconds;
}

// The tokens this thread verified lately, with their signing time and payload: a browser sends the
// same cookies with every request, so a signature is checked and a payload parsed once rather than
// on every request. An entry counts only for the signing key it was verified with, and a token is
// compared with it in constant time.
struct Verified {
    std::array<std::uint8_t, 32> key{};
    std::string token;
    std::int64_t timestamp = 0;
    nlohmann::json payload;
};
// Four slots per thread, overwritten round-robin, so a page's few cookies stay cached without
// locking.
constexpr std::size_t VERIFIED_PER_THREAD = 4;
thread_local std::array<Verified, VERIFIED_PER_THREAD> verified;
thread_local std::size_t next_verified = 0;

const Verified* find_verified(const std::array<std::uint8_t, 32>& key, std::string_view token) {
    for (const auto& v : verified) {
        // Empty slots and tokens of another length are skipped before the constant-time
        // comparisons, which need equal lengths.
        if (v.token.empty() || v.token.size() != token.size()) continue;
        if (crypto::constant_time_equal(v.key.data(), key.data(), key.size()) &&
            crypto::constant_time_equal(v.token.data(), token.data(), token.size()))
            return &v;
    }
    return nullptr;
}

}  // namespace

TokenSerializer::TokenSerializer(std::string secret_key, std::string salt) {
    if (secret_key.empty()) throw ValueError("The secret key must not be empty.");
    // The secret key is used as the HMAC key over the salt. Only the derived key is kept, and the
    // local copy of the secret is then wiped.
    signing_key_ = crypto::hmac_sha256(secret_key, salt);
    crypto::secure_zero(secret_key.data(), secret_key.size());
}

TokenSerializer::Digest TokenSerializer::sign(std::string_view data) const {
    return crypto::hmac_sha256(
        std::string_view(reinterpret_cast<const char*>(signing_key_.data()), signing_key_.size()), data);
}

std::string TokenSerializer::dumps(const nlohmann::json& payload) const { return dumps_at(payload, unix_now()); }

std::string TokenSerializer::dumps_at(const nlohmann::json& payload, std::int64_t timestamp) const {
    std::array<std::uint8_t, 8> ts{};
    // Negative times pass through as their two's-complement bits and read back unchanged in
    // loads_at.
    const auto u = static_cast<std::uint64_t>(timestamp);
    for (int i = 0; i < 8; ++i) ts[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (56 - 8 * i));

    std::string token = base64url_encode(payload.dump());
    token.push_back('.');
    token += base64url_encode(ts);
    // The signature covers "payload.time", including the separating dot, and loads_at signs
    // exactly that prefix.
    const Digest sig = sign(token);
    token.push_back('.');
    token += base64url_encode(sig);
    return token;
}

std::optional<nlohmann::json> TokenSerializer::loads(std::string_view token,
                                                     std::optional<std::int64_t> max_age_seconds) const noexcept {
    return loads_at(token, max_age_seconds, unix_now());
}

std::optional<nlohmann::json> TokenSerializer::loads_at(std::string_view token,
                                                        std::optional<std::int64_t> max_age_seconds,
                                                        std::int64_t now) const noexcept {
    try {
        const std::size_t sig_dot = token.rfind('.');
        // Base64url has no dots, so the last dot must precede exactly 43 signature characters, and
        // the character 12 places before it must be the second dot. Anything else is rejected
        // before any decoding.
        if (sig_dot == std::string_view::npos || token.size() - sig_dot - 1 != SIGNATURE_CHARS) return std::nullopt;
        if (sig_dot < TIMESTAMP_CHARS + 1 || token[sig_dot - TIMESTAMP_CHARS - 1] != '.') return std::nullopt;
        const std::string_view signed_part = token.substr(0, sig_dot);
        const std::string_view payload_b64 = token.substr(0, sig_dot - TIMESTAMP_CHARS - 1);
        const std::string_view ts_b64 = token.substr(sig_dot - TIMESTAMP_CHARS, TIMESTAMP_CHARS);
        // A hit means this exact token was already verified under this key, so only the time is
        // judged again: `now` and the max age may differ from the earlier call.
        if (const Verified* known = find_verified(signing_key_, token)) {
            if (!in_time(known->timestamp, max_age_seconds, now)) return std::nullopt;
            return known->payload;
        }

        std::string buf;
        buf.reserve(64);
        if (!base64url_decode_into(token.substr(sig_dot + 1), buf) || buf.size() != 32) return std::nullopt;
        const Digest expected = sign(signed_part);
        // The signature is checked before the time or payload is decoded, so content that was
        // tampered with is never parsed.
        if (!crypto::constant_time_equal(expected.data(), buf.data(), expected.size())) return std::nullopt;

        buf.clear();
        if (!base64url_decode_into(ts_b64, buf) || buf.size() != 8) return std::nullopt;
        std::uint64_t u = 0;
        for (char c : buf) u = (u << 8) | static_cast<unsigned char>(c);
        const auto timestamp = static_cast<std::int64_t>(u);
        if (!in_time(timestamp, max_age_seconds, now)) return std::nullopt;

        buf.clear();
        if (!base64url_decode_into(payload_b64, buf)) return std::nullopt;
        nlohmann::json payload = nlohmann::json::parse(buf, nullptr, /*allow_exceptions=*/false);
        if (payload.is_discarded()) return std::nullopt;
        // Only fully verified tokens whose JSON parsed are cached.
        Verified& slot = verified[next_verified++ % VERIFIED_PER_THREAD];
        slot = {signing_key_, std::string(token), timestamp, payload};
        return payload;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace corvalane::security
