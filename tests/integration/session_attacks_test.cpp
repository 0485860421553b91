// Attacks on the browser session, over HTTP against the real server: form posts from another
// origin, CSRF tokens planted by cookie tossing, the logout link from another site, a paired
// phone's logout and pairing, and setup from another machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Opens the database file afresh for each count, so each call sees what the server has written by
// then.
int64_t scalar(const Server& server, const std::string& sql) { return DbFile(server.db_path()).count(sql); }

class SessionAttacks : public WithoutLanAddress {};

}  // namespace

TEST_F(SessionAttacks, FormPostsFromAnotherOriginAreRefused) {
    Server server;
    AdminClient b(server);
    const std::string port = std::to_string(server.port);
    struct Case {
        std::string what;
        httplib::Headers headers;
        bool acts;
    };
    // Requests act when they carry the exact origin, a same-origin fetch, or neither header. Any
    // other port or loopback address is refused, as are "null", an Origin contradicting
    // Sec-Fetch-Site, and a same-site or cross-site fetch.
    const std::vector<Case> cases = {
        {"its own origin", {{"Origin", "http://127.0.0.1:" + port}}, true},
        {"a same-origin fetch without Origin", {{"Sec-Fetch-Site", "same-origin"}}, true},
        {"a client that is no browser", {}, true},
        {"another port of this host", {{"Origin", "http://127.0.0.1:" + std::to_string(server.port + 1)}}, false},
        {"another loopback address", {{"Origin", "http://127.0.0.2:" + port}}, false},
        {"an opaque origin", {{"Origin", "null"}}, false},
        {"another site", {{"Origin", "https://evil.example"}}, false},
        {"another site that hides its origin",
         {{"Origin", "https://evil.example"}, {"Sec-Fetch-Site", "same-origin"}},
         false},
        {"a same-site fetch without Origin", {{"Sec-Fetch-Site", "same-site"}}, false},
        {"a cross-site fetch without Origin", {{"Sec-Fetch-Site", "cross-site"}}, false},
    };
    // Only acting cases raise the expected count, and the table is checked after every post, so a
    // wrongly accepted case shows up at once.
    int64_t artists = 0;
    for (const auto& c : cases) {
        auto res = server.client().Post("/artists/new", b.headers(c.headers),
                                        httplib::Params{{"csrf_token", b.csrf()}, {"name", "Artist " + c.what}});
        ASSERT_TRUE(res) << c.what;
        if (c.acts) ++artists;
        EXPECT_EQ(res->status, c.acts ? 303 : 403) << c.what;
        EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM artists"), artists) << c.what;
    }
    // With Accept text/html, a refused post returns a page explaining the refusal.
    auto page = server.client().Post("/artists/new", b.headers({{"Origin", "null"}, {"Accept", "text/html"}}),
                                     httplib::Params{{"csrf_token", b.csrf()}, {"name", "x"}});
    EXPECT_NE(page->body.find("This form was sent from another site, so it was refused."), std::string::npos);
}

TEST_F(SessionAttacks, APlantedCsrfTokenIsWorthless) {
    Server server;
    Client b(server);
    b.get("/setup");
    const std::string before_sign_in = b.csrf();
    // Sign-in binds the token to the new login session and reissues the cookie with it.
    b.set_up_admin();
    // Sign-in must replace the pre-login token with a new 32-character one.
    ASSERT_NE(b.csrf(), before_sign_in);
    EXPECT_EQ(b.csrf().size(), 32u);
    Client other(server);
    other.get("/login");
    const std::string other_browser = other.csrf();
    // A login from a second browser also reissues that browser's cookie.
    auto login = other.post("/login", {{"username", "producer"}, {"password", ADMIN_PASSWORD}});
    std::string reissued = set_cookie_for(login, "corvalane_csrf");
    // Max-Age=604800 is 7 days (7 × 24 × 3600 seconds).
    for (const char* attr : {"HttpOnly", "Max-Age=604800", "Path=/", "SameSite=lax"})
        EXPECT_TRUE(contains(reissued, attr)) << reissued;
    EXPECT_NE(other.csrf(), other_browser);

    // Cookie tossing: the planted cookie (set for a narrower path) is sent first, the browser's
    // own after it, and the forged form carries the planted value.
    const std::string session = "corvalane_session=" + b.cookies["corvalane_session"];
    struct Case {
        std::string what;
        std::string planted;
    };
    const std::vector<Case> planted = {
        {"the browser's own token from before sign-in", before_sign_in},
        {"a token of the attacker's choosing", "planted-token-0123456789abcdefgh"},
        {"a token drawn for another browser", other_browser},
        {"another session's bound token", other.csrf()},
    };
    for (const auto& c : planted) {
        // The same cookie name is sent twice: the planted value first, b's real token second.
        const std::string cookies = "corvalane_csrf=" + c.planted + "; corvalane_csrf=" + b.csrf() + "; " + session;
        auto res = server.client().Post("/artists/new", {{"Cookie", cookies}},
                                        httplib::Params{{"csrf_token", c.planted}, {"name", "Forged"}});
        ASSERT_TRUE(res) << c.what;
        // Each forged post is turned back to /artists, and the table stays empty.
        expect_redirect(res, "/artists");
        EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM artists"), 0) << c.what;
    }
    // The planted cookie does not lock the browser out of its own forms.
    const std::string tossed =
        "corvalane_csrf=planted-token-0123456789abcdefgh; corvalane_csrf=" + b.csrf() + "; " + session;
    auto own = server.client().Post("/artists/new", {{"Cookie", tossed}},
                                    httplib::Params{{"csrf_token", b.csrf()}, {"name", "Mira"}});
    expect_redirect(own, "/artists");
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM artists"), 1);
    // A browser whose cookie lost the bound value gets it back on its next page.
    b.cookies["corvalane_csrf"] = "planted-token-0123456789abcdefgh";
    auto page = b.get("/artists");
    EXPECT_FALSE(set_cookie_for(page, "corvalane_csrf").empty());
    // The reply sets the cookie again, and the form holds the token b now has.
    EXPECT_NE(page->body.find("value=\"" + b.csrf() + "\""), std::string::npos);
    expect_redirect(b.post("/artists/new", {{"name", "Nox"}}), "/artists");
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM artists"), 2);
}

TEST_F(SessionAttacks, TheLogoutLinkRefusesOtherSites) {
    Server server;
    Client admin(server);
    admin.set_up_admin();
    struct Case {
        std::string site;
        bool logs_out;
    };
    // Only cross-site is refused. The empty entry sends no Sec-Fetch-Site header at all.
    const std::vector<Case> cases = {
        {"cross-site", false}, {"same-origin", true}, {"same-site", true}, {"none", true}, {"", true}};
    for (const auto& c : cases) {
        // A fresh client per case, logged in on its own, so one case's logout cannot affect the
        // next.
        Client b(server);
        b.log_in();
        httplib::Headers h;
        if (!c.site.empty()) h.emplace("Sec-Fetch-Site", c.site);
        auto res = b.get("/logout", h);
        ASSERT_TRUE(res) << c.site;
        if (c.logs_out) {
            expect_redirect(res, "/login");
            // Once logged out, the home page sends the client to login.
            expect_redirect(b.get("/"), "/login?next=/");
        } else {
            EXPECT_EQ(res->status, 403) << c.site;
            // After the refusal the client is still logged in.
            EXPECT_EQ(b.get("/")->status, 200) << c.site;
        }
    }
}

TEST_F(SessionAttacks, APairedPhoneLogsOutOnlyItself) {
    Server server;
    AdminClient desktop(server);
    // A new phone is paired for each method, so both logout routes are tried on an active device.
    for (const std::string method : {"POST", "GET"}) {
        Client phone = pair_phone(desktop, "Phone " + method);
        const std::string device_cookie = phone.cookies["corvalane_device"];
        ASSERT_EQ(phone.get("/")->status, 200);
        auto out = method == "POST" ? phone.post("/logout") : phone.get("/logout");
        expect_redirect(out, "/login");
        // The reply clears corvalane_device with Max-Age=0, and the client drops it from its jar.
        EXPECT_TRUE(contains(set_cookie_for(out, "corvalane_device"), "Max-Age=0")) << method;
        EXPECT_FALSE(phone.cookies.count("corvalane_device")) << method;
        // The phone's device is revoked: its old cookie is worth nothing.
        phone.cookies["corvalane_device"] = device_cookie;
        expect_redirect(phone.get("/"), "/login?next=/");
        EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM paired_devices WHERE device_name = 'Phone " + method +
                                     "' AND status = 'REVOKED'"),
                  1);
        // The desktop's login is untouched.
        EXPECT_EQ(desktop.get("/")->status, 200) << method;
    }
    // Phone logouts write no auth.logout event.
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM audit_events WHERE event_type = 'auth.logout'"), 0);
}

TEST_F(SessionAttacks, APairedPhoneCannotPairFurtherDevices) {
    Server server;
    AdminClient desktop(server);
    Client phone = pair_phone(desktop, "Studio phone");
    const std::string phone_id = DbFile(server.db_path()).text("SELECT id FROM paired_devices");
    // The raw id from the database is hyphenated to fit the revoke URL.
    const std::string revoke = "/settings/lan/devices/" + hyphenated(phone_id) + "/revoke";
    struct Case {
        std::string what;
        std::function<httplib::Result()> call;
        std::string next;
    };
    // Each request is wrapped in a lambda so it runs inside the loop. Each is sent to login with
    // next set to the path the phone asked for.
    const std::vector<Case> cases = {
        {"the LAN page", [&] { return phone.get("/settings/lan"); }, "/settings/lan"},
        {"starting a pairing",
         [&] {
             return phone.post("/settings/lan/start", {{"device_name", "Second phone"}});
         },
         "/settings/lan/start"},
        {"revoking a device", [&] { return phone.post(revoke); }, revoke},
    };
    for (const auto& c : cases) expect_redirect(c.call(), "/login?next=" + c.next);
    // No device was added, and the phone is still active.
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM paired_devices"), 1);
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM paired_devices WHERE status = 'ACTIVE'"), 1);
    // The phone still reads its pages; the desktop still manages devices.
    EXPECT_EQ(phone.get("/projects")->status, 200);
    EXPECT_EQ(desktop.get("/settings/lan")->status, 200);
    // Signing in with the password on the phone opens the LAN page there too.
    phone.log_in();
    EXPECT_EQ(phone.get("/settings/lan")->status, 200);
}

TEST_F(SessionAttacks, SetupAnswersOnlyThisComputer) {
    // LAN mode on an injected address; 127.0.0.3 stands in for another machine on the network.
    Server server(std::map<std::string, std::string>{{"CORVALANE_LAN_ADDRESS_OVERRIDE", "127.0.0.2"},
                                                     {"CORVALANE_BIND_MODE", "lan"}});
    // The cookie carries the same token as the form, so the CSRF check passes and only the source
    // address decides.
    const std::string form =
        "csrf_token=tok3n-tok3n-tok3n-tok3n-tok3n-tok&username=eve&password=correct+horse+battery&password_confirm="
        "correct+horse+battery";
    for (const std::string method : {"GET", "POST"}) {
        RawConnection away(server.host, server.port, "127.0.0.3");
        ASSERT_TRUE(away.connected());
        away.send(method == "GET" ? raw_request("GET", "/setup")
                                  : raw_request("POST", "/setup",
                                                {"Cookie: corvalane_csrf=tok3n-tok3n-tok3n-tok3n-tok3n-tok",
                                                 "Content-Type: application/x-www-form-urlencoded",
                                                 "Content-Length: " + std::to_string(form.size())},
                                                form));
        auto res = away.read_response(5s);
        EXPECT_EQ(res.status, 403) << method;
        EXPECT_NE(res.body.find("can only be set up on the computer it runs on"), std::string::npos) << res.body;
    }
    // Neither request created a user.
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM users"), 0);
    // The computer itself: from the loopback address, and from the address it serves on.
    RawConnection same_machine(server.host, server.port, server.host);
    same_machine.send(raw_request("GET", "/setup"));
    EXPECT_EQ(same_machine.read_response(5s).status, 200);
    Client here(server);
    here.set_up_admin();
    // Setup from this computer creates exactly one user.
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM users"), 1);
}
