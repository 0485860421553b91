// LAN settings and phone pairing, over HTTP against the real server.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>

#include "support/client.hpp"
#include "support/db.hpp"

using namespace testsupport;

namespace {

int64_t scalar(const Server& server, const std::string& sql) { return DbFile(server.db_path()).count(sql); }

size_t occurrences(const std::string& body, const std::string& text) {
    size_t n = 0;
    for (size_t p = body.find(text); p != std::string::npos; p = body.find(text, p + 1)) ++n;
    return n;
}

struct Started {
    std::string device_id, code, url;
};

// Starts a pairing on the desktop and reads the one-time answer.
Started start_pairing(Client& desktop, const std::string& name, std::string* page = nullptr) {
    auto res = desktop.post("/settings/lan/start", {{"device_name", name}});
    Started s;
    if (!res || res->status != 200) {
        ADD_FAILURE() << "start answered " << (res ? res->status : -1);
        return s;
    }
    std::smatch m;
    static const std::regex code(R"(class="code-box-value">([A-Za-z0-9]+)<)");
    if (std::regex_search(res->body, m, code)) s.code = m[1];
    static const std::regex link(R"re(id="pairing-link" value="([^"]*)")re");
    if (std::regex_search(res->body, m, link)) s.url = m[1];
    static const std::regex id(R"(/lan/pair/([0-9a-f-]{36})\?code=)");
    if (std::regex_search(s.url, m, id)) s.device_id = m[1];
    if (page) *page = res->body;
    return s;
}

// Pairing tests run without a detectable private address unless they inject one.
class LanPages : public ::testing::Test {
protected:
    void SetUp() override { setenv("CORVALANE_LAN_ADDRESS_OVERRIDE", "none", 1); }
    void TearDown() override { unsetenv("CORVALANE_LAN_ADDRESS_OVERRIDE"); }
};

}  // namespace

TEST_F(LanPages, PairConfirmRecogniseAndRevokeAPhone) {
    Server server;
    Client desktop(server);
    desktop.set_up_admin("mira", "");

    auto empty = desktop.get("/settings/lan");
    ASSERT_EQ(empty->status, 200);
    EXPECT_TRUE(contains(empty->body, "LAN mode is off"));
    EXPECT_TRUE(contains(empty->body, "No phones paired yet"));
    EXPECT_TRUE(contains(empty->body, "aria-current=\"page\""));

    // A forged start creates nothing.
    expect_redirect(desktop.post("/settings/lan/start", {{"csrf_token", "forged"}}), "/settings/lan");
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM paired_devices"), 0);

    // An empty name becomes "New device"; the code, the relative link and its QR image show once.
    std::string page;
    Started p = start_pairing(desktop, "", &page);
    ASSERT_EQ(p.code.size(), 8u) << page;
    ASSERT_FALSE(p.device_id.empty()) << p.url;
    EXPECT_EQ(p.url, "/lan/pair/" + p.device_id + "?code=" + p.code);
    EXPECT_TRUE(contains(page, "Pair “New device”"));
    EXPECT_TRUE(contains(page, "<img src=\"data:image/png;base64,"));
    EXPECT_TRUE(contains(page, "data-copy=\"#pairing-link\""));
    EXPECT_TRUE(contains(page, "within 10 minutes"));
    EXPECT_TRUE(contains(page, "No local network address found") || contains(page, "LAN mode is off"));
    auto later = desktop.get("/settings/lan");
    EXPECT_TRUE(contains(later->body, "New device"));
    EXPECT_TRUE(contains(later->body, "Waiting for phone"));
    EXPECT_FALSE(contains(later->body, p.code));

    // A phone that has never visited: the link's page issues its CSRF cookie and fills the code.
    Client phone(server);
    auto pair_page = phone.get(p.url);
    ASSERT_EQ(pair_page->status, 200);
    EXPECT_FALSE(set_cookie_for(pair_page, "corvalane_csrf").empty());
    EXPECT_TRUE(contains(pair_page->body, "name=\"code\" value=\"" + p.code + "\""));
    EXPECT_TRUE(contains(pair_page->body, "action=\"/lan/pair/" + p.device_id + "/confirm\""));
    EXPECT_FALSE(contains(pair_page->body, "action=\"/logout\""));

    auto expired = phone.post("/lan/pair/" + p.device_id + "/confirm", {{"csrf_token", "forged"}, {"code", p.code}});
    EXPECT_EQ(expired->status, 400);
    EXPECT_TRUE(contains(expired->body, "Your session expired. Reload and try again."));
    EXPECT_EQ(occurrences(expired->body, "Your session expired."), 1u);

    // A code typed in lower case with spaces around it pairs the phone.
    std::string typed = p.code;
    for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto confirmed = phone.post("/lan/pair/" + p.device_id + "/confirm", {{"code", "  " + typed + " "}});
    expect_redirect(confirmed, "/");
    std::string device_cookie = set_cookie_for(confirmed, "corvalane_device");
    for (const char* attr : {"HttpOnly", "Max-Age=2592000", "Path=/", "SameSite=lax"})
        EXPECT_TRUE(contains(device_cookie, attr)) << device_cookie;
    EXPECT_FALSE(phone.cookies.count("corvalane_session"));

    // The phone is recognised through its device cookie alone.
    auto home = phone.get("/");
    ASSERT_EQ(home->status, 200);
    EXPECT_TRUE(contains(home->body, "Welcome, mira"));
    EXPECT_EQ(
        scalar(server, "SELECT COUNT(*) FROM paired_devices WHERE status = 'ACTIVE' AND last_seen_at IS NOT NULL"), 1);
    auto listed = desktop.get("/settings/lan");
    EXPECT_TRUE(contains(listed->body, ">Active</span>"));

    auto again = phone.post("/lan/pair/" + p.device_id + "/confirm", {{"code", p.code}});
    EXPECT_EQ(again->status, 400);
    EXPECT_TRUE(contains(again->body, "Pairing request not found or already completed."));

    // A forged revoke and a revoke of an unknown device change nothing.
    const std::string revoke = "/settings/lan/devices/" + p.device_id + "/revoke";
    expect_redirect(desktop.post(revoke, {{"csrf_token", "forged"}}), "/settings/lan");
    expect_redirect(desktop.post("/settings/lan/devices/00000000-0000-4000-8000-000000000000/revoke"), "/settings/lan");
    EXPECT_EQ(phone.get("/")->status, 200);
    // Revoked: the phone's next request goes to the login page.
    expect_redirect(desktop.post(revoke), "/settings/lan");
    expect_redirect(phone.get("/"), "/login?next=/");
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM audit_events WHERE event_type = 'lan.device_revoked'"), 1);

    // Ids that are not UUIDs name no page.
    EXPECT_EQ(phone.get("/lan/pair/not-a-uuid")->status, 404);
    EXPECT_EQ(phone.post("/lan/pair/not-a-uuid/confirm", {{"code", p.code}})->status, 404);
    EXPECT_EQ(desktop.post("/settings/lan/devices/not-a-uuid/revoke")->status, 404);
    // Revoke needs the signed-in desktop user.
    expect_redirect(phone.post(revoke), "/login?next=" + revoke);

    // Wrong codes are refused and audited; the sixth attempt within a minute is rate-limited.
    // Attempts so far from this address: the confirmation and the repeat (the forged post did
    // not count).
    Started q = start_pairing(desktop, "Studio phone");
    ASSERT_FALSE(q.device_id.empty());
    const std::string confirm = "/lan/pair/" + q.device_id + "/confirm";
    for (int i = 0; i < 3; ++i) {
        auto wrong = phone.post(confirm, {{"code", "WRONG000"}});
        EXPECT_EQ(wrong->status, 400);
        EXPECT_TRUE(contains(wrong->body, "Incorrect pairing code."));
    }
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM audit_events WHERE event_type = 'lan.pairing_failed'"), 3);
    auto limited = phone.post(confirm, {{"code", q.code}});
    EXPECT_EQ(limited->status, 429);
    EXPECT_TRUE(contains(limited->body, "Too many attempts. Please wait a minute."));
    EXPECT_EQ(scalar(server, "SELECT COUNT(*) FROM paired_devices WHERE status = 'PENDING'"), 1);
}

TEST_F(LanPages, LanModeLinkUsesTheDetectedAddressAndServingPort) {
    // The detected address is injected: a loopback address stands in for the private one.
    Server server(std::map<std::string, std::string>{{"CORVALANE_LAN_ADDRESS_OVERRIDE", "127.0.0.2"},
                                                     {"CORVALANE_BIND_MODE", "lan"}});
    ASSERT_EQ(server.host, "127.0.0.2");
    Client desktop(server);
    desktop.set_up_admin("mira", "");

    std::string page;
    Started p = start_pairing(desktop, "Studio phone", &page);
    ASSERT_FALSE(p.device_id.empty()) << page;
    EXPECT_EQ(p.url,
              "http://127.0.0.2:" + std::to_string(server.port) + "/lan/pair/" + p.device_id + "?code=" + p.code);
    EXPECT_TRUE(contains(page, "Pair “Studio phone”"));
    EXPECT_TRUE(contains(page, "LAN mode is on"));
    EXPECT_FALSE(contains(page, "LAN mode is off"));
    EXPECT_TRUE(contains(page, ">LAN mode</span>"));

    Client phone(server);
    EXPECT_EQ(phone.get(p.url.substr(p.url.find("/lan/pair/")))->status, 200);
    expect_redirect(phone.post("/lan/pair/" + p.device_id + "/confirm", {{"code", p.code}}), "/");
    EXPECT_EQ(phone.get("/more")->status, 200);
}
