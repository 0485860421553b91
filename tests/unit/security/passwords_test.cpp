/*
 * Checks the password helpers: new hashes use the current argon2id parameters, carry a fresh salt
 * and verify only the exact password, and a hash from the reference tool also verifies. Malformed
 * hashes and other Argon2 variants never verify. needs_rehash flags anything that is undecodable
 * or not at the current parameters, while hashes at other parameters still verify, so an upgrade
 * can follow a successful login.
 */
#include "security/passwords.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sec = corvalane::security;

namespace {

// Made with the reference command-line tool:
//   echo -n 'correct horse' | argon2 somesalt16bytes! -id -t 3 -m 16 -p 2 -l 32 -e
constexpr const char* CLI_HASH =
    "$argon2id$v=19$m=65536,t=3,p=2$c29tZXNhbHQxNmJ5dGVzIQ$rfwVPTTOCryFE+08kF71zDpgfzHOxJfZS3j5Z4zIsyY";
// The tool's -m 16 is a power of two in KiB, 2^16 = 65536, so the reference hash carries the same
// m, t and p as this prefix and counts as current.
constexpr const char* CURRENT_PREFIX = "$argon2id$v=19$m=65536,t=3,p=2$";

TEST(Passwords, HashHasCurrentParametersFreshSaltAndVerifies) {
    const std::string a = sec::hash_password("s3cret pass");
    const std::string b = sec::hash_password("s3cret pass");
    EXPECT_TRUE(a.starts_with(CURRENT_PREFIX)) << a;
    // Each call draws a new salt, so two hashes of one password differ even though both verify.
    EXPECT_NE(a, b);
    EXPECT_TRUE(sec::verify_password(a, "s3cret pass"));
    // A change of case in one letter is enough to fail.
    EXPECT_FALSE(sec::verify_password(a, "s3cret pasS"));
    EXPECT_FALSE(sec::needs_rehash(a));
}

TEST(Passwords, VerifiesHashMadeByReferenceTool) {
    EXPECT_TRUE(sec::verify_password(CLI_HASH, "correct horse"));
    EXPECT_FALSE(sec::needs_rehash(CLI_HASH));
}

// Each input must come back false; an exception would also fail the test.
TEST(Passwords, VerifyIsFalseForUnusableHashes) {
    const std::string cli = CLI_HASH;
    const struct {
        const char* name;
        std::string hash;
    } cases[] = {
        {"empty", ""},
        {"garbage", "not a hash"},
        {"prefix only", CURRENT_PREFIX},
        {"truncated tag", cli.substr(0, cli.size() - 10)},
        {"bad base64", cli.substr(0, cli.size() - 1) + "!"},
        {"argon2i variant",
         "$argon2i$v=19$m=65536,t=3,p=2$c29tZXNhbHQxNmJ5dGVzIQ$wapBC3AyCq4lX5v3N9AspLuBJqn9sp38p+BvZm8F6Sc"},
        {"embedded NUL", cli + std::string(1, '\0') + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(sec::verify_password(c.hash, "correct horse")) << c.name;
    }
}

// Any difference from the current parameters counts: the variant, the version, any of m, t and p,
// the tag length (16 bytes here against 32) and the salt length. Anything that cannot be decoded
// counts as well.
TEST(Passwords, NeedsRehashForOtherParametersOrUndecodable) {
    const struct {
        const char* name;
        const char* hash;
    } cases[] = {
        {"empty", ""},
        {"garbage", "$argon2id$garbled"},
        {"argon2i variant",
         "$argon2i$v=19$m=65536,t=3,p=2$c29tZXNhbHQxNmJ5dGVzIQ$wapBC3AyCq4lX5v3N9AspLuBJqn9sp38p+BvZm8F6Sc"},
        {"version 16",
         "$argon2id$v=16$m=65536,t=3,p=2$c29tZXNhbHQxNmJ5dGVzIQ$Lp0YIUtW4bAAzL/82WTdiCHbaqvvuYESs5Lv8EGdqJE"},
        {"time cost 2",
         "$argon2id$v=19$m=65536,t=2,p=2$c29tZXNhbHQxNmJ5dGVzIQ$MGJJQp0+tOGn0dDlpvpbhj9JZgLPpISYGtTWr5mm0KA"},
        {"memory and parallelism",
         "$argon2id$v=19$m=4096,t=3,p=1$c29tZXNhbHQxNmJ5dGVzIQ$x19dU/fQoYdlWyQer4reoDSGL9KpHzWvVqhP0dKxt8I"},
        {"16-byte tag", "$argon2id$v=19$m=65536,t=3,p=2$c29tZXNhbHQxNmJ5dGVzIQ$PiYBS1S2SioPaS6d+z0E5g"},
        {"9-byte salt", "$argon2id$v=19$m=65536,t=3,p=2$c2hvcnRzYWx0$UgXWK4yDS2XaGOLIleLbicCmofwI1COwmigt9pCtfX8"},
        {"missing tag", "$argon2id$v=19$m=65536,t=3,p=2$c29tZXNhbHQxNmJ5dGVzIQ"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(sec::needs_rehash(c.hash)) << c.name;
    }
}

// The same hash flagged for rehash above still checks out, so old accounts keep working until they
// are rehashed.
TEST(Passwords, HashesWithOtherParametersStillVerify) {
    EXPECT_TRUE(sec::verify_password(
        "$argon2id$v=19$m=4096,t=3,p=1$c29tZXNhbHQxNmJ5dGVzIQ$x19dU/fQoYdlWyQer4reoDSGL9KpHzWvVqhP0dKxt8I",
        "correct horse"));
}

}  // namespace
