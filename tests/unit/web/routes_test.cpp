// Walks the application's own route table over HTTP: every answer carries the security headers,
// and no state-changing post acts without a valid CSRF token. Routes added later are covered
// without touching this file.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/settings.hpp"
#include "core/uuid.hpp"
#include "db/migrations.hpp"
#include "db/session.hpp"
#include "security/primitives.hpp"
#include "support/process.hpp"
#include "web/app.hpp"
#include "web/http.hpp"

namespace corvalane::web {
namespace {

const std::string PASSWORD = "correct horse battery";

// A concrete path for a route pattern: every parameter gets a value that names no row.
std::string placeholder_path(const Route& route) {
    std::string path;
    for (const auto& seg : route.segments) {
        path += "/";
        if (seg.rest)
            path += "placeholder.txt";
        else if (seg.param)
            path += Uuid::generate().str();
        else
            path += seg.text;
    }
    return path.empty() ? "/" : path;
}

class RouteTable : public ::testing::Test {
protected:
    static inline testsupport::TempDir* data = nullptr;
    static inline std::unique_ptr<App> app;
    static inline std::thread serving;
    static inline int port = 0;

    static void SetUpTestSuite() {
        data = new testsupport::TempDir();
        setenv("CORVALANE_DATA_DIR", data->path.c_str(), 1);
        setenv("CORVALANE_LAN_ADDRESS_OVERRIDE", "none", 1);
        config::reset_settings_cache();
        db::reset_engine_cache();
        auto settings = config::get_settings();
        settings->ensure_directories();
        db::upgrade_to_head(settings->database_path());
        app = create_app();
        port = testsupport::free_port();
        ASSERT_TRUE(app->bind("127.0.0.1", port));
        serving = std::thread([] { app->serve(); });
    }

    static void TearDownTestSuite() {
        app->stop();
        if (serving.joinable()) serving.join();
        app.reset();
        db::reset_engine_cache();
        config::reset_settings_cache();
        unsetenv("CORVALANE_DATA_DIR");
        unsetenv("CORVALANE_LAN_ADDRESS_OVERRIDE");
        delete data;
    }

    static httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(20, 0);
        return c;
    }

    static std::vector<const Route*> routes_of(const std::string& method) {
        std::vector<const Route*> out;
        for (const auto& r : app->routes().routes())
            if (r.method == method) out.push_back(&r);
        return out;
    }

    // Every row of every table, as text: equal before and after means nothing was written.
    static std::string database_contents() {
        SQLite::Database db(config::get_settings()->database_path().string(), SQLite::OPEN_READONLY);
        std::vector<std::string> tables;
        SQLite::Statement list(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (list.executeStep()) tables.push_back(list.getColumn(0).getString());
        std::string out;
        for (const auto& t : tables) {
            out += "[" + t + "]\n";
            SQLite::Statement rows(db, "SELECT * FROM \"" + t + "\"");
            while (rows.executeStep()) {
                for (int i = 0; i < rows.getColumnCount(); ++i) {
                    auto col = rows.getColumn(i);
                    out += col.isNull() ? std::string("NULL") : col.getString();
                    out += '\x1f';
                }
                out += '\n';
            }
        }
        return out;
    }

    static void expect_security_headers(const httplib::Result& res, const std::string& what) {
        ASSERT_TRUE(res) << what;
        EXPECT_LT(res->status, 500) << what;
        for (const auto& [name, value] : security::SECURITY_HEADERS) EXPECT_TRUE(res->has_header(name.c_str())) << what << ": " << name;
    }

    // A fresh login: first-run setup on the first call, the login form afterwards. Returns the
    // CSRF and login cookies as one Cookie header.
    static std::string sign_in() {
        static bool set_up = false;
        const std::string csrf = security::generate_csrf_token();
        httplib::Params form = {{"csrf_token", csrf}, {"username", "mira"}, {"password", PASSWORD}};
        if (!set_up) form.emplace("password_confirm", PASSWORD);
        auto res = client().Post(set_up ? "/login" : "/setup", {{"Cookie", std::string(CSRF_COOKIE_NAME) + "=" + csrf}}, form);
        set_up = true;
        if (!res || res->status != 303) return "";
        for (size_t i = 0; i < res->get_header_value_count("Set-Cookie"); ++i) {
            std::string c = res->get_header_value("Set-Cookie", i);
            if (c.rfind(std::string(SESSION_COOKIE_NAME) + "=", 0) == 0)
                return std::string(CSRF_COOKIE_NAME) + "=" + csrf + "; " + c.substr(0, c.find(';'));
        }
        return "";
    }
};

TEST_F(RouteTable, EveryAnswerCarriesTheSecurityHeadersSignedOutAndIn) {
    auto gets = routes_of("GET");
    ASSERT_GE(gets.size(), 8u);
    // No documentation or schema pages exist; their 404s carry the headers too.
    for (const char* path : {"/docs", "/redoc", "/openapi.json"}) {
        auto res = client().Get(path);
        expect_security_headers(res, path);
        EXPECT_EQ(res->status, 404) << path;
    }
    for (const Route* r : gets) {
        std::string path = placeholder_path(*r);
        expect_security_headers(client().Get(path.c_str()), "signed out GET " + path);
        expect_security_headers(client().Get(path.c_str(), {{"Accept", "text/html"}}), "signed out page GET " + path);
    }

    std::string cookies = sign_in();
    ASSERT_NE(cookies.find(SESSION_COOKIE_NAME), std::string::npos);
    // Logging out ends the login, so it goes last.
    std::stable_partition(gets.begin(), gets.end(), [](const Route* r) { return r->pattern != "/logout"; });
    for (const Route* r : gets) {
        std::string path = placeholder_path(*r);
        expect_security_headers(client().Get(path.c_str(), {{"Cookie", cookies}, {"Accept", "text/html"}}), "signed in GET " + path);
    }
}

TEST_F(RouteTable, NoPostActsWithoutAValidCsrfToken) {
    const std::string cookies = sign_in();
    ASSERT_NE(cookies.find(SESSION_COOKIE_NAME), std::string::npos);
    const std::string session_only = cookies.substr(cookies.find(SESSION_COOKIE_NAME));

    auto posts = routes_of("POST");
    ASSERT_GE(posts.size(), 6u);
    size_t protected_routes = 0;
    for (const Route* r : posts) {
        if (!r->csrf_protected) continue;
        ++protected_routes;
        const std::string path = placeholder_path(*r);
        struct Attempt {
            std::string what, cookie;
            httplib::Params form;
        };
        const std::vector<Attempt> attempts = {
            {"without a token", cookies, {{"name", "x"}}},
            {"with a wrong token", cookies, {{"csrf_token", "wrong-token"}, {"name", "x"}}},
            {"without the cookie", session_only, {{"csrf_token", "wrong-token"}, {"name", "x"}}},
        };
        for (const auto& a : attempts) {
            const std::string before = database_contents();
            auto res = client().Post(path.c_str(), {{"Cookie", a.cookie}}, a.form);
            ASSERT_TRUE(res) << path;
            EXPECT_LT(res->status, 500) << "POST " << path << " " << a.what;
            EXPECT_EQ(database_contents(), before) << "POST " << path << " " << a.what << " changed the database";
        }
    }
    EXPECT_GE(protected_routes, 6u);
}

}  // namespace
}  // namespace corvalane::web
