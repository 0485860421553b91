#pragma once
// Fixed-scale decimals: 120.00 stays "120.00".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalane {

struct Decimal {
    int64_t units = 0;  // value * 10^scale
    int scale = 0;

    // Parses plain decimal notation ("120", "-3.25", "+.5", "1e3" is refused). The scale is the
    // number of digits written after the point.
    static std::optional<Decimal> parse(std::string_view text);
    // Rounds a double to the given scale, half to even on the double's exact value. Throws
    // ValueError for a value that is not finite or too large for 64 bits at that scale.
    static Decimal from_double(double value, int scale);
    // Throws ValueError when the value at the scale does not fit in 64 bits.
    static Decimal from_int(int64_t value, int scale = 0);

    double to_double() const;
    // Same value at another scale, rounding half to even when digits are dropped. Throws
    // ValueError when added digits would take it past 64 bits (never wraps around).
    Decimal rescaled(int new_scale) const;
    // Whether a NUMERIC(precision, column_scale) column holds the value: at that scale (rounded
    // half to even) it has at most `precision` digits.
    bool fits(int precision, int column_scale) const;
    // "120.00", "-0.50".
    std::string to_string() const;
    // Shortest form without trailing fractional zeros ("120", "33.5").
    std::string to_plain_string() const;

    // Compares by value, whatever the scales.
    std::strong_ordering operator<=>(const Decimal& other) const;
    bool operator==(const Decimal& other) const { return (*this <=> other) == 0; }
};

}  // namespace corvalane
