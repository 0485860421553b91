#pragma once
// An HTTP client for the server under test that behaves like a browser: it keeps the cookies the
// server sets and sends them back, posts forms with its CSRF token, and never follows redirects.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/server.hpp"

namespace testsupport {

inline const std::string ADMIN_PASSWORD = "correct horse battery";

inline bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The whole Set-Cookie header of the response for the cookie, or "".
inline std::string set_cookie_for(const httplib::Result& res, const std::string& name) {
    auto range = res->headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.rfind(name + "=", 0) == 0) return it->second;
    return "";
}

inline void expect_redirect(const httplib::Result& res, const std::string& location) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(res->get_header_value("Location"), location);
}

class Client {
public:
    explicit Client(const Server& server) : server_(server) {}

    // Cookie name to value, as the server last set them.
    std::map<std::string, std::string> cookies;

    // The CSRF token: the value of the CSRF cookie ("" before the first visit).
    std::string csrf() const {
        auto it = cookies.find("corvalane_csrf");
        return it == cookies.end() ? "" : it->second;
    }

    // The headers with a Cookie header carrying every kept cookie.
    httplib::Headers headers(httplib::Headers extra = {}) const {
        std::string jar;
        for (const auto& [k, v] : cookies) jar += (jar.empty() ? "" : "; ") + k + "=" + v;
        if (!jar.empty()) extra.emplace("Cookie", jar);
        return extra;
    }

    httplib::Result get(const std::string& path, httplib::Headers extra = {}) {
        return keep(server_.client().Get(path.c_str(), headers(std::move(extra))));
    }

    // The body of a page that must answer 200.
    std::string page(const std::string& path) {
        auto res = get(path);
        if (!res || res->status != 200) throw std::runtime_error("GET " + path + " failed");
        return res->body;
    }

    // Posts the URL-encoded form; the CSRF field is the client's own token unless the form
    // names one.
    httplib::Result post(const std::string& path, httplib::Params form = {}) {
        if (!form.count("csrf_token") && cookies.count("corvalane_csrf")) form.emplace("csrf_token", csrf());
        return keep(server_.client().Post(path.c_str(), headers(), form));
    }

    // Posts the form as multipart/form-data, with the CSRF field as post() adds it.
    httplib::Result post_multipart(const std::string& path, httplib::MultipartFormDataItems items) {
        bool has_token = false;
        for (const auto& item : items) has_token = has_token || item.name == "csrf_token";
        if (!has_token && cookies.count("corvalane_csrf")) items.push_back({"csrf_token", csrf(), "", ""});
        return keep(server_.client().Post(path.c_str(), headers(), items));
    }

    // First-run setup of the administrator, leaving this client signed in. The display name is
    // sent only when given.
    void set_up_admin(const std::string& username = "producer", const std::string& display_name = "Producer",
                      const std::string& password = ADMIN_PASSWORD) {
        get("/setup");
        httplib::Params form = {{"username", username}, {"password", password}, {"password_confirm", password}};
        if (!display_name.empty()) form.emplace("display_name", display_name);
        auto res = post("/setup", form);
        if (!res || res->status != 303) throw std::runtime_error("setup failed");
        if (!cookies.count("corvalane_session")) throw std::runtime_error("no login cookie after setup");
    }

    // Signs in through the login page.
    void log_in(const std::string& username = "producer", const std::string& password = ADMIN_PASSWORD) {
        if (!cookies.count("corvalane_csrf")) get("/login");
        auto res = post("/login", {{"username", username}, {"password", password}});
        if (!res || res->status != 303 || !cookies.count("corvalane_session")) throw std::runtime_error("login failed");
    }

    const Server& server() const { return server_; }

private:
    httplib::Result keep(httplib::Result res) {
        // Reading the server's output as we go keeps its pipe from filling up.
        server_.child->pump();
        if (!res) return res;
        auto range = res->headers.equal_range("Set-Cookie");
        for (auto it = range.first; it != range.second; ++it) {
            const std::string& c = it->second;
            const size_t eq = c.find('=');
            const std::string name = c.substr(0, eq);
            const std::string value = c.substr(eq + 1, c.find(';') - eq - 1);
            if (c.find("Max-Age=0;") != std::string::npos || value.empty() || value == "\"\"")
                cookies.erase(name);
            else
                cookies[name] = value;
        }
        return res;
    }

    const Server& server_;
};

// Page tests run without a detectable private address (a test that needs one injects it).
class WithoutLanAddress : public ::testing::Test {
protected:
    void SetUp() override { setenv("CORVALANE_LAN_ADDRESS_OVERRIDE", "none", 1); }
    void TearDown() override { unsetenv("CORVALANE_LAN_ADDRESS_OVERRIDE"); }
};

// A client that has completed first-run setup as the administrator: signed in, with its token.
struct AdminClient : Client {
    explicit AdminClient(const Server& server) : Client(server) { set_up_admin(); }
};

// Pairs a new phone through the desktop's LAN page and the pairing link; the phone's client holds
// the device cookie and no login cookie.
inline Client pair_phone(Client& desktop, const std::string& name = "Phone") {
    auto started = desktop.post("/settings/lan/start", {{"device_name", name}});
    if (!started || started->status != 200) throw std::runtime_error("pairing did not start");
    const std::string& body = started->body;
    const size_t at = body.find("/lan/pair/");
    const size_t code_at = body.find("?code=", at);
    if (at == std::string::npos || code_at == std::string::npos) throw std::runtime_error("no pairing link shown");
    const std::string device_id = body.substr(at + 10, code_at - at - 10);
    const std::string code = body.substr(code_at + 6, 8);
    Client phone(desktop.server());
    phone.get("/lan/pair/" + device_id + "?code=" + code);
    auto confirmed = phone.post("/lan/pair/" + device_id + "/confirm", {{"code", code}});
    if (!confirmed || confirmed->status != 303 || !phone.cookies.count("corvalane_device"))
        throw std::runtime_error("pairing was not confirmed");
    return phone;
}

// Creates a project through the new-project form and returns its page address.
inline std::string new_project(Client& b, httplib::Params form) {
    auto res = b.post("/projects/new", std::move(form));
    if (!res || res->status != 303) throw std::runtime_error("project creation failed");
    return res->get_header_value("Location");
}

}  // namespace testsupport
