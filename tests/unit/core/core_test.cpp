/*
 * Checks the core value types by their exact output text. For json_out::dumps it checks
 * separators, key order, escapes and float spelling. For Timestamp it checks parsing with
 * conversion to UTC, and for Date parsing, weekday and day arithmetic. For Decimal it checks
 * parsing, scale, half-even rounding, 64-bit limits and column fit, and for Uuid parsing,
 * formatting and generation. Inputs that must be refused are checked to give an empty result, and
 * overflowing Decimal conversions to throw ValueError.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <functional>

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace corvalane {
namespace {

TEST(JsonOut, SeparatorsEscapesAndFloats) {
    nlohmann::ordered_json v = {{"b", 1}, {"a", {true, nullptr, "x"}}, {"n", nlohmann::ordered_json::object()}};
    // ordered_json keeps insertion order, so "b" stays before "a". Items are separated by ", " and
    // keys by ": ", and an empty object prints as {}.
    EXPECT_EQ(json_out::dumps(v), R"({"b": 1, "a": [true, null, "x"], "n": {}})");

    nlohmann::json s = "caf\xc3\xa9 \xf0\x9f\x8e\xb5 \"\\\n\t\x01\x7f";
    EXPECT_EQ(json_out::dumps(s), R"("caf\u00e9 \ud83c\udfb5 \"\\\n\t\u0001\u007f")");

    struct Case {
        double value;
        const char* text;
    };
    // Whole values keep ".0" and print in full up to 1e15, then switch to an exponent at 1e16.
    // Small values print plainly down to 0.0001 but as 1e-05 below that, with a signed two-digit
    // exponent.
    const Case floats[] = {{1.0, "1.0"},         {0.1, "0.1"},   {1e16, "1e+16"},        {1e-05, "1e-05"},
                           {0.0001, "0.0001"},   {-2.5, "-2.5"}, {123456.0, "123456.0"}, {1e15, "1000000000000000.0"},
                           {1.5e-07, "1.5e-07"}, {0.0, "0.0"}};
    for (const auto& c : floats) EXPECT_EQ(json_out::dumps(nlohmann::json(c.value)), c.text) << c.text;
}

TEST(TimestampTest, ParsesOffsetsToUtc) {
    // The +02:00 offset is subtracted, so 14:03:22 becomes 12:03:22 UTC. to_db always prints six
    // fraction digits, while to_iso omits them when they are zero.
    auto t = Timestamp::parse("2025-03-01T14:03:22+02:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->to_db(), "2025-03-01 12:03:22.000000");
    EXPECT_EQ(t->to_iso(), "2025-03-01T12:03:22+00:00");

    // The colon-less offset -0130 is added back, so 00:30 plus 1:30 gives 02:00; the .25 fraction
    // prints as 250000 microseconds in both forms.
    auto u = Timestamp::parse("2025-03-01 00:30:00.25-0130");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->to_db(), "2025-03-01 02:00:00.250000");
    EXPECT_EQ(u->to_iso(), "2025-03-01T02:00:00.250000+00:00");

    // Without an offset the time is kept as written, and "Z" with no seconds is accepted too.
    EXPECT_EQ(Timestamp::parse("2025-03-01 09:30:00.000000")->to_db(), "2025-03-01 09:30:00.000000");
    EXPECT_EQ(Timestamp::parse("2025-01-01T00:30Z")->to_db(), "2025-01-01 00:30:00.000000");
    // Refused: a day February lacks, hour 25, a one-digit offset, free text and empty input.
    for (const char* bad : {"2025-02-30T00:00:00", "2025-03-01T25:00:00", "2025-03-01T10:00:00+5", "yesterday", ""})
        EXPECT_FALSE(Timestamp::parse(bad)) << bad;
}

TEST(DateTest, ParseFormatAndWeekday) {
    auto d = Date::parse("2024-02-29");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->to_string(), "2024-02-29");
    // 2024-02-29 is a Thursday, which is 4 when Monday counts as 1.
    EXPECT_EQ(d->iso_weekday(), 4u);
    EXPECT_EQ(d->plus_days(1).to_string(), "2024-03-01");
    EXPECT_FALSE(Date::parse("2023-02-29"));
    // 2023 is no leap year, and the month must have two digits.
    EXPECT_FALSE(Date::parse("2024-2-29"));
}

TEST(DecimalTest, KeepsScaleAndRoundsHalfToEven) {
    // to_string keeps the scale as written, and "+.5" gains its leading zero.
    EXPECT_EQ(Decimal::parse("120.00")->to_string(), "120.00");
    EXPECT_EQ(Decimal::parse("-0.50")->to_string(), "-0.50");
    EXPECT_EQ(Decimal::parse("+.5")->to_string(), "0.5");
    // to_plain_string drops the trailing fractional zeros and the point.
    EXPECT_EQ(Decimal::parse("120.00")->to_plain_string(), "120");
    struct Case {
        const char* in;
        int scale;
        const char* out;
    };
    // Exact halves go to the even neighbour: 0.125 to 0.12, 0.135 to 0.14, 2.5 to 2 and 3.5 to 4.
    // Anything above half rounds up, so 0.1251 becomes 0.13, and raising the scale pads with
    // zeros.
    const Case cases[] = {{"0.125", 2, "0.12"}, {"0.135", 2, "0.14"},  {"-0.125", 2, "-0.12"}, {"2.5", 0, "2"},
                          {"3.5", 0, "4"},      {"0.1251", 2, "0.13"}, {"7", 2, "7.00"}};
    for (const auto& c : cases) EXPECT_EQ(Decimal::parse(c.in)->rescaled(c.scale).to_string(), c.out) << c.in;
    EXPECT_EQ(Decimal::from_double(2.675, 2).to_string(), "2.67");  // 2.675 is stored just below
    // Equality compares values, not scales.
    EXPECT_EQ(*Decimal::parse("1.50"), *Decimal::parse("1.5"));
    for (const char* bad : {"1e3", "", ".", "1.2.3", "abc"}) EXPECT_FALSE(Decimal::parse(bad)) << bad;
}

// Values beyond 64 bits or beyond a column's NUMERIC(precision, scale) are refused, never wrapped
// around or rounded into another number; the extremes of 64 bits still print.
TEST(DecimalTest, RefusesWhatItCannotHoldInsteadOfWrapping) {
    // Decimal{unscaled, scale}: MIN with scale 2 places the point two digits from the right.
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min(), MAX = std::numeric_limits<int64_t>::max();
    EXPECT_EQ((Decimal{MIN, 0}.to_string()), "-9223372036854775808");
    EXPECT_EQ((Decimal{MIN, 2}.to_string()), "-92233720368547758.08");
    EXPECT_EQ((Decimal{MAX, 18}.to_plain_string()), "9.223372036854775807");
    EXPECT_EQ((Decimal{MIN, 0} < Decimal{MAX, 18}), true);
    // parse refuses 2^63 with either sign, a run of nines beyond it, and 0.0000000000000000001.
    for (const char* beyond :
         {"9223372036854775808", "-9223372036854775808", "99999999999999999999", "0.0000000000000000001"})
        EXPECT_FALSE(Decimal::parse(beyond)) << beyond;

    // Each conversion that would leave 64 bits throws a ValueError with a sentence.
    const std::vector<std::pair<const char*, std::function<Decimal()>>> overflowing = {
        {"from_int(MAX, 1)", [&] { return Decimal::from_int(MAX, 1); }},
        {"from_int(MIN, 2)", [&] { return Decimal::from_int(MIN, 2); }},
        {"from_int(10^17, 2)", [] { return Decimal::from_int(100000000000000000, 2); }},
        {"rescaled up past 64 bits", [] { return Decimal::parse("92233720368547758.0")->rescaled(3); }},
        {"smallest value rescaled",
         [&] {
             // Multiplying MIN by 10 for one more decimal leaves 64 bits.
             return Decimal{MIN, 0}.rescaled(1);
         }},
        {"from_double(1e17, 2)", [] { return Decimal::from_double(1e17, 2); }},
        {"from_double(-1e300, 0)", [] { return Decimal::from_double(-1e300, 0); }},
        {"from_double(inf, 2)", [] { return Decimal::from_double(INFINITY, 2); }},
        {"from_double(nan, 2)", [] { return Decimal::from_double(NAN, 2); }},
    };
    for (const auto& [what, convert] : overflowing) {
        try {
            const Decimal d = convert();
            ADD_FAILURE() << what << " gave " << d.to_string();
        } catch (const corvalane::ValueError& e) {
            EXPECT_FALSE(std::string(e.what()).empty()) << what;
        }
    }
    // 92233720368547758 × 100 = 9223372036854775800, just under MAX, so this fits where 10^17 ×
    // 100 = 10^19 did not.
    EXPECT_EQ(Decimal::from_int(92233720368547758, 2).to_string(), "92233720368547758.00");
    // -92233720368547.75 × 10^4 is -922337203685477500, inside 64 bits and exact as a double.
    EXPECT_EQ(Decimal::from_double(-92233720368547.75, 4).to_string(), "-92233720368547.7500");

    struct Fit {
        const char* value;
        int precision, scale;
        bool fits;
    };
    // Precision counts all digits and scale the decimals, so (6, 2) leaves four integer digits.
    // Values are rounded to the scale first, which pushes 9999.995 to 10000.00 but 9999.985 only
    // to 9999.98 and 0.0001 to 0.00.
    const Fit fits[] = {
        {"9999.99", 6, 2, true},
        {"-9999.99", 6, 2, true},
        {"10000", 6, 2, false},
        {"9999.995", 6, 2, false},  // rounds to 10000.00 at the column's scale
        {"9999.985", 6, 2, true},
        {"0.0001", 6, 2, true},
        {"999.999", 6, 3, true},
        {"1000", 6, 3, false},
        {"99999999999999.9999", 18, 4, true},
        {"100000000000000", 18, 4, false},
        {"-999999999999999999", 18, 0, true},
        {"-999999999999999999", 17, 0, false},
    };
    for (const auto& f : fits) EXPECT_EQ(Decimal::parse(f.value)->fits(f.precision, f.scale), f.fits) << f.value;
    // MIN has 19 digits, more than 18.
    EXPECT_FALSE((Decimal{MIN, 0}.fits(18, 4)));
}

TEST(UuidTest, ParsesBothFormsAndRoundTrips) {
    // Hex digits are accepted in either case, with or without dashes.
    auto a = Uuid::parse("0123456789ABCDEF0123456789abcdef");
    auto b = Uuid::parse("01234567-89ab-cdef-0123-456789ABCDEF");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->hex(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(a->str(), "01234567-89ab-cdef-0123-456789abcdef");
    // Refused: a non-hex digit, an underscore instead of a dash, braces and empty input.
    for (const char* bad : {"0123456789abcdef0123456789abcdeg", "01234567-89ab-cdef-0123_456789abcdef",
                            "{01234567-89ab-cdef-0123-456789abcdef}", ""})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    Uuid g = Uuid::generate();
    // Position 14 of the dashed form is the version digit, which is 4 for a random UUID.
    EXPECT_EQ(g.str()[14], '4');
    EXPECT_EQ(Uuid::parse(g.str()), g);
    // A second generated value differs from the first.
    EXPECT_NE(Uuid::generate(), g);
}

}  // namespace
}  // namespace corvalane
