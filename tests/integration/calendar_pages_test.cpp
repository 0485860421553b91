// The calendar page and the calendar file over real HTTP against the real binary: the 90-day
// window, overdue, completion, filters, the download, and bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time.hpp"
#include "support/client.hpp"
#include "support/db.hpp"

using namespace testsupport;

namespace {

// Members are initialised in declaration order, so `server` exists before `b` and `db` are built
// from it. Each test gets its own server and database file, plus a signed-in client. `today` is
// read once, so every due date in a test is measured from the same day.
struct CalendarPages : ::testing::Test {
    Server server;
    AdminClient b{server};
    DbFile db{server.db_path()};
    corvalane::Date today = corvalane::local_today();

    // Posts one deadline whose due date is `today` shifted by `days`; for example, -1 gives
    // yesterday's date string. The redirect to /calendar shows it was accepted. The type defaults
    // to mix_delivery.
    void add(const std::string& title, int days, const std::string& type = "mix_delivery") {
        expect_redirect(
            b.post("/calendar/deadlines/new",
                   {{"title", title}, {"due_date", today.plus_days(days).to_string()}, {"deadline_type", type}}),
            "/calendar");
    }
    // The part of the page between the headings of a list and the next section.
    std::string section(const std::string& page, const std::string& id) {
        // Starts at the element carrying the given id and ends at the next `</section>`. A missing
        // id gives "", so `contains` checks on it fail. A missing `</section>` makes the length
        // npos - at, and `substr` clamps that to the rest of the page.
        const size_t at = page.find("id=\"" + id + "\"");
        if (at == std::string::npos) return "";
        return page.substr(at, page.find("</section>", at) - at);
    }
};

// Due dates at -1, 0, 90 and 91 days bracket the window: 0 and 90 are upcoming, 91 is on neither
// list, and -1 is only overdue.
TEST_F(CalendarPages, TheNinetyDayWindowOverdueAndTheDownload) {
    add("Due yesterday", -1);
    add("Due today", 0);
    add("Due in ninety", 90);
    add("Due in ninety-one", 91);
    add("Cover art", 5, "artwork");
    std::string page = b.page("/calendar");
    const std::string upcoming = section(page, "upcoming-title");
    const std::string overdue = section(page, "overdue-title");
    for (const char* title : {"Due today", "Due in ninety", "Cover art"})
        EXPECT_TRUE(contains(upcoming, title)) << title;
    EXPECT_FALSE(contains(upcoming, "Due yesterday"));
    // This checks the whole page, not one section. Because "Due in ninety" is a prefix of this
    // title, this check is also what makes the upcoming match above mean the 90-day deadline.
    EXPECT_FALSE(contains(page, "Due in ninety-one"));
    EXPECT_TRUE(contains(overdue, "Due yesterday"));
    EXPECT_FALSE(contains(overdue, "Due today"));

    // A type filter narrows both lists, never the download.
    page = b.page("/calendar?deadline_type=artwork&project_id=&artist_id=&campaign_id=");
    // Empty project, artist and campaign parameters act as no filter. Only the artwork deadline is
    // left.
    EXPECT_TRUE(contains(section(page, "upcoming-title"), "Cover art"));
    EXPECT_FALSE(contains(page, "Due today"));
    // Under the filter, the overdue list is empty, and its heading is not rendered at all.
    EXPECT_FALSE(contains(page, "overdue-title"));

    // The download ignores the 90-day window: yesterday's and the 91-day deadline both appear.
    // Each SUMMARY line ends in CRLF.
    auto res = b.get("/calendar/export.ics");
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/calendar; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"corvalane-calendar.ics\"");
    for (const char* title : {"Due yesterday", "Due today", "Due in ninety-one", "Cover art"})
        EXPECT_TRUE(contains(res->body, std::string("SUMMARY:") + title + "\r\n")) << title;

    // Done: gone from the page and the next download.
    const std::string id = db.text("SELECT id FROM deadlines WHERE title = 'Due today'");
    expect_redirect(b.post("/calendar/deadlines/" + id + "/complete"), "/calendar");
    page = b.page("/calendar");
    // The flash message escapes the apostrophes as `&apos;`, while the audit summary below keeps
    // them raw.
    EXPECT_TRUE(contains(page, "Deadline &apos;Due today&apos; marked done."));
    EXPECT_FALSE(contains(section(page, "upcoming-title"), "Due today"));
    EXPECT_FALSE(contains(b.get("/calendar/export.ics")->body, "Due today"));
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'deadline.completed'"),
              "Deadline 'Due today' marked done.");
}

TEST_F(CalendarPages, BadInputIsAClearErrorAndStoresNothing) {
    const int64_t before = db.count("SELECT COUNT(*) FROM deadlines");
    struct Case {
        std::string field, value, message;
    };
    // Each case replaces one field of an otherwise valid form and names the message the 400 page
    // must show.
    const std::vector<Case> cases = {
        {"due_date", "2027-02-30", "The due date must be a real date"},
        {"due_date", "next week", "The due date must be a real date"},
        {"deadline_type", "party", "&apos;party&apos; is not a deadline type."},
        {"project_id", "not-a-uuid", "Choose one of the projects."},
        {"project_id", "00000000-0000-0000-0000-000000000000", "Choose one of the projects."},
        {"title", std::string(301, 't'), "at most 300 characters"},
    };
    for (const auto& c : cases) {
        httplib::Params form = {{"title", "Mix"}, {"due_date", "2027-03-14"}, {"deadline_type", "mix_delivery"}};
        // httplib::Params is a multimap, so the old value is erased first; otherwise `emplace`
        // would send the field twice.
        form.erase(c.field);
        form.emplace(c.field, c.value);
        auto res = b.post("/calendar/deadlines/new", form);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << c.field << "=" << c.value;
        EXPECT_TRUE(contains(res->body, c.message)) << c.field << "=" << c.value;
        // The filters above the lists share the form's field names but are not what was refused.
        EXPECT_FALSE(contains(res->body, "id=\"filter-project\" name=\"project_id\" aria-invalid")) << c.field;
        EXPECT_FALSE(contains(res->body, "<p class=\"field-error\" id=\"filter-")) << c.field;
    }
    // Missing required fields and a forged token: nothing, back to the page.
    expect_redirect(b.post("/calendar/deadlines/new",
                           {{"title", " "}, {"due_date", "2027-03-14"}, {"deadline_type", "mix_delivery"}}),
                    "/calendar");
    // A csrf_token that differs from the session's token is not a 400 page. It redirects back to
    // the calendar, like the blank title above.
    expect_redirect(b.post("/calendar/deadlines/new", {{"title", "Mix"},
                                                       {"due_date", "2027-03-14"},
                                                       {"deadline_type", "mix_delivery"},
                                                       {"csrf_token", "forged"}}),
                    "/calendar");
    // None of the eight refused posts stored a deadline.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM deadlines"), before);

    // Bad filter values on a GET are refused with 400, not ignored.
    EXPECT_EQ(b.get("/calendar?deadline_type=party")->status, 400);
    EXPECT_EQ(b.get("/calendar?project_id=nope")->status, 400);
    // A malformed id is 404, while a well-formed id that names no deadline redirects back to the
    // calendar.
    EXPECT_EQ(b.post("/calendar/deadlines/nope/complete")->status, 404);
    expect_redirect(b.post("/calendar/deadlines/00000000-0000-0000-0000-000000000000/complete"), "/calendar");
    // A client that never signed in is sent to the login page, with the download path kept in
    // `next`.
    Client guest(server);
    expect_redirect(guest.get("/calendar/export.ics"), "/login?next=/calendar/export.ics");
}

}  // namespace
