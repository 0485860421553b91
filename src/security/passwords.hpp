#pragma once
// Password hashing with Argon2id. Hashes are stored as the standard Argon2 encoded string, so each
// one carries its own parameters.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvalane::security {

inline constexpr std::uint32_t ARGON2_TIME_COST = 3;
inline constexpr std::uint32_t ARGON2_MEMORY_COST_KIB = 65536;
inline constexpr std::uint32_t ARGON2_PARALLELISM = 2;
inline constexpr std::size_t ARGON2_SALT_LENGTH = 16;
inline constexpr std::size_t ARGON2_TAG_LENGTH = 32;

// Encoded Argon2id hash of `password` with a fresh random salt.
std::string hash_password(std::string_view password);

// True when `password` matches `encoded_hash`. False on a mismatch, on a string that is not an
// Argon2id encoded hash and on any other failure; never throws.
bool verify_password(std::string_view encoded_hash, std::string_view password) noexcept;

// True when the hash was made with another variant, version or parameters than the current ones,
// or cannot be decoded at all.
bool needs_rehash(std::string_view encoded_hash) noexcept;

}  // namespace corvalane::security
