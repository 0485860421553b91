/*
 * Tests TokenSerializer, which signs a JSON payload into a URL-safe token and reads it back under
 * a key and a salt. dumps_at and loads_at take an explicit Unix time, so age limits, the inclusive
 * boundary and the clock-skew allowance can be checked exactly; loads uses the real clock. A
 * refused token reads as an empty result. One test checks that the serializer's per-thread memory
 * of tokens it has read never changes an answer.
 */
#include "security/tokens.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/errors.hpp"

namespace sec = corvalane::security;
using nlohmann::json;

namespace {

// Fixed signing time in Unix seconds for the _at calls; the real clock is used only where a test
// wants a stale token.
constexpr std::int64_t T0 = 1'700'000'000;

const json PAYLOAD = {{"user_id", "0b6f3c1e-8d3a-4c55-9d57-2f1c7f0e9a10"}, {"issued_at", "2024-01-01T00:00:00+00:00"}};

TEST(TokenSerializer, RoundTripIsUrlSafe) {
    const sec::TokenSerializer s("secret-key", "session-salt");
    const std::string token = s.dumps(PAYLOAD);
    // The base64url alphabet plus '.', the separator between the token's parts.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
              std::string::npos)
        << token;
    EXPECT_EQ(s.loads(token, 60), PAYLOAD);
    // nullopt means no age limit.
    EXPECT_EQ(s.loads(token, std::nullopt), PAYLOAD);
    // Another serializer with the same key and salt reads it too.
    EXPECT_EQ(sec::TokenSerializer("secret-key", "session-salt").loads(token, 60), PAYLOAD);
}

TEST(TokenSerializer, AgeIsCheckedAgainstTheSigningTime) {
    const sec::TokenSerializer s("secret-key", "session-salt");
    const std::string token = s.dumps_at(PAYLOAD, T0);
    // The maximum age is inclusive: 100 seconds passes at T0+100 and fails at T0+101. An age of 0
    // passes only within the signing second.
    EXPECT_EQ(s.loads_at(token, 100, T0 + 100), PAYLOAD);
    EXPECT_FALSE(s.loads_at(token, 100, T0 + 101));
    EXPECT_EQ(s.loads_at(token, 0, T0), PAYLOAD);
    EXPECT_FALSE(s.loads_at(token, 0, T0 + 1));
    EXPECT_EQ(s.loads_at(token, std::nullopt, T0 + 10'000'000), PAYLOAD);
    // Dated in the future beyond the allowed clock skew.
    EXPECT_EQ(s.loads_at(token, 100, T0 - sec::TokenSerializer::MAX_CLOCK_SKEW_SECONDS), PAYLOAD);
    EXPECT_FALSE(s.loads_at(token, 100, T0 - sec::TokenSerializer::MAX_CLOCK_SKEW_SECONDS - 1));
    // A token signed long ago is refused by the real clock.
    EXPECT_FALSE(s.loads(token, 30 * 86400));
}

TEST(TokenSerializer, RefusesForeignTamperedAndMalformedTokens) {
    const sec::TokenSerializer s("secret-key", "session-salt");
    const std::string token = s.dumps_at(PAYLOAD, T0);
    const std::string other_payload = s.dumps_at(json{{"user_id", "someone-else"}}, T0);
    // The text after the last dot is the signature; the cases below cut, flip and graft around it.
    const std::size_t last_dot = token.rfind('.');

    std::string flipped_payload = token;
    // The ternary guarantees the character really changes, whatever the token holds at that
    // position.
    flipped_payload[2] = flipped_payload[2] == 'A' ? 'B' : 'A';
    std::string flipped_sig = token;
    // Flips a character inside the signature, five places past the dot.
    flipped_sig[last_dot + 5] = flipped_sig[last_dot + 5] == 'A' ? 'B' : 'A';
    // Signature of one token grafted onto another's payload.
    const std::string grafted = other_payload.substr(0, other_payload.rfind('.')) + token.substr(last_dot);

    const struct {
        const char* name;
        std::string token;
    } cases[] = {
        {"empty", ""},
        {"garbage", "not-a-token"},
        {"dots only", ".."},
        {"truncated", token.substr(0, token.size() - 1)},
        {"extended", token + "A"},
        {"no signature", token.substr(0, last_dot)},
        {"flipped payload", flipped_payload},
        {"flipped signature", flipped_sig},
        {"grafted signature", grafted},
        {"other salt", sec::TokenSerializer("secret-key", "device-salt").dumps_at(PAYLOAD, T0)},
        {"other key", sec::TokenSerializer("another-key", "session-salt").dumps_at(PAYLOAD, T0)},
        {"binary", std::string("\0\xff.\x80.\x01", 6)},
    };
    // Read at T0+1 with an hour's allowance, so age cannot be why a case is refused; only the
    // token's form or signature can.
    for (const auto& c : cases) {
        EXPECT_FALSE(s.loads_at(c.token, 3600, T0 + 1)) << c.name;
    }
}

TEST(TokenSerializer, ATokenReadBeforeIsJudgedAgainEachTime) {
    // Tokens read lately are remembered by the reading thread; that must change no answer.
    const sec::TokenSerializer s("secret-key", "session-salt");
    const std::string token = s.dumps_at(PAYLOAD, T0);
    // The first successful read puts the token in the thread's memory. The calls that follow, with
    // another key, salt or time, must still refuse it.
    ASSERT_EQ(s.loads_at(token, 100, T0 + 1), PAYLOAD);
    EXPECT_FALSE(sec::TokenSerializer("another-key", "session-salt").loads_at(token, 100, T0 + 1));
    EXPECT_FALSE(sec::TokenSerializer("secret-key", "device-salt").loads_at(token, 100, T0 + 1));
    EXPECT_FALSE(s.loads_at(token, 100, T0 + 101));
    EXPECT_FALSE(s.loads_at(token, 100, T0 - sec::TokenSerializer::MAX_CLOCK_SKEW_SECONDS - 1));
    // More tokens than are remembered, each read twice, with its own payload.
    for (int i = 0; i < 10; ++i) {
        // Each token has its own payload, so a remembered entry returned for the wrong token would
        // fail the comparison.
        const std::string t = s.dumps_at(json{{"n", i}}, T0);
        EXPECT_EQ(s.loads_at(t, 100, T0), (json{{"n", i}}));
        EXPECT_EQ(s.loads_at(t, 100, T0), (json{{"n", i}}));
    }
    // After the others, the first token is still judged on its own terms and passes exactly at its
    // age limit.
    EXPECT_EQ(s.loads_at(token, 100, T0 + 100), PAYLOAD);
}

TEST(TokenSerializer, EmptySecretKeyIsRefused) {
    // The constructor refuses an empty key at once, before any token is made.
    EXPECT_THROW(sec::TokenSerializer("", "salt"), corvalane::ValueError);
}

}  // namespace
