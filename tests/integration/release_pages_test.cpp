// The release pages over real HTTP against the real binary: creation and its checklist, the
// release details form, waivers and re-evaluation, and bad input, with what they store checked
// in the database file itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"

using namespace testsupport;

namespace {

// Keeps the text after the last '/' and drops every hyphen, so a Location such as
// "/releases/ab-cd" gives "abcd". If there is no '/', rfind returns npos, and npos + 1 wraps to 0,
// so the whole string is used.
std::string hex_id(const std::string& location) {
    std::string hex;
    for (char c : location.substr(location.rfind('/') + 1))
        if (c != '-') hex += c;
    return hex;
}

// Counts overlapping matches, because each search restarts one character after the last hit: "aa"
// occurs twice in "aaa". An empty needle matches at every position, giving haystack.size() + 1.
size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// Members are built in declaration order, and each needs the ones above it. The client and the
// database file need the server, and the project is created through the client, so reordering
// these fields breaks the fixture.
struct ReleasePages : ::testing::Test {
    Server server;
    AdminClient b{server};
    DbFile db{server.db_path()};
    std::string project_url = new_project(b, {{"working_title", "Night Drive"}});

    // Posts the new-release form for the fixture's project and returns the redirect target, which
    // the tests use as the release page URL. substr(10) cuts off the ten characters of
    // "/projects/", leaving the project id.
    std::string create(const std::string& type = "streaming_single") {
        auto res = b.post("/releases/new",
                          {{"project_id", project_url.substr(10)}, {"title", "Night Drive"}, {"release_type", type}});
        EXPECT_EQ(res->status, 303);
        return res->get_header_value("Location");
    }
};

TEST_F(ReleasePages, ANewReleaseShowsItsThirtyResultsInFourGroups) {
    EXPECT_TRUE(contains(b.page("/releases"), "No releases yet"));
    const std::string project_id = project_url.substr(10);
    // Opening the form with ?project_id= must preselect that project in the list.
    EXPECT_TRUE(contains(b.page("/releases/new?project_id=" + project_id), "value=\"" + project_id + "\" selected"));

    const std::string url = create();
    // rfind with start 0 can only match at position 0, so this is a starts-with check on
    // "/releases/".
    ASSERT_EQ(url.rfind("/releases/", 0), 0u);
    const std::string page = b.page(url);
    EXPECT_TRUE(contains(page, "Readiness: Blocking"));
    // Each checklist result renders one body, so 30 bodies means 30 results.
    EXPECT_EQ(count_of(page, "class=\"checklist-body\""), 30u);
    // Each group heading must appear after the previous one, which fixes the order audio,
    // metadata, rights, marketing. Starting from 0 also requires the first heading not to sit at
    // the very start of the page.
    size_t last = 0;
    for (const char* group : {"id=\"checklist-audio\"", "id=\"checklist-metadata\"", "id=\"checklist-rights\"",
                              "id=\"checklist-marketing\""}) {
        const size_t at = page.find(group);
        ASSERT_NE(at, std::string::npos) << group;
        EXPECT_GT(at, last) << group;
        last = at;
    }
    // Apostrophes come back HTML-escaped as &apos;. A fresh release has no final title yet.
    EXPECT_TRUE(contains(page, "Final title: &apos;not set&apos;."));
    EXPECT_EQ(db.text("SELECT readiness_status FROM releases"), "blocking");
    EXPECT_TRUE(contains(b.page("/releases"), "Night Drive"));
}

TEST_F(ReleasePages, WaiversMakeItReadyAndEvaluationBringsThemBack) {
    const std::string url = create();
    const std::string release_id = hex_id(url);
    const std::vector<std::string> open =
        db.column("SELECT id FROM checklist_results WHERE status IN ('BLOCKING', 'WARNING') ORDER BY rowid");
    // Of the 30 results, 22 start out open as blocking or warning, and only these are waived.
    ASSERT_EQ(open.size(), 22u);
    for (size_t i = 0; i < open.size(); ++i) {
        // The first waiver is sent with an empty reason. The audit check below expects its summary
        // to read "Waived by producer."
        auto res = b.post("/checklist-results/" + open[i] + "/waive", {{"reason", i == 0 ? "" : "Label handles it"}});
        EXPECT_EQ(res->status, 303);
        // Each waiver leads back to the checklist anchor of the release page.
        EXPECT_EQ(res->get_header_value("Location"), url + "#checklist");
    }
    EXPECT_EQ(db.text("SELECT readiness_status FROM releases"), "ready");
    EXPECT_TRUE(contains(b.page(url), "Readiness: Ready"));
    EXPECT_EQ(
        db.text(
            "SELECT summary FROM audit_events WHERE event_type = 'release.checklist_waived' ORDER BY rowid LIMIT 1"),
        "Checklist result waived: Waived by producer.");
    // One audit event is written per waiver, 22 in all.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM audit_events WHERE event_type = 'release.checklist_waived'"), 22);

    // Re-evaluation drops every waiver, so the release is blocking again.
    expect_redirect(b.post(url + "/evaluate"), url);
    EXPECT_EQ(db.text("SELECT readiness_status FROM releases"), "blocking");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM checklist_results WHERE waived_by IS NOT NULL"), 0);

    // A forged token or a result that does not exist changes nothing.
    expect_redirect(b.post("/checklist-results/" + open[0] + "/waive", {{"csrf_token", "forged"}}), "/releases");
    // A well-formed id that names no result is sent back to /releases, just like the forged token,
    // and neither stores a waiver.
    expect_redirect(b.post("/checklist-results/00000000-0000-0000-0000-000000000000/waive"), "/releases");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM checklist_results WHERE waived_by IS NOT NULL"), 0);
}

TEST_F(ReleasePages, TheDetailsFormChecksEachValueAndStoresItNormalised) {
    const std::string url = create();
    // The lowercase, hyphenated ISRC and the lowercase explicit status check normalisation.
    auto res = b.post(url + "/details", {{"release_date", "2027-03-14"},
                                         {"distributor", "Ditto"},
                                         {"isrc", "gb-abc-25-00012"},
                                         {"upc", "036000291452"},
                                         {"description", "A night drive."},
                                         {"explicit_status", "clean"}});
    expect_redirect(res, url);
    // "gb-abc-25-00012" is stored as "GBABC2500012", with hyphens dropped and letters upper-cased,
    // and "clean" becomes "CLEAN". The date, distributor and UPC are kept as sent.
    EXPECT_EQ(
        db.text("SELECT release_date || '|' || distributor || '|' || isrc || '|' || upc || '|' || explicit_status "
                "FROM releases"),
        "2027-03-14|Ditto|GBABC2500012|036000291452|CLEAN");
    // A single release.updated event names all six changed fields, in this order.
    EXPECT_EQ(
        db.text("SELECT summary FROM audit_events WHERE event_type = 'release.updated'"),
        "Release 'Night Drive' updated fields: release_date, distributor, isrc, upc, description, explicit_status.");
    const std::string page = b.page(url);
    // The checklist is rebuilt from the new values, and its passed results quote what was stored.
    for (const char* passed : {"Release date set.", "Distributor: &apos;Ditto&apos;.", "ISRC: &apos;GBABC2500012&apos;."})
        EXPECT_TRUE(contains(page, passed)) << passed;

    // Each bad value is refused under its own field, what was typed stays, nothing is stored.
    struct Case {
        std::string field, value, message;
    };
    // Each case posts one field alone. UPC check digit for 03600029145?: the odd-position digits
    // 0+6+0+2+1+5 = 14, times 3 is 42. The even-position digits 3+0+0+9+4 = 16. The total is 58,
    // so the check digit is 10 − 8 = 2. That is why ...452 passes and ...453 fails. The bad ISRC
    // is 11 characters once its hyphens go.
    const std::vector<Case> cases = {
        {"release_date", "2027-02-30", "The release date must be a real date"},
        {"release_date", "14/03/2027", "The release date must be a real date"},
        {"isrc", "GB-ABC-25-0001", "An ISRC has twelve characters"},
        {"upc", "036000291453", "the last one a check digit that must match"},
        {"upc", "12345", "A UPC has 12 digits"},
        {"explicit_status", "very", "Choose an explicit status."},
        {"distributor", std::string(201, 'd'), "at most 200 characters"},
    };
    // Taken before the refusals, so the comparison after them shows that none wrote an audit
    // event.
    const int64_t events = db.count("SELECT COUNT(*) FROM audit_events");
    for (const auto& c : cases) {
        res = b.post(url + "/details", {{c.field, c.value}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << c.field << "=" << c.value;
        EXPECT_TRUE(contains(res->body, c.message)) << c.field << "=" << c.value;
        EXPECT_TRUE(contains(res->body, "aria-describedby=\"release-")) << c.field;
        // The typed text is echoed back in the input's value. explicit_status is left out of this
        // check, as is the 201-character distributor, the only case with 50 characters or more.
        if (c.field != "explicit_status" && c.value.size() < 50) {
            EXPECT_TRUE(contains(res->body, "value=\"" + c.value + "\"")) << c.field;
        }
    }
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM audit_events"), events);
    // The values stored by the valid post above are still in place after every refusal.
    EXPECT_EQ(db.text("SELECT isrc || '|' || upc FROM releases"), "GBABC2500012|036000291452");
}

TEST_F(ReleasePages, BadIdsAndChoicesAreClearErrorsThatStoreNothing) {
    const std::string url = create();
    // Counted after create, so only the cases below are measured.
    const int64_t releases = db.count("SELECT COUNT(*) FROM releases");
    const std::string project_id = project_url.substr(10);
    struct Case {
        std::string project, type;
        int status;
        std::string message;
    };
    // An ill-formed id and a well-formed unknown one get the same message. An empty project id
    // gets no error page, but a 303 back to the blank form.
    const std::vector<Case> cases = {
        {"not-a-uuid", "streaming_single", 400, "Choose one of the projects."},
        {"00000000-0000-0000-0000-000000000000", "ep", 400, "Choose one of the projects."},
        {project_id, "mixtape", 400, "&apos;mixtape&apos; is not a release type."},
        {"", "ep", 303, ""},
    };
    for (const auto& c : cases) {
        auto res = b.post("/releases/new", {{"project_id", c.project}, {"title", "X"}, {"release_type", c.type}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.project << " " << c.type;
        if (c.status == 400) {
            // On failure, the first 200 characters of the body are printed.
            EXPECT_TRUE(contains(res->body, c.message)) << res->body.substr(0, 200);
        } else {
            EXPECT_EQ(res->get_header_value("Location"), "/releases/new");
        }
    }
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM releases"), releases);

    // An id that is not a UUID gives 404, while a well-formed unknown id redirects to the list.
    EXPECT_EQ(b.get("/releases/not-a-uuid")->status, 404);
    expect_redirect(b.get("/releases/00000000-0000-0000-0000-000000000000"), "/releases");
    EXPECT_EQ(b.post("/releases/not-a-uuid/evaluate")->status, 404);
    EXPECT_EQ(b.post("/checklist-results/not-a-uuid/waive")->status, 404);
    // With a forged token the details post still answers 303, and the count below shows no
    // distributor was stored.
    EXPECT_EQ(b.post(url + "/details", {{"csrf_token", "forged"}, {"distributor", "X"}})->status, 303);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM releases WHERE distributor IS NOT NULL"), 0);

    Client guest(server);
    // A client that never logged in is sent to login, carrying the page to return to.
    expect_redirect(guest.get("/releases"), "/login?next=/releases");
}

}  // namespace
