// Deadlines and the calendar file on a real migrated database: the windows of upcoming and
// overdue, completion, the audit texts, and the iCalendar text byte for byte.
#include "services/calendar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/orm.hpp"
#include "models/all.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace calendar = services::calendar;
using models::DeadlineType;

// Fixture that pins today to a fixed day, so each offset in days maps to one known due date. due()
// creates a deadline on the fixture's project and user, offset from today; a negative offset gives
// a past date.
struct Calendar : ServiceFixture {
    Date today = Date::from_ymd(2026, 3, 5);
    models::Deadline due(int days, const std::string& title = "Task", DeadlineType type = DeadlineType::MIX_DELIVERY) {
        return calendar::create_deadline(s(), title, type, today.plus_days(days), project.id, std::nullopt,
                                         std::nullopt, user_id);
    }
    // Reduces a result list to its titles in the order the service returned them, so comparing
    // whole vectors also checks that order.
    static std::vector<std::string> titles(const std::vector<models::Deadline>& list) {
        std::vector<std::string> out;
        for (const auto& d : list) out.push_back(d.title);
        return out;
    }
};

TEST_F(Calendar, UpcomingAndOverdueWindows) {
    // Offsets -1, 0, 30 and 31 straddle both window edges. The expectations show that upcoming
    // over 30 days includes today and today plus 30 but not plus 31, and that overdue takes only
    // the past day.
    due(-1, "yesterday");
    due(0, "today");
    due(30, "in 30");
    due(31, "in 31");
    // A completed deadline due tomorrow leaves upcoming, but list_deadlines still returns it
    // unless its last argument is false.
    auto done = due(1, "done");
    calendar::complete_deadline(s(), done, user_id);
    // This deadline has no project. Unfiltered, it sits between "today" and "in 30", so results
    // come in due-date order whatever their project.
    calendar::create_deadline(s(), "other project", DeadlineType::MIX_DELIVERY, today.plus_days(2));
    EXPECT_EQ(titles(calendar::upcoming(s(), 30, {}, today)),
              (std::vector<std::string>{"today", "other project", "in 30"}));
    EXPECT_EQ(titles(calendar::overdue(s(), {}, today)), (std::vector<std::string>{"yesterday"}));
    // From and to are both tomorrow, so the range is inclusive and holds just the completed
    // deadline.
    EXPECT_EQ(titles(calendar::list_deadlines(s(), {}, today.plus_days(1), today.plus_days(1))),
              (std::vector<std::string>{"done"}));
    EXPECT_TRUE(calendar::list_deadlines(s(), {}, today.plus_days(1), today.plus_days(1), false).empty());

    calendar::DeadlineFilters f;
    f.deadline_type = DeadlineType::ARTWORK;
    // No artwork deadline exists yet, so the type filter must yield nothing rather than fall back
    // to all types.
    EXPECT_TRUE(calendar::upcoming(s(), 30, f, today).empty());
    due(3, "cover", DeadlineType::ARTWORK);
    EXPECT_EQ(titles(calendar::upcoming(s(), 30, f, today)), (std::vector<std::string>{"cover"}));
    // The filters are reset so the type filter does not carry over. The project's open deadlines
    // within 30 days are today, plus 3 and plus 30, which gives 3. The completed one, the one at
    // plus 31 and the one with no project drop out.
    f = {};
    f.project_id = project.id;
    EXPECT_EQ(calendar::upcoming(s(), 30, f, today).size(), 3u);

    // Ordering by rowid gives creation order, so events[0] is the first deadline made,
    // "yesterday".
    auto events = db::select<models::AuditEvent>(s(), "WHERE event_type LIKE 'deadline.%' ORDER BY rowid");
    ASSERT_GE(events.size(), 2u);
    // The summary writes the due date in year-month-day form; "yesterday" is today minus one day.
    EXPECT_EQ(events[0].summary, "Deadline 'yesterday' created for 2026-03-04.");
    EXPECT_EQ(events[0].entity_type, "Deadline");
    EXPECT_EQ(db::select<models::AuditEvent>(s(), "WHERE event_type = 'deadline.completed'")[0].summary,
              "Deadline 'done' marked done.");
}

TEST_F(Calendar, TheCalendarFileIsWrittenExactly) {
    const Timestamp now = *Timestamp::parse("2026-03-01T09:08:07Z");
    // Even with no deadlines the header and footer are written, each line ending in CRLF.
    EXPECT_EQ(calendar::export_ics({}, now),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Corvalane//Release Calendar//EN\r\nCALSCALE:GREGORIAN\r\n"
              "END:VCALENDAR\r\n");

    // The title has outer spaces, a comma, a semicolon and a backslash, and the description has a
    // newline. The expected output trims the title, puts a backslash before each of those
    // characters and the backslash itself, and turns the newline into a literal backslash-n.
    auto d = calendar::create_deadline(s(), "  Mix, master; stems\\final ", DeadlineType::MIX_DELIVERY,
                                       Date::from_ymd(2026, 3, 5), std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::string("a\nb"));
    // An empty description gives no DESCRIPTION line at all, as the second VEVENT shows.
    auto plain = calendar::create_deadline(s(), "Cover", DeadlineType::ARTWORK, Date::from_ymd(2026, 12, 31),
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(""));
    const std::string ics = calendar::export_ics({d, plain}, now);
    // Each event's UID is the deadline id plus a fixed domain. DTSTAMP is the export time in
    // compact UTC form, DTSTART is a date-only value, and CATEGORIES is the type in lower case.
    EXPECT_EQ(ics,
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Corvalane//Release Calendar//EN\r\nCALSCALE:GREGORIAN\r\n"
              "BEGIN:VEVENT\r\nUID:" +
                  d.id.str() +
                  "@corvalane.local\r\nDTSTAMP:20260301T090807Z\r\nDTSTART;VALUE=DATE:20260305\r\n"
                  "SUMMARY:Mix\\, master\\; stems\\\\final\r\nCATEGORIES:mix_delivery\r\nDESCRIPTION:a\\nb\r\n"
                  "END:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nUID:" +
                  plain.id.str() +
                  "@corvalane.local\r\nDTSTAMP:20260301T090807Z\r\nDTSTART;VALUE=DATE:20261231\r\n"
                  "SUMMARY:Cover\r\nCATEGORIES:artwork\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // The same deadline keeps its UID; the stamp moves.
    const std::string later = calendar::export_ics({d}, now.plus_seconds(61));
    EXPECT_NE(later.find("UID:" + d.id.str() + "@corvalane.local"), std::string::npos);
    // Adding 61 seconds moves the stamp forward by one minute and one second, while the UID stays
    // the same.
    EXPECT_NE(later.find("DTSTAMP:20260301T090908Z"), std::string::npos);
}

}  // namespace
}  // namespace corvalane
