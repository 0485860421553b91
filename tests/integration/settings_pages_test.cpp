// The settings page over real HTTP: the colour scheme this browser chose, kept in a cookie and
// shown on every page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"

using namespace testsupport;

namespace {

// Setting the theme is tested through the cookie jar the client keeps and through the markup of
// later pages.
TEST(SettingsPages, TheColourSchemeIsRememberedByTheBrowser) {
    Server server;
    AdminClient b(server);
    // With no choice made, "system" is the checked radio and the html tag carries no data-theme
    // attribute.
    EXPECT_TRUE(contains(b.page("/settings"), "<input type=\"radio\" name=\"theme\" value=\"system\" checked>"));
    EXPECT_TRUE(contains(b.page("/"), "<html lang=\"en\">"));

    struct Case {
        std::string theme;
        std::string html;    // the opening tag of every page afterwards
        std::string cookie;  // the cookie the browser keeps ("" none)
    };
    const std::vector<Case> cases = {
        {"dark", "<html lang=\"en\" data-theme=\"dark\">", "dark"},
        {"light", "<html lang=\"en\" data-theme=\"light\">", "light"},
        {"system", "<html lang=\"en\">", ""},
    };
    for (const auto& c : cases) {
        expect_redirect(b.post("/settings/appearance", {{"theme", c.theme}}), "/settings");
        // count comes first because operator[] would insert an empty entry. The client's keep()
        // erases a cookie set with Max-Age=0 or an empty value, so "system" is expected to leave
        // no cookie at all.
        EXPECT_EQ(b.cookies.count("corvalane_theme") ? b.cookies["corvalane_theme"] : "", c.cookie) << c.theme;
        const std::string page = b.page("/settings");
        EXPECT_TRUE(contains(page, c.html)) << c.theme;
        EXPECT_TRUE(contains(page, "value=\"" + c.theme + "\" checked>")) << c.theme;
        // The theme must reach pages other than the settings page, so it is checked on /projects
        // as well.
        EXPECT_TRUE(contains(b.page("/projects"), c.html)) << c.theme;
    }

    // An unknown scheme, a missing one, or a cookie of someone's own making change nothing.
    b.post("/settings/appearance", {{"theme", "dark"}});
    // These are an unknown name, an empty value and a value with a quote that would close the
    // attribute. After the "dark" post above, each must be refused with the form error and leave
    // the cookie as "dark".
    for (const std::string theme : {"purple", "", "dark\" onload=\"x"}) {
        auto res = b.post("/settings/appearance", {{"theme", theme}});
        EXPECT_EQ(res->status, 400) << theme;
        EXPECT_TRUE(contains(res->body, "Choose one of the colour schemes: system, light or dark.")) << theme;
        EXPECT_TRUE(contains(res->body, "aria-describedby=\"theme-error\"")) << theme;
        EXPECT_EQ(b.cookies["corvalane_theme"], "dark") << theme;
    }
    // A wrong token still answers with the redirect, so the only sign of refusal is the unchanged
    // cookie.
    auto res = b.post("/settings/appearance", {{"theme", "light"}, {"csrf_token", "forged"}});
    expect_redirect(res, "/settings");
    EXPECT_EQ(b.cookies["corvalane_theme"], "dark");
    // A cookie value that is not a known scheme is ignored, and the page falls back to the plain
    // tag.
    b.cookies["corvalane_theme"] = "\"><script>";
    EXPECT_TRUE(contains(b.page("/settings"), "<html lang=\"en\">"));

    // Signed out, the page and the form lead to the login page.
    Client guest(server);
    // The guest never signed in, so the redirect carries the page it asked for in next.
    EXPECT_EQ(guest.get("/settings")->get_header_value("Location"), "/login?next=/settings");
}

TEST(SettingsPages, VisibleProjectStatesAndTheInstallation) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    std::string page = b.page("/settings");
    EXPECT_TRUE(contains(page, "0.2.1"));
    // The page shows the data folder of this server instance.
    EXPECT_TRUE(contains(page, server.data.path.string()));
    EXPECT_TRUE(contains(page, "value=\"IDEA\" checked>"));

    // The chosen states in the order posted.
    expect_redirect(b.post("/settings/project-states", {{"states", "MIX"}, {"states", "MASTER"}}), "/settings");
    // The value is stored as a JSON array and keeps the order of the posted fields.
    EXPECT_EQ(db.text("SELECT value FROM app_settings WHERE key = 'visible_project_states'"), "[\"MIX\", \"MASTER\"]");
    page = b.page("/settings");
    EXPECT_TRUE(contains(page, "value=\"MIX\" checked>"));
    EXPECT_TRUE(contains(page, "value=\"IDEA\">"));
    expect_redirect(b.post("/settings/project-states", {{"states", "MIX"}}), "/settings");
    EXPECT_EQ(db.text("SELECT value FROM app_settings WHERE key = 'visible_project_states'"), "[\"MIX\"]");
    // A forged token must leave the stored list as it was.
    b.post("/settings/project-states", {{"states", "MASTER"}, {"csrf_token", "forged"}});
    EXPECT_EQ(db.text("SELECT value FROM app_settings WHERE key = 'visible_project_states'"), "[\"MIX\"]");
    // A post with no states field does not store an empty list; it stores one of twelve entries.
    b.post("/settings/project-states");
    EXPECT_EQ(db.count("SELECT json_array_length(value) FROM app_settings WHERE key = 'visible_project_states'"), 12);
}

TEST(SettingsPages, TheInstallationNamesTheConfiguredFfmpeg) {
    // Configured paths are used as they stand, whatever the search path holds.
    Server server(std::map<std::string, std::string>{{"CORVALANE_FFMPEG_PATH", "/bin/true"}, {"CORVALANE_FFPROBE_PATH", "/bin/false"}});
    AdminClient b(server);
    const std::string page = b.page("/settings");
    EXPECT_TRUE(contains(page, "Found: <span class=\"mono break\">/bin/true</span>")) << page;
    EXPECT_TRUE(contains(page, "/bin/false"));
}

TEST(SettingsPages, QuitStopsTheServerOnlyWithItsToken) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    // A forged token only redirects. The server must keep answering and must not log a shutdown
    // request.
    expect_redirect(b.post("/settings/quit", {{"csrf_token", "forged"}}), "/settings");
    EXPECT_EQ(b.get("/healthz")->status, 200);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM audit_events WHERE event_type = 'app.shutdown_requested'"), 0);

    auto res = b.post("/settings/quit");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(contains(res->body, "Corvalane has stopped"));
    // Child::wait returns the exit code, so 0 means the server ended normally within 15 seconds
    // and was not killed.
    EXPECT_EQ(server.child->wait(std::chrono::seconds(15)), 0);
    // "producer" is the default username that AdminClient's setup signs in with.
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'app.shutdown_requested'"),
              "'producer' shut Corvalane down from the Settings page.");
}

}  // namespace
