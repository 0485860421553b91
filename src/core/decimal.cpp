/*
 * Keeps decimals as a 64-bit count of 10^-scale units, so every conversion is integer arithmetic
 * on units and scale. Rescaling multiplies or divides by a power of ten from POW10, rounding half
 * to even, while comparison and `fits` widen to 128 bits for their products. A value that cannot
 * be kept throws ValueError; `parse` returns no value for text it refuses.
 */
#include "core/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/errors.hpp"

namespace corvalane {
namespace {

// 10^18 is the largest power of ten an int64_t holds, which is why scales stop at 18.
constexpr int64_t POW10[] = {1,
                             10,
                             100,
                             1000,
                             10000,
                             100000,
                             1000000,
                             10000000,
                             100000000,
                             1000000000,
                             10000000000,
                             100000000000,
                             1000000000000,
                             10000000000000,
                             100000000000000,
                             1000000000000000,
                             10000000000000000,
                             100000000000000000,
                             1000000000000000000};

// Divides by 10^n rounding half to even.
int64_t div_round_even(int64_t v, int n) {
    if (n <= 0) return v;
    if (n > 18) return 0;
    int64_t p = POW10[n];
    int64_t q = v / p;
    int64_t r = v % p;
    int64_t twice = (r < 0 ? -r : r) * 2;
    // Rounds away from zero when the dropped part is over half, or exactly half with an odd
    // quotient: 125 with n=1 gives 12, 135 gives 14, -135 gives -14.
    if (twice > p || (twice == p && (q % 2 != 0))) q += (v < 0 ? -1 : 1);
    return q;
}

// value * 10^n (with value at `scale`), refused when it does not fit in 64 bits.
int64_t scale_up(int64_t value, int scale, int n) {
    int64_t out = 0;
    // n outside 0..18 is refused too, since POW10 has no entry for it.
    if (n < 0 || n > 18 || __builtin_mul_overflow(value, POW10[n], &out))
        throw ValueError("The number " + Decimal{value, scale}.to_string() + " is too large to keep with " +
                         std::to_string(scale + n) + " decimal places.");
    return out;
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    int64_t units = 0;
    int scale = 0;
    bool seen_digit = false, seen_point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            if (seen_point) return std::nullopt;
            seen_point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        seen_digit = true;
        // Checked before multiplying, so units*10+9 never passes INT64_MAX.
        if (units > (INT64_MAX - 9) / 10) return std::nullopt;
        units = units * 10 + (c - '0');
        if (seen_point) ++scale;
        if (scale > 18) return std::nullopt;
    }
    if (!seen_digit) return std::nullopt;
    return Decimal{neg ? -units : units, scale};
}

Decimal Decimal::from_double(double value, int scale) {
    if (!std::isfinite(value)) throw ValueError("The number is not finite.");
    if (scale < 0 || scale > 18) throw ValueError("A decimal keeps at most 18 decimal places.");
    // Exact decimal expansion of the double, then round half to even at the scale.
    char buf[512];
    // The digits printed at `scale` are parsed back, and parse refuses units past 64 bits, so 1e18
    // at scale 2 falls through to the error.
    if (std::fabs(value) < 1e19) {
        std::snprintf(buf, sizeof buf, "%.*f", scale, value);
        if (auto d = parse(buf)) return Decimal{d->units, scale};
    }
    std::snprintf(buf, sizeof buf, "%g", value);
    throw ValueError(std::string("The number ") + buf + " is too large to keep with " + std::to_string(scale) +
                     " decimal places.");
}

Decimal Decimal::from_int(int64_t value, int scale) { return Decimal{scale_up(value, 0, scale), scale}; }

// Goes through the decimal text so that strtod does the single rounding from decimal to binary.
double Decimal::to_double() const { return std::strtod(to_string().c_str(), nullptr); }

Decimal Decimal::rescaled(int new_scale) const {
    if (new_scale == scale) return *this;
    if (new_scale > scale) return Decimal{scale_up(units, scale, new_scale - scale), new_scale};
    // Dropping digits: 1.25 is units 125 at scale 1; 125 / 10 rounded to even is 12, i.e. 1.2.
    return Decimal{div_round_even(units, scale - new_scale), new_scale};
}

std::string Decimal::to_string() const {
    // The magnitude in unsigned arithmetic, so that the smallest 64-bit value has one too.
    const uint64_t a = units < 0 ? uint64_t{0} - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    std::string digits = std::to_string(a);
    if (scale > 0) {
        // Pads so one digit stays before the point: units 5 at scale 3 gives "0005", then "0.005".
        if (static_cast<int>(digits.size()) <= scale)
            digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
        digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    }
    return (units < 0 ? "-" : "") + digits;
}

std::string Decimal::to_plain_string() const {
    std::string s = to_string();
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

bool Decimal::fits(int precision, int column_scale) const {
    if (precision < column_scale || precision > 38 || column_scale < 0 || column_scale > 18) return false;
    // The value at the column's scale, rounded as the column would keep it, compared in 128 bits.
    __int128 v = units;
    if (column_scale >= scale) {
        for (int i = scale; i < column_scale; ++i) v *= 10;
    } else {
        v = div_round_even(units, scale - column_scale);
    }
    __int128 limit = 1;
    for (int i = 0; i < precision; ++i) limit *= 10;
    // Precision 5 at column_scale 2 allows magnitudes up to 999.99, i.e. 99999 units.
    return v < limit && -v < limit;
}

std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
    int s = scale > other.scale ? scale : other.scale;
    // Both sides are taken to the larger scale first, so 1.5 (15, scale 1) and 1.50 (150, scale 2)
    // compare equal.
    __int128 a = static_cast<__int128>(units) * POW10[s - scale];
    __int128 b = static_cast<__int128>(other.units) * POW10[s - other.scale];
    if (a < b) return std::strong_ordering::less;
    if (a > b) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

}  // namespace corvalane
