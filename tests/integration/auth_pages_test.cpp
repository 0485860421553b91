// First-run setup, login, logout and the frame's answers, over HTTP against the real server.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/client.hpp"
#include "support/db.hpp"

using namespace testsupport;

namespace {

const std::string PASSWORD = ADMIN_PASSWORD;

int64_t scalar(const Server& server, const std::string& sql) { return DbFile(server.db_path()).count(sql); }

int64_t audit_count(const Server& server, const std::string& event_type) {
    return scalar(server, "SELECT COUNT(*) FROM audit_events WHERE event_type = '" + event_type + "'");
}

}  // namespace

TEST(Frame, AnswersBeforeSetupCsrfCookieErrorsAndHostCheck) {
    Server server;
    Client b(server);

    // The first request draws the token, sets it with the cookie attributes, and the page's form
    // carries the very same token.
    auto first = b.get("/setup");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    std::string cookie = set_cookie_for(first, "corvalane_csrf");
    ASSERT_FALSE(cookie.empty());
    for (const char* attr : {"HttpOnly", "Max-Age=604800", "Path=/", "SameSite=lax"})
        EXPECT_TRUE(contains(cookie, attr)) << cookie;
    EXPECT_EQ(b.cookies["corvalane_csrf"].size(), 32u);
    EXPECT_TRUE(contains(first->body, "name=\"csrf_token\" value=\"" + b.cookies["corvalane_csrf"] + "\""));
    // A browser that has the cookie is never given a new one.
    auto second = b.get("/login");
    EXPECT_EQ(set_cookie_for(second, "corvalane_csrf"), "");

    // Before setup every protected page and the login page lead to setup.
    for (const char* path : {"/", "/more", "/settings/lan", "/projects/x", "/login"})
        expect_redirect(b.get(path), "/setup");

    // Unknown paths: an error page for browsers (with the way back), JSON for everything else.
    auto page = b.get("/projects/a/b/c/d/e", {{"Accept", "text/html,application/xhtml+xml"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
    EXPECT_TRUE(contains(page->get_header_value("Content-Type"), "text/html"));
    EXPECT_TRUE(contains(page->body, "href=\"/projects\""));
    auto other = b.get("/nowhere", {{"Accept", "text/html"}});
    EXPECT_EQ(other->status, 404);
    EXPECT_TRUE(contains(other->body, "href=\"/\">Go back"));
    auto api = b.get("/nowhere");
    EXPECT_EQ(api->status, 404);
    EXPECT_EQ(nlohmann::json::parse(api->body), nlohmann::json({{"detail", "Not Found"}}));
    auto wrong_method = server.client().Delete("/login");
    EXPECT_EQ(wrong_method->status, 405);

    // Only this machine's own names are accepted as Host.
    auto evil = b.get("/healthz", {{"Host", "evil.example"}});
    ASSERT_TRUE(evil);
    EXPECT_EQ(evil->status, 400);
    auto local = b.get("/healthz", {{"Host", "localhost:" + std::to_string(server.port)}});
    EXPECT_EQ(local->status, 200);
    EXPECT_EQ(nlohmann::json::parse(local->body), nlohmann::json({{"app", "Corvalane"}, {"version", "0.2.1"}}));
}

TEST(SetupPage, ValidatesInOrderThenCreatesTheAdminOnce) {
    Server server;
    Client b(server);
    b.get("/setup");

    // A missing token: only the session message, and the submitted name comes back (never a password).
    auto expired = b.post(
        "/setup", {{"csrf_token", ""}, {"username", "mira"}, {"password", PASSWORD}, {"password_confirm", PASSWORD}});
    EXPECT_EQ(expired->status, 400);
    EXPECT_TRUE(contains(expired->body, "Your session expired. Please try again."));
    EXPECT_FALSE(contains(expired->body, "Username must be"));
    EXPECT_TRUE(contains(expired->body, "value=\"mira\""));
    EXPECT_FALSE(contains(expired->body, PASSWORD));

    struct Case {
        std::string username, password, confirm;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"  ab  ", "long enough 1", "long enough 1", {"Username must be at least 3 characters."}},
        {"mira", "ninechars", "ninechars!", {"Password must be at least 10 characters.", "Passwords do not match."}},
        {"",
         "",
         "x",
         {"Username must be at least 3 characters.", "Password must be at least 10 characters.",
          "Passwords do not match."}},
        {"mira", "long enough 1", "long enough 1 ", {"Passwords do not match."}},
    };
    for (const auto& c : cases) {
        auto res =
            b.post("/setup", {{"username", c.username}, {"password", c.password}, {"password_confirm", c.confirm}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << c.username;
        size_t last = 0;
        for (const auto& m : c.messages) {
            size_t at = res->body.find("<li>" + m + "</li>");
            ASSERT_NE(at, std::string::npos) << m;
            EXPECT_GT(at, last) << "order of " << m;
            last = at;
        }
        size_t shown = 0;
        for (size_t p = res->body.find("<li>"); p != std::string::npos; p = res->body.find("<li>", p + 1)) ++shown;
        EXPECT_EQ(shown, c.messages.size()) << c.username;
    }
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM users"), 0);

    // A valid form: trimmed username, the login cookie, and off to the dashboard.
    auto ok = b.post("/setup", {{"display_name", "  Mira Vale "},
                                {"username", " mira "},
                                {"password", PASSWORD},
                                {"password_confirm", PASSWORD}});
    expect_redirect(ok, "/");
    std::string session = set_cookie_for(ok, "corvalane_session");
    for (const char* attr : {"HttpOnly", "Max-Age=43200", "Path=/", "SameSite=lax"})
        EXPECT_TRUE(contains(session, attr)) << session;
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM users WHERE username = 'mira' AND display_name = 'Mira Vale'"), 1);
    EXPECT_EQ(audit_count(server, "auth.first_run_setup"), 1);

    auto home = b.get("/");
    ASSERT_EQ(home->status, 200);
    EXPECT_TRUE(contains(home->body, "Welcome, Mira Vale"));
    for (const char* href : {"/projects", "/artists", "/settings/lan"})
        EXPECT_TRUE(contains(home->body, "href=\"" + std::string(href) + "\"")) << href;
    auto more = b.get("/more");
    ASSERT_EQ(more->status, 200);
    for (const char* href : {"/releases", "/scanner", "/marketing", "/calendar", "/delivery", "/analytics", "/backup",
                             "/settings", "/settings/lan", "/search"})
        EXPECT_TRUE(contains(more->body, "<a class=\"list-item\" href=\"" + std::string(href) + "\"")) << href;

    // After setup: "/setup" leads home, a second setup changes nothing even without a token.
    expect_redirect(b.get("/setup"), "/");
    expect_redirect(
        b.post("/setup",
               {{"csrf_token", ""}, {"username", "eve"}, {"password", PASSWORD}, {"password_confirm", PASSWORD}}),
        "/");
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM users"), 1);
    // A signed-in user may still open the login form.
    EXPECT_EQ(b.get("/login")->status, 200);

    // Without cookies a protected page sends to login with the path, not the query.
    Client stranger(server);
    expect_redirect(stranger.get("/settings/lan?tab=1"), "/login?next=/settings/lan");
    expect_redirect(stranger.get("/projects/x?tab=1"), "/login?next=/projects/x");
    expect_redirect(stranger.get("/"), "/login?next=/");
}

TEST(SetupPage, UserWithoutFinishedSetupGetsAClearMessage) {
    Server server;
    Client b(server);
    b.set_up_admin("mira", "Mira Vale");
    // A database that holds a user but lacks the first-run mark.
    {
        SQLite::Database db(server.db_path().string(), SQLite::OPEN_READWRITE);
        db.exec("PRAGMA busy_timeout = 5000");
        db.exec("DELETE FROM app_settings WHERE key = 'first_run_complete'");
    }
    Client other(server);
    EXPECT_EQ(other.get("/setup")->status, 200);
    auto res = other.post("/setup", {{"username", "eve"}, {"password", PASSWORD}, {"password_confirm", PASSWORD}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(contains(res->body, "An administrator account already exists."));
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM users"), 1);
}

TEST(LoginPage, CleansNextLogsOutAndLocksAfterFiveFailures) {
    Server server;
    Client admin(server);
    admin.set_up_admin("mira", "Mira Vale");
    Client b(server);

    auto form = b.get("/login?next=/projects/abc%3Ftab%3Drights");
    ASSERT_EQ(form->status, 200);
    EXPECT_TRUE(contains(form->body, "name=\"next\" value=\"/projects/abc?tab=rights\""));

    // The return path is cleaned before anything else, so even a refused post shows the result.
    const std::vector<std::pair<std::string, std::string>> next_cases = {
        {"//elsewhere", "/"},
        {"http://x", "/"},
        {"https://evil.example/", "/"},
        {"/a\\b", "/"},
        {"/a\nb", "/"},
        {"/a\tb", "/"},
        {"/a\x7f", "/"},
        {"", "/"},
        {"projects", "/"},
        {"/projects/abc?tab=rights", "/projects/abc?tab=rights"},
    };
    for (const auto& [next, cleaned] : next_cases) {
        auto res =
            b.post("/login", {{"csrf_token", "wrong"}, {"username", "mira"}, {"password", PASSWORD}, {"next", next}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << next;
        EXPECT_TRUE(contains(res->body, "Your session expired. Please try again.")) << next;
        EXPECT_TRUE(contains(res->body, "name=\"next\" value=\"" + cleaned + "\"")) << next;
    }
    EXPECT_EQ(audit_count(server, "auth.login_success") + audit_count(server, "auth.login_failed"), 0);

    // Successful logins go to the cleaned path with a fresh login cookie.
    Client away(server);
    away.get("/login");
    expect_redirect(away.post("/login", {{"username", "mira"}, {"password", PASSWORD}, {"next", "//elsewhere"}}), "/");
    auto kept =
        b.post("/login", {{"username", " mira "}, {"password", PASSWORD}, {"next", "/projects/abc?tab=rights"}});
    expect_redirect(kept, "/projects/abc?tab=rights");
    EXPECT_TRUE(contains(set_cookie_for(kept, "corvalane_session"), "Max-Age=43200"));
    EXPECT_EQ(b.get("/")->status, 200);

    // Logging out without any cookie audits nothing; a forged logout post changes nothing.
    expect_redirect(Client(server).get("/logout"), "/login");
    EXPECT_EQ(audit_count(server, "auth.logout"), 0);
    expect_redirect(b.post("/logout", {{"csrf_token", "forged"}}), "/");
    EXPECT_EQ(b.get("/")->status, 200);
    EXPECT_EQ(audit_count(server, "auth.logout"), 0);

    // The layout's logout post ends every login of the user, in every browser.
    std::string old_cookie = b.cookies["corvalane_session"];
    auto out = b.post("/logout");
    expect_redirect(out, "/login");
    EXPECT_TRUE(contains(set_cookie_for(out, "corvalane_session"), "Max-Age=0"));
    EXPECT_EQ(audit_count(server, "auth.logout"), 1);
    expect_redirect(b.get("/"), "/login?next=/");
    expect_redirect(away.get("/more"), "/login?next=/more");
    b.cookies["corvalane_session"] = old_cookie;
    expect_redirect(b.get("/"), "/login?next=/");
    expect_redirect(b.get("/logout"), "/login");
    EXPECT_EQ(audit_count(server, "auth.logout"), 1);

    // Five wrong passwords lock the account: the sixth attempt is refused even when right, and
    // the failure count was committed with each refused answer.
    for (int i = 0; i < 5; ++i) {
        auto res = b.post("/login", {{"username", "mira"}, {"password", "wrong password"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_TRUE(contains(res->body, "Invalid username or password."));
    }
    EXPECT_EQ(scalar(server, "SELECT failed_login_count FROM users"), 5);
    auto locked = b.post("/login", {{"username", "mira"}, {"password", PASSWORD}});
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 429);
    EXPECT_TRUE(contains(locked->body, "Too many failed attempts. Please wait a minute and try again."));
    EXPECT_EQ(set_cookie_for(locked, "corvalane_session"), "");
    EXPECT_EQ(audit_count(server, "auth.login_blocked"), 1);
    auto unknown = b.post("/login", {{"username", "nobody"}, {"password", PASSWORD}});
    EXPECT_EQ(unknown->status, 400);
    EXPECT_TRUE(contains(unknown->body, "Invalid username or password."));
}

TEST(LoginPage, MultipartFormsAreReadLikeUrlEncodedOnes) {
    Server server;
    Client admin(server);
    admin.get("/setup");
    auto setup = admin.post_multipart(
        "/setup",
        {{"username", "mira", "", ""}, {"password", PASSWORD, "", ""}, {"password_confirm", PASSWORD, "", ""}});
    expect_redirect(setup, "/");
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM users WHERE username = 'mira'"), 1);
    EXPECT_EQ(admin.get("/")->status, 200);

    // The token is checked in a multipart form too.
    Client b(server);
    b.get("/login");
    auto forged = b.post_multipart(
        "/login", {{"csrf_token", "forged", "", ""}, {"username", "mira", "", ""}, {"password", PASSWORD, "", ""}});
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 400);
    EXPECT_TRUE(contains(forged->body, "Your session expired. Please try again."));
    EXPECT_FALSE(b.cookies.count("corvalane_session"));
    auto login = b.post_multipart("/login", {{"username", "mira", "", ""}, {"password", PASSWORD, "", ""}});
    expect_redirect(login, "/");
    EXPECT_EQ(b.get("/more")->status, 200);

    // And the same user signs in through the URL-encoded login form.
    Client other(server);
    other.log_in("mira");
    EXPECT_EQ(other.get("/")->status, 200);
}
