/*
 * Converts between microsecond UTC timestamps, day-count dates and their text forms, using the
 * date library's civil calendar arithmetic. Timestamp::parse and Date::parse share read_digits and
 * parse_ymd, which advance a common position only on success; each caller then requires that the
 * whole text was consumed. Formatting goes the other way through year_month_day and hh_mm_ss.
 * local_today and format_local_iso_offset use the computer's time zone through localtime_r.
 */
#include "core/time.hpp"

#include <date/date.h>

#include <cstdio>
#include <ctime>

namespace corvalane {
namespace {

using sys_us = std::chrono::sys_time<std::chrono::microseconds>;

// Reads exactly count decimal digits starting at pos. On any failure, neither out nor pos is
// changed.
bool read_digits(std::string_view s, size_t& pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    pos += count;
    return true;
}

std::optional<date::year_month_day> parse_ymd(std::string_view s, size_t& pos) {
    int y = 0, m = 0, d = 0;
    if (!read_digits(s, pos, 4, y)) return std::nullopt;
    if (pos >= s.size() || s[pos] != '-') return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, m)) return std::nullopt;
    if (pos >= s.size() || s[pos] != '-') return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, d)) return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
    // ok() rejects impossible dates such as "2025-02-30" or a month of "13".
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

}  // namespace

Timestamp Timestamp::from_seconds(double seconds) {
    // Rounds to the nearest microsecond, with halves going away from zero. Adding ±0.5 before the
    // cast works because the cast truncates toward zero.
    return Timestamp{static_cast<int64_t>(seconds * 1e6 + (seconds >= 0 ? 0.5 : -0.5))};
}

Timestamp Timestamp::from_system(std::chrono::system_clock::time_point tp) {
    return Timestamp{std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count()};
}

std::chrono::system_clock::time_point Timestamp::to_system() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(micros)));
}

std::string Timestamp::to_db() const {
    sys_us tp{std::chrono::microseconds(micros)};
    // Flooring instead of truncating keeps the time of day non-negative before 1970. For example,
    // -1 microsecond gives 1969-12-31 23:59:59.999999.
    auto day = date::floor<date::days>(tp);
    date::year_month_day ymd{day};
    date::hh_mm_ss<std::chrono::microseconds> t{tp - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%06lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                  static_cast<int>(t.seconds().count()), static_cast<long long>(t.subseconds().count()));
    return buf;
}

std::string Timestamp::to_iso() const {
    std::string s = to_db();
    s[10] = 'T';
    // Positions 10 and 19 match the fixed "YYYY-MM-DD HH:MM:SS" prefix of to_db. An all-zero
    // fraction is cut, so 09:30:00.000000 becomes "...T09:30:00+00:00".
    if (s.compare(19, 7, ".000000") == 0) s.resize(19);
    return s + "+00:00";
}

std::optional<Timestamp> Timestamp::parse(std::string_view s) {
    size_t pos = 0;
    auto ymd = parse_ymd(s, pos);
    if (!ymd) return std::nullopt;
    int64_t micros_of_day = 0;
    // Without a "T" or a space, the time of day stays zero, so a bare date means midnight at the
    // given offset, or in UTC if there is none.
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
        ++pos;
        int h = 0, mi = 0, sec = 0;
        if (!read_digits(s, pos, 2, h) || pos >= s.size() || s[pos] != ':') return std::nullopt;
        ++pos;
        if (!read_digits(s, pos, 2, mi)) return std::nullopt;
        // Seconds are optional: "09:30" parses as 09:30:00.
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!read_digits(s, pos, 2, sec)) return std::nullopt;
        }
        if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
        int64_t frac = 0;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            int digits = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                // Only the first six fraction digits count; later ones are read and dropped, so
                // ".1234567" gives 123456 microseconds. A short fraction such as ".5" is scaled up
                // below to 500000.
                if (digits < 6) {
                    frac = frac * 10 + (s[pos] - '0');
                }
                ++digits;
                ++pos;
            }
            if (digits == 0) return std::nullopt;
            for (int i = digits; i < 6; ++i) frac *= 10;
        }
        micros_of_day = ((static_cast<int64_t>(h) * 60 + mi) * 60 + sec) * 1000000 + frac;
    }
    int64_t offset_seconds = 0;
    if (pos < s.size()) {
        if (s[pos] == 'Z' || s[pos] == 'z') {
            ++pos;
        } else if (s[pos] == '+' || s[pos] == '-') {
            int sign = s[pos] == '-' ? -1 : 1;
            ++pos;
            int oh = 0, om = 0;
            if (!read_digits(s, pos, 2, oh)) return std::nullopt;
            // The colon is optional, so "+0200" and "+02:00" both give 7200 seconds.
            if (pos < s.size() && s[pos] == ':') ++pos;
            if (!read_digits(s, pos, 2, om)) return std::nullopt;
            if (oh > 23 || om > 59) return std::nullopt;
            offset_seconds = sign * (oh * 3600 + om * 60);
        } else {
            return std::nullopt;
        }
    }
    if (pos != s.size()) return std::nullopt;
    int64_t days = date::sys_days{*ymd}.time_since_epoch().count();
    // The offset is subtracted to reach UTC, so "2025-03-01T10:00+02:00" becomes 08:00 UTC on the
    // same day.
    return Timestamp{days * 86400000000LL + micros_of_day - offset_seconds * 1000000};
}

Timestamp utcnow() { return Timestamp::from_system(std::chrono::system_clock::now()); }

Date Date::from_ymd(int year, unsigned month, unsigned day) {
    date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
    return Date{static_cast<int32_t>(date::sys_days{ymd}.time_since_epoch().count())};
}

int Date::year() const { return static_cast<int>(date::year_month_day{date::sys_days{date::days{days}}}.year()); }
unsigned Date::month() const {
    return static_cast<unsigned>(date::year_month_day{date::sys_days{date::days{days}}}.month());
}
unsigned Date::day() const {
    return static_cast<unsigned>(date::year_month_day{date::sys_days{date::days{days}}}.day());
}
unsigned Date::iso_weekday() const { return date::weekday{date::sys_days{date::days{days}}}.iso_encoding(); }

std::string Date::to_string() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year(), month(), day());
    return buf;
}

std::optional<Date> Date::parse(std::string_view s) {
    size_t pos = 0;
    auto ymd = parse_ymd(s, pos);
    if (!ymd || pos != s.size()) return std::nullopt;
    return Date{static_cast<int32_t>(date::sys_days{*ymd}.time_since_epoch().count())};
}

Date local_today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    return Date::from_ymd(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

std::string format_local_iso_offset(std::chrono::system_clock::time_point tp) {
    std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    // %z prints the offset without a colon, such as "+0100".
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
    return buf;
}

}  // namespace corvalane
