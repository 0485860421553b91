/*
 * Unit tests for the security helpers: random session, CSRF and pairing tokens, CSRF tokens
 * derived from a key and a credential, constant-time comparison, display-name length, upload
 * extension and size checks, the fixed security header list, and base64 coding. Each test calls
 * the functions directly and checks the output's length, alphabet, distinctness or exact answer at
 * a boundary. The only state kept between calls is what csrf_token_for remembers per thread, and
 * one test checks that this memory never mixes up different key and credential pairs.
 */
#include "security/primitives.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/errors.hpp"
#include "core/base64.hpp"

namespace sec = corvalane::security;

namespace {

// True when every byte of s is in alphabet. An empty s also gives true, because find_first_not_of
// then returns npos.
bool all_in(const std::string& s, std::string_view alphabet) {
    return s.find_first_not_of(alphabet) == std::string::npos;
}

// The 64 base64url symbols with no '=', so passing all_in also proves the token carries no
// padding.
constexpr std::string_view URL_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(Tokens, SessionAndCsrfTokensAreUnpaddedBase64Url) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string s = sec::generate_session_token();
        const std::string c = sec::generate_csrf_token();
        // Unpadded base64url of 32 bytes is 43 characters (256 bits / 6 = 42.67, rounded up). 24
        // bytes divide evenly into exactly 32 characters; the decode checks below confirm those
        // byte counts.
        EXPECT_EQ(s.size(), 43u);
        EXPECT_EQ(c.size(), 32u);
        EXPECT_TRUE(all_in(s, URL_ALPHABET)) << s;
        EXPECT_TRUE(all_in(c, URL_ALPHABET)) << c;
        EXPECT_EQ(corvalane::base64url_decode(s)->size(), 32u);
        EXPECT_EQ(corvalane::base64url_decode(c)->size(), 24u);
        // Only session tokens are collected; 50 distinct values after 50 draws means no draw
        // repeated.
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Tokens, PairingCodesUseOnlyTheAlphabet) {
    std::set<char> symbols;
    for (int i = 0; i < 400; ++i) {
        const std::string code = sec::generate_pairing_code();
        ASSERT_EQ(code.size(), 8u);
        // The four look-alike symbols are checked on their own, apart from the alphabet check, so
        // a wrong alphabet constant cannot hide them.
        EXPECT_EQ(code.find_first_of("IO01"), std::string::npos) << code;
        EXPECT_TRUE(all_in(code, sec::PAIRING_CODE_ALPHABET)) << code;
        symbols.insert(code.begin(), code.end());
    }
    // 3200 draws over 32 symbols: every symbol turns up.
    EXPECT_EQ(symbols.size(), 32u);
    // The length argument is honoured exactly. Zero gives an empty string, and a negative length
    // throws ValueError rather than returning anything.
    EXPECT_EQ(sec::generate_pairing_code(12).size(), 12u);
    EXPECT_EQ(sec::generate_pairing_code(0), "");
    EXPECT_THROW(sec::generate_pairing_code(-1), corvalane::ValueError);
}

TEST(Tokens, RandomAlphanumericCoversAllSymbols) {
    // 4000 draws over 62 symbols make it all but certain that every symbol appears, which the set
    // size on the last line checks.
    const std::string s = sec::random_alphanumeric(4000);
    // With no argument the length is 16.
    EXPECT_EQ(sec::random_alphanumeric().size(), 16u);
    EXPECT_TRUE(all_in(s, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
    EXPECT_EQ(std::set<char>(s.begin(), s.end()).size(), 62u);
}

TEST(Tokens, FormTokensFollowTheKeyAndTheCredential) {
    // Derived tokens are remembered by the thread; each pair must still get its own.
    const std::string a = sec::csrf_token_for("key-1", "session:abc");
    // A derived token has the same 32-character base64url shape as a random CSRF token.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_TRUE(all_in(a, URL_ALPHABET));
    std::set<std::string> seen{a};
    // Each loop adds one entry for key-2, six distinct ones for key-1 with "session:abd0".."abd5",
    // and one for "session:ab". The repeats collapse, so 1 + 6 + 1 plus a gives 9. A prefix of the
    // credential must not reproduce a.
    for (int i = 0; i < 6; ++i) {
        seen.insert(sec::csrf_token_for("key-2", "session:abc"));
        seen.insert(sec::csrf_token_for("key-1", "session:abd" + std::to_string(i)));
        seen.insert(sec::csrf_token_for("key-1", "session:ab"));
    }
    EXPECT_EQ(seen.size(), 9u);
    // Derivation is deterministic: after the other pairs have been computed, the first pair still
    // gives the same token.
    EXPECT_EQ(sec::csrf_token_for("key-1", "session:abc"), a);
}

TEST(ConstantTimeEquals, Cases) {
    EXPECT_TRUE(sec::constant_time_equals("", ""));
    EXPECT_TRUE(sec::constant_time_equals("abc", "abc"));
    EXPECT_FALSE(sec::constant_time_equals("abc", "abd"));
    // Inputs of different lengths are unequal even when one is a prefix of the other.
    EXPECT_FALSE(sec::constant_time_equals("abc", "abcd"));
    EXPECT_FALSE(sec::constant_time_equals("", "a"));
    // Built with an explicit length of 3, so the difference after the NUL byte must be compared
    // and not cut off.
    EXPECT_FALSE(sec::constant_time_equals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(DisplayName, LengthInCharacters) {
    const std::string e_acute = "\xC3\xA9";  // two bytes, one character
    std::string many_e;
    // 512 copies give 1024 bytes but 512 characters.
    for (int i = 0; i < 512; ++i) many_e += e_acute;
    const struct {
        const char* name;
        std::string value;
        bool safe;
    } cases[] = {
        {"empty", "", false},
        {"one", "x", true},
        {"512 ascii", std::string(512, 'a'), true},
        {"513 ascii", std::string(513, 'a'), false},
        {"512 two-byte characters", many_e, true},
        {"513 two-byte characters", many_e + e_acute, false},
        {"control and markup allowed", "<b>\n\t'x'</b>", true},
    };
    // The limit is 512 characters, counted by code point and not by byte. 1024 bytes of two-byte
    // characters pass, and one more character fails. Empty fails. Markup and control characters
    // are not this function's concern.
    for (const auto& c : cases) EXPECT_EQ(sec::is_safe_display_name(c.value), c.safe) << c.name;
}

TEST(Extensions, LastExtensionOnlyAndCaseInsensitive) {
    // Entries carry the leading dot and mixed case. Matching ignores case in both directions:
    // "take.WAV" matches ".wav" and "mix.flac" matches ".FLAC".
    const std::vector<std::string> allowed{".wav", ".FLAC", ".gz"};
    const struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"/music/take.WAV", true},  {"mix.flac", true},  {"mix.tar.gz", true},
        {"mix.gz.tar", false},      {"a.", false},       {".wav", false},
        {"/music/.wav", false},     {"noext", false},    {"dir.wav/file", false},
        {"/music/take.wav/", true}, {"take.mp3", false}, {"", false},
    };
    // Only the last extension counts ("mix.tar.gz" passes, "mix.gz.tar" fails). A name that is
    // only a dot part, such as ".wav", has no extension. A trailing slash is ignored, but a
    // directory's extension does not carry over to "file" below it.
    for (const auto& c : cases) EXPECT_EQ(sec::is_allowed_extension(c.path, allowed), c.ok) << c.path;
    // An empty allow-list accepts nothing.
    EXPECT_FALSE(sec::is_allowed_extension("take.wav", {}));
}

TEST(SizeLimit, BoundaryIsInclusive) {
    const std::int64_t mib = 1048576;
    // The limit is given in MiB: 4096 MiB is 4,294,967,296 bytes, which is accepted, and one byte
    // more is refused.
    EXPECT_TRUE(sec::is_within_size_limit(4096 * mib, 4096));
    EXPECT_FALSE(sec::is_within_size_limit(4096 * mib + 1, 4096));
    EXPECT_TRUE(sec::is_within_size_limit(0, 0));
    EXPECT_FALSE(sec::is_within_size_limit(1, 0));
    // Multiplying INT64_MAX MiB by 1048576 would not fit in int64, yet the answer must still be
    // true.
    EXPECT_TRUE(sec::is_within_size_limit(INT64_MAX, INT64_MAX));  // no overflow
}

TEST(SecurityHeaders, InOrder) {
    // Exactly five headers in a fixed order. The policy value is compared word for word, so any
    // change to it must be made here too.
    ASSERT_EQ(sec::SECURITY_HEADERS.size(), 5u);
    EXPECT_EQ(sec::SECURITY_HEADERS[0].first, "X-Content-Type-Options");
    EXPECT_EQ(sec::SECURITY_HEADERS[4].first, "Content-Security-Policy");
    EXPECT_EQ(sec::SECURITY_HEADERS[4].second,
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
              "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'self'; object-src 'none'");
}

TEST(Base64, RoundTripsAndRejectsMalformed) {
    // Lengths 0 to 6 cover every remainder mod 3 twice. The last sample adds high-bit bytes and an
    // embedded NUL.
    const std::vector<std::string> samples{"",     "f",     "fo",     "foo",
                                           "foob", "fooba", "foobar", std::string("\xff\xfe\x00\x01", 4)};
    for (const std::string& s : samples) {
        EXPECT_EQ(corvalane::base64url_decode(corvalane::base64url_encode(s)), s);
    }
    // 0xfb 0xff splits into the 6-bit values 62, 63 and 60. Values 62 and 63 are the symbols that
    // differ between the URL ('-', '_') and standard ('+', '/') alphabets. The URL form has no
    // padding, while the standard form pads to "+/8=".
    EXPECT_EQ(corvalane::base64url_encode(std::string("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(corvalane::base64_encode(std::string("\xfb\xff", 2)), "+/8=");
    EXPECT_EQ(corvalane::base64_encode("foobar"), "Zm9vYmFy");
    // Refused in turn: padding, a lone symbol (one leftover symbol cannot hold a byte), "Zh" whose
    // unused low bits are nonzero (the byte 'f' encodes as "Zg"), a character outside the
    // alphabet, and standard-alphabet symbols.
    for (const char* bad : {"Zg==", "Z", "Zh", "Zm9v!", "+/8"}) {
        EXPECT_FALSE(corvalane::base64url_decode(bad).has_value()) << bad;
    }
}

}  // namespace
