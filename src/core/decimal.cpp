#include "core/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvalane {
namespace {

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
    if (twice > p || (twice == p && (q % 2 != 0))) q += (v < 0 ? -1 : 1);
    return q;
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
        if (units > (INT64_MAX - 9) / 10) return std::nullopt;
        units = units * 10 + (c - '0');
        if (seen_point) ++scale;
        if (scale > 18) return std::nullopt;
    }
    if (!seen_digit) return std::nullopt;
    return Decimal{neg ? -units : units, scale};
}

Decimal Decimal::from_double(double value, int scale) {
    if (!std::isfinite(value)) return Decimal{0, scale};
    // Exact decimal expansion of the double, then round half to even at the scale.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", scale, value);
    auto d = parse(buf);
    if (!d) return Decimal{0, scale};
    return Decimal{d->units, scale};
}

Decimal Decimal::from_int(int64_t value, int scale) {
    return Decimal{value * POW10[scale < 0 ? 0 : (scale > 18 ? 18 : scale)], scale};
}

double Decimal::to_double() const { return std::strtod(to_string().c_str(), nullptr); }

Decimal Decimal::rescaled(int new_scale) const {
    if (new_scale == scale) return *this;
    if (new_scale > scale) return Decimal{units * POW10[new_scale - scale], new_scale};
    return Decimal{div_round_even(units, scale - new_scale), new_scale};
}

std::string Decimal::to_string() const {
    int64_t a = units < 0 ? -units : units;
    std::string digits = std::to_string(a);
    if (scale > 0) {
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

std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
    int s = scale > other.scale ? scale : other.scale;
    __int128 a = static_cast<__int128>(units) * POW10[s - scale];
    __int128 b = static_cast<__int128>(other.units) * POW10[s - other.scale];
    if (a < b) return std::strong_ordering::less;
    if (a > b) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

}  // namespace corvalane
