/*
 * Creates, checks and inspects Argon2id password hashes through the argon2 library. hash_password
 * encodes a fresh salt and the fixed cost parameters into the standard string. verify_password
 * hands a stored string back to the library. needs_rehash compares a stored string with the prefix
 * the current parameters would produce.
 */
#include "security/passwords.hpp"

#include <argon2.h>

#include <array>
#include <stdexcept>

#include "core/base64.hpp"
#include "security/primitives.hpp"

namespace corvalane::security {
namespace {

// "$argon2id$v=19$m=65536,t=3,p=2$" for the current parameters.
const std::string& current_prefix() {
    // Built once, on first use. Changing any parameter changes this prefix, so older hashes then
    // fail the prefix test.
    static const std::string prefix =
        "$argon2id$v=" + std::to_string(ARGON2_VERSION_13) + "$m=" + std::to_string(ARGON2_MEMORY_COST_KIB) +
        ",t=" + std::to_string(ARGON2_TIME_COST) + ",p=" + std::to_string(ARGON2_PARALLELISM) + "$";
    return prefix;
}

}  // namespace

std::string hash_password(std::string_view password) {
    std::array<std::uint8_t, ARGON2_SALT_LENGTH> salt{};
    fill_random(salt);
    // argon2_encodedlen gives the full buffer length including the terminating NUL. The encoder
    // may write a shorter string, so the text is cut at the first NUL below.
    std::string encoded(argon2_encodedlen(ARGON2_TIME_COST, ARGON2_MEMORY_COST_KIB, ARGON2_PARALLELISM,
                                          ARGON2_SALT_LENGTH, ARGON2_TAG_LENGTH, Argon2_id),
                        '\0');
    const int rc = argon2id_hash_encoded(ARGON2_TIME_COST, ARGON2_MEMORY_COST_KIB, ARGON2_PARALLELISM, password.data(),
                                         password.size(), salt.data(), salt.size(), ARGON2_TAG_LENGTH, encoded.data(),
                                         encoded.size());
    if (rc != ARGON2_OK) {
        throw std::runtime_error(std::string("Password hashing failed: ") + argon2_error_message(rc));
    }
    encoded.resize(encoded.find('\0'));
    return encoded;
}

bool verify_password(std::string_view encoded_hash, std::string_view password) noexcept {
    try {
        // Only Argon2id hashes are accepted; the library needs a NUL-terminated string, so an
        // embedded NUL would silently shorten the hash.
        if (!encoded_hash.starts_with("$argon2id$")) return false;
        if (encoded_hash.find('\0') != std::string_view::npos) return false;
        const std::string encoded(encoded_hash);
        return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
    } catch (...) {
        return false;
    }
}

bool needs_rehash(std::string_view encoded_hash) noexcept {
    try {
        const std::string& prefix = current_prefix();
        if (!encoded_hash.starts_with(prefix)) return true;
        const std::string_view rest = encoded_hash.substr(prefix.size());
        const std::size_t dollar = rest.find('$');
        if (dollar == std::string_view::npos) return true;
        // What follows the parameters is "<salt>$<tag>" in unpadded base64. A hash with the right
        // prefix but a salt or tag of another length still needs rehashing, as does one whose
        // check throws.
        const auto salt = base64_unpadded_decode(rest.substr(0, dollar));
        const auto tag = base64_unpadded_decode(rest.substr(dollar + 1));
        if (!salt || !tag) return true;
        return salt->size() != ARGON2_SALT_LENGTH || tag->size() != ARGON2_TAG_LENGTH;
    } catch (...) {
        return true;
    }
}

}  // namespace corvalane::security
