/*
 * Stores deadlines, marks them done, lists them through one parameterised query, and renders a
 * list of deadlines as iCalendar text. The upcoming and overdue views are that same query with
 * fixed date windows and open deadlines only. Creation and completion each write an audit event
 * after the row is written. export_ics takes deadlines already selected and touches no session; it
 * relies on the UTC stamp and text escaping helpers defined here.
 */
#include "services/calendar.hpp"

#include <ctime>

#include "core/text.hpp"
#include "db/orm.hpp"
#include "services/audit.hpp"

namespace corvalane::services::calendar {

using models::Deadline;

namespace {

// Every event of the file carries this after its id, so that a calendar program recognises an
// event imported a second time.
constexpr const char* UID_SUFFIX = "@corvalane.local";

// Turns the timestamp into time_t and takes its UTC fields with gmtime_r before strftime. strftime
// returns 0 when the text does not fit the 32-byte buffer, and the result is then an empty string.
// ICS_DATETIME_FMT needs 16 characters, well inside the buffer.
std::string format_utc(const Timestamp& ts, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(ts.to_system());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    const size_t n = std::strftime(out, sizeof out, format, &tm);
    return std::string(out, n);
}

// Pads the year to four digits and the month and day to two, the same layout as ICS_DATE_FMT,
// built from the Date's parts instead of strftime.
std::string ics_date(const Date& d) {
    char out[16];
    std::snprintf(out, sizeof out, "%04d%02u%02u", d.year(), d.month(), d.day());
    return out;
}

}  // namespace

Deadline create_deadline(db::Session& session, const std::string& title, models::DeadlineType deadline_type,
                         const Date& due_date, const std::optional<Uuid>& project_id,
                         const std::optional<Uuid>& campaign_id, const std::optional<Uuid>& artist_id,
                         const std::optional<Uuid>& user_id, const std::optional<std::string>& notes) {
    Deadline d;
    // The trimmed title is what gets stored and what the audit message quotes.
    d.title = text::trim(title);
    d.deadline_type = deadline_type;
    d.due_date = due_date;
    d.project_id = project_id;
    d.campaign_id = campaign_id;
    d.artist_id = artist_id;
    d.notes = notes;
    db::insert(session, d);
    audit::log_event(session, "deadline.created",
                     "Deadline '" + d.title + "' created for " + d.due_date.to_string() + ".",
                     audit::about(user_id, "Deadline", d.id));
    return d;
}

Deadline& complete_deadline(db::Session& session, Deadline& deadline, const std::optional<Uuid>& user_id) {
    // Overwrites completed_at on every call, so completing twice moves the time to the later call.
    deadline.completed_at = utcnow();
    db::update(session, deadline);
    audit::log_event(session, "deadline.completed", "Deadline '" + deadline.title + "' marked done.",
                     audit::about(user_id, "Deadline", deadline.id));
    return deadline;
}

std::vector<Deadline> list_deadlines(db::Session& session, const DeadlineFilters& f, const std::optional<Date>& start,
                                     const std::optional<Date>& end, bool include_done) {
    // Each filter is bound twice: "? IS NULL" switches it off.
    const std::optional<std::string> start_text = start ? std::optional(start->to_string()) : std::nullopt;
    // Dates are bound as their to_string text, so the range test compares that text with the
    // stored due_date. ?7 is include_done: when it is true the last condition always holds, and
    // when it is false only rows with neither completed_at nor cancelled_at pass.
    const std::optional<std::string> end_text = end ? std::optional(end->to_string()) : std::nullopt;
    return db::select<Deadline>(
        session,
        "WHERE (?1 IS NULL OR project_id = ?1) AND (?2 IS NULL OR artist_id = ?2) AND (?3 IS NULL OR campaign_id = ?3)"
        " AND (?4 IS NULL OR deadline_type = ?4) AND (?5 IS NULL OR due_date >= ?5) AND (?6 IS NULL OR due_date <= ?6)"
        " AND (?7 OR (completed_at IS NULL AND cancelled_at IS NULL)) ORDER BY due_date",
        f.project_id, f.artist_id, f.campaign_id, f.deadline_type, start_text, end_text, include_done);
}

std::vector<Deadline> upcoming(db::Session& session, int days, const DeadlineFilters& filters, const Date& today) {
    // Both ends are inclusive: with days = 30 the window covers 31 dates, today included. Done and
    // cancelled deadlines are left out.
    return list_deadlines(session, filters, today, today.plus_days(days), false);
}

std::vector<Deadline> overdue(db::Session& session, const DeadlineFilters& filters, const Date& today) {
    // No start date, and the end is yesterday, so anything due today is not yet overdue.
    return list_deadlines(session, filters, std::nullopt, today.plus_days(-1), false);
}

std::string escape_ics_text(const std::string& text) {
    // Each character is handled alone, so an escaped backslash is never escaped again. Other
    // characters, carriage return included, pass through unchanged.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case ';':
                out += "\\;";
                break;
            case ',':
                out += "\\,";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string export_ics(const std::vector<Deadline>& deadlines, const Timestamp& now) {
    // Formatted once, so every event in the file carries the same DTSTAMP.
    const std::string stamp = format_utc(now, ICS_DATETIME_FMT);
    std::string out;
    // A size estimate only: about 200 bytes per event plus the header. Longer titles simply grow
    // the string.
    out.reserve(200 + deadlines.size() * 200);
    auto line = [&out](std::string_view text) {
        out += text;
        out += "\r\n";
    };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Corvalane//Release Calendar//EN");
    line("CALSCALE:GREGORIAN");
    for (const auto& d : deadlines) {
        line("BEGIN:VEVENT");
        // The UID comes from the deadline id, so exporting the same deadline again gives the same
        // UID.
        line("UID:" + d.id.str() + UID_SUFFIX);
        line("DTSTAMP:" + stamp);
        line("DTSTART;VALUE=DATE:" + ics_date(d.due_date));
        line("SUMMARY:" + escape_ics_text(d.title));
        line("CATEGORIES:" + db::value_str(d.deadline_type));
        // A missing note and an empty note both leave out the DESCRIPTION line.
        if (d.notes && !d.notes->empty()) line("DESCRIPTION:" + escape_ics_text(*d.notes));
        line("END:VEVENT");
    }
    line("END:VCALENDAR");
    return out;
}

}  // namespace corvalane::services::calendar
