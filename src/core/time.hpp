#pragma once
// UTC timestamps with microsecond precision and civil dates, in the stored text forms of the
// schema ("2025-03-01 09:30:00.000000" and "2025-03-01").
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalane {

// An instant in UTC, as microseconds since 1970-01-01T00:00:00Z.
struct Timestamp {
    int64_t micros = 0;

    auto operator<=>(const Timestamp&) const = default;

    static Timestamp from_seconds(double seconds);
    static Timestamp from_system(std::chrono::system_clock::time_point tp);
    std::chrono::system_clock::time_point to_system() const;
    double seconds() const { return static_cast<double>(micros) / 1e6; }

    Timestamp plus_seconds(int64_t s) const { return Timestamp{micros + s * 1000000}; }
    Timestamp plus_minutes(int64_t m) const { return plus_seconds(m * 60); }

    // "YYYY-MM-DD HH:MM:SS.ffffff" in UTC: the stored form.
    std::string to_db() const;
    // "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" (fraction left out when zero): ISO-8601 for JSON.
    std::string to_iso() const;

    // Parses the stored form and ISO-8601 variants ("T" or space, optional fraction, optional
    // "Z" or "+HH:MM"/"+HHMM" offset, which is converted to UTC). No zone means UTC.
    static std::optional<Timestamp> parse(std::string_view text);
};

// The current time in UTC.
Timestamp utcnow();

// A civil date, as days since 1970-01-01.
struct Date {
    int32_t days = 0;

    auto operator<=>(const Date&) const = default;

    static Date from_ymd(int year, unsigned month, unsigned day);
    int year() const;
    unsigned month() const;
    unsigned day() const;
    // 1 = Monday ... 7 = Sunday.
    unsigned iso_weekday() const;
    Date plus_days(int32_t n) const { return Date{days + n}; }

    // "YYYY-MM-DD".
    std::string to_string() const;
    // Strict "YYYY-MM-DD" with a valid calendar date.
    static std::optional<Date> parse(std::string_view text);
};

// The computer's local date today.
Date local_today();

// Local time of an instant as "YYYY-MM-DDTHH:MM:SS+hhmm" (numeric offset without colon).
std::string format_local_iso_offset(std::chrono::system_clock::time_point tp);

}  // namespace corvalane
