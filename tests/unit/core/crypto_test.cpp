/*
 * Checks the crypto module against OpenSSL and fixed vectors. It covers both SHA-256 engines over
 * many input lengths fed in random pieces, HMAC-SHA256 over key sizes around the block length, and
 * the random source, which must give distinct, filled output. It also checks the constant-time
 * comparison.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <set>
#include <string>

namespace corvalane::crypto {
namespace {

// OpenSSL is the reference for both engines: every length across several block boundaries, fed in
// pieces of random sizes (empty ones included) so that the buffering is exercised too.
TEST(Sha256, MatchesTheReferenceForEveryLengthAndSplit) {
    // A fixed seed makes the data and the piece sizes the same on every run, so a failing length
    // can be reproduced.
    std::mt19937 rng(20261217);
    std::string data(1200, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    for (const auto engine : {Sha256::Engine::AUTOMATIC, Sha256::Engine::PORTABLE}) {
        // Steps by one up to 300 and then by 37, so every length through the first few 64-byte
        // blocks is covered and larger lengths are sampled: 0, 1, …, 299, 300, 337, …, 1188.
        for (std::size_t n = 0; n <= data.size(); n += (n < 300 ? 1 : 37)) {
            Sha256 h(engine);
            for (std::size_t i = 0; i < n;) {
                // rng() % 150 can be zero, so empty updates occur, and min caps the last piece at
                // what remains of n.
                const std::size_t piece = std::min<std::size_t>(n - i, rng() % 150);
                h.update(data.data() + i, piece);
                i += piece;
            }
            unsigned char expected[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            EVP_Digest(data.data(), n, expected, &len, EVP_sha256(), nullptr);
            const Digest got = h.finish();
            ASSERT_EQ(std::string(got.begin(), got.end()), std::string(expected, expected + len))
                << "length " << n << (engine == Sha256::Engine::PORTABLE ? ", portable" : ", automatic");
        }
    }
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 empty;
    EXPECT_EQ(empty.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, HmacMatchesTheReferenceForShortBlockAndLongKeys) {
    const std::string text(1000, 'x');
    // Key sizes straddle 64, the SHA-256 block size: shorter keys are padded, 64 fits exactly, and
    // longer keys are hashed first under HMAC, so each key branch is compared.
    for (const std::size_t key_size : {0, 1, 32, 63, 64, 65, 200}) {
        const std::string key(key_size, 'k');
        for (const std::size_t size : {0, 5, 64, 1000}) {
            unsigned char expected[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
                 size, expected, &len);
            const Digest got = hmac_sha256(key, std::string_view(text).substr(0, size));
            EXPECT_EQ(std::string(got.begin(), got.end()), std::string(expected, expected + len))
                << "key " << key_size << ", text " << size;
        }
    }
}

TEST(Random, FillsEveryByteAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::array<std::uint8_t, 16> bytes{};
        fill_random(bytes);
        EXPECT_TRUE(seen.insert(to_hex(bytes)).second);
    }
    // A large request is served in several reads of the system source.
    std::vector<std::uint8_t> large(1 << 20, 0);
    fill_random(large);
    // Of 2^20 random bytes about 4096 are zero on average, so these bounds reject a buffer left
    // unfilled as well as one heavily biased toward zero.
    EXPECT_GT(std::count(large.begin(), large.end(), 0), 0);
    EXPECT_LT(std::count(large.begin(), large.end(), 0), 8192);
    EXPECT_TRUE(constant_time_equal("abc", "abc", 3));
    EXPECT_FALSE(constant_time_equal("abc", "abd", 3));
}

}  // namespace
}  // namespace corvalane::crypto
