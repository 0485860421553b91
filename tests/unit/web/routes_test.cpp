// Walks the application's own route table over HTTP: every answer carries the security headers,
// and no state-changing post acts without a valid CSRF token. Routes added later are covered
// without touching this file.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <map>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/settings.hpp"
#include "core/uuid.hpp"
#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/assets.hpp"
#include "services/auth.hpp"
#include "services/catalog.hpp"
#include "services/pairing.hpp"
#include "services/rights.hpp"
#include "security/primitives.hpp"
#include "support/process.hpp"
#include "web/app.hpp"
#include "web/http.hpp"

namespace corvalane::web {
namespace {

// The first sign_in uses this password at setup, and every later one uses it at the login form.
const std::string PASSWORD = "correct horse battery";

// A concrete path for a route pattern: a parameter named in `rows` gets that real row's id, any
// other one a value that names no row.
std::string concrete_path(const Route& route, const std::map<std::string, std::string>& rows = {}) {
    // Builds the path from route.segments in order: a rest segment gets a fixed file name, a
    // parameter gets its id from rows or a fresh UUID, and a fixed segment gets its own text. For
    // example, "/projects/{project_id}/edit" with no rows becomes "/projects/<new uuid>/edit".
    std::string path;
    for (const auto& seg : route.segments) {
        path += "/";
        if (seg.rest)
            path += "placeholder.txt";
        else if (seg.param)
            path += rows.count(seg.text) ? rows.at(seg.text) : Uuid::generate().str();
        else
            path += seg.text;
    }
    // A route with no segments is the root, so an empty result becomes "/".
    return path.empty() ? "/" : path;
}

// One row of each kind a form route can name, so that a post with a valid token would act.
std::map<std::string, std::string> real_rows(const Uuid& user_id) {
    // The map keys are the parameter names the form routes use, so concrete_path can put real ids
    // into their paths. Each call creates a new artist, project and the rows under it, so two
    // tests calling this add two sets.
    return db::session_scope([&](db::Session& session) {
        namespace catalog = services::catalog;
        auto artist = catalog::create_artist(session, "Walk Artist", user_id);
        auto project = catalog::create_project(session, "Walk Project", artist.id, user_id);
        auto contributor = services::rights::add_contributor(
            session, project.id, {.name = "Walker", .role = models::ContributorRole::PRODUCER});
        auto share = services::rights::add_rights_share(
            session, project.id,
            {.holder_name = "Walker", .share_type = models::RightsShareType::MASTER, .percentage = 50}, user_id);
        auto clearance = services::rights::add_clearance(
            session, project.id, {.clearance_type = models::ClearanceType::SAMPLE, .description = "Vocal sample"});
        // The asset and its version are inserted directly; the version's full_path names no file
        // on disk.
        models::Asset asset;
        asset.project_id = project.id;
        asset.asset_type = models::AssetType::MIX;
        asset.label = "Mix";
        db::insert(session, asset);
        models::AssetVersion version;
        version.asset_id = asset.id;
        version.version_number = 1;
        version.original_filename = "walk.wav";
        version.full_path = "/nonexistent/walk.wav";
        db::insert(session, version);
        auto device = services::pairing::start_pairing(session, "Walk phone", user_id, 10);
        return std::map<std::string, std::string>{
            {"project_id", project.id.str()}, {"contributor_id", contributor.id.str()},
            {"share_id", share.id.str()},     {"clearance_id", clearance.id.str()},
            {"version_id", version.id.str()}, {"device_id", device.device.id.str()}};
    });
}

// Fields that a valid post of any form route would act on.
httplib::Params acting_fields() {
    // One set of fields serves every form route, each reading only what it needs.
    // TheRealRowsAndFieldsActWithAValidToken checks that these values do change the database when
    // sent with a valid token.
    return {{"name", "x"},
            {"working_title", "Changed"},
            {"genre", "x"},
            {"state", "MIX"},
            {"title", "x"},
            {"role", "producer"},
            {"holder_name", "x"},
            {"share_type", "master"},
            {"percentage", "10"},
            {"description", "x"},
            {"clearance_type", "sample"},
            {"status", "cleared"},
            {"asset_type", "mix"},
            {"file_path", "/nonexistent.wav"},
            {"device_name", "x"},
            {"code", "ABCDEF"},
            {"username", "mira"},
            {"password", "x"},
            {"password_confirm", "x"}};
}

// A suite fixture: one data directory, database and running server are shared by every test here,
// so the signed-up user and the rows created persist from one test to the next.
class RouteTable : public ::testing::Test {
protected:
    // Allocated in SetUpTestSuite and deleted last in TearDownTestSuite, after the server has
    // stopped.
    static inline testsupport::TempDir* data = nullptr;
    static inline std::unique_ptr<App> app;
    static inline std::thread serving;
    static inline int port = 0;

    // The order matters. The environment points settings at the temporary directory before the
    // settings and engine caches are reset, so both pick up the new location. Migrations run
    // before the app is created. The app binds before the serving thread starts, so the port is
    // listening when the tests connect.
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
        // If bind fails, the ASSERT here makes every test in the suite fail.
        ASSERT_TRUE(app->bind("127.0.0.1", port));
        serving = std::thread([] { app->serve(); });
    }

    // Setup in reverse: stop and join the serving thread before app.reset(), so the thread never
    // touches a destroyed App. The caches are reset so later suites do not keep this database.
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

    // A new client on each call, with a 20-second read timeout for slow pages.
    static httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(20, 0);
        return c;
    }

    // Returns pointers into app's route table; they stay valid as long as app lives.
    static std::vector<const Route*> routes_of(const std::string& method) {
        std::vector<const Route*> out;
        for (const auto& r : app->routes().routes())
            if (r.method == method) out.push_back(&r);
        return out;
    }

    // Every row of every table, as text: equal before and after means nothing was written.
    static std::string database_contents() {
        // Opened read-only on its own connection, with tables listed in name order. Column values
        // are joined with the 0x1f separator and rows with newlines, so any changed value changes
        // the string.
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

    // The ASSERT returns only from this helper, so the calling test carries on. Only the presence
    // of each name in SECURITY_HEADERS is checked, not its value, and any status under 500 passes.
    static void expect_security_headers(const httplib::Result& res, const std::string& what) {
        ASSERT_TRUE(res) << what;
        EXPECT_LT(res->status, 500) << what;
        for (const auto& [name, value] : security::SECURITY_HEADERS)
            EXPECT_TRUE(res->has_header(name.c_str())) << what << ": " << name;
    }

    // A fresh login: first-run setup on the first call, the login form afterwards. Returns the
    // CSRF and login cookies as one Cookie header.
    static std::string sign_in() {
        // A function-level static shared by every test in the process: the first call posts to
        // /setup with password_confirm, and every later call posts to /login.
        static bool set_up = false;
        // The same fresh token goes in both the CSRF cookie and the csrf_token field.
        const std::string csrf = security::generate_csrf_token();
        httplib::Params form = {{"csrf_token", csrf}, {"username", "mira"}, {"password", PASSWORD}};
        if (!set_up) form.emplace("password_confirm", PASSWORD);
        auto res =
            client().Post(set_up ? "/login" : "/setup", {{"Cookie", std::string(CSRF_COOKIE_NAME) + "=" + csrf}}, form);
        set_up = true;
        // Only a 303 counts as success. Otherwise the result is "", and callers catch that by
        // looking for the session cookie name.
        if (!res || res->status != 303) return "";
        for (size_t i = 0; i < res->get_header_value_count("Set-Cookie"); ++i) {
            std::string c = res->get_header_value("Set-Cookie", i);
            // Everything from the first ';' of Set-Cookie is dropped, leaving "name=value". The
            // CSRF cookie comes first in the result, and TheRealRowsAndFieldsActWithAValidToken
            // relies on that order to cut out the token.
            if (c.rfind(std::string(SESSION_COOKIE_NAME) + "=", 0) == 0)
                return std::string(CSRF_COOKIE_NAME) + "=" + csrf + "; " + c.substr(0, c.find(';'));
        }
        return "";
    }
};

TEST_F(RouteTable, EveryAnswerCarriesTheSecurityHeadersSignedOutAndIn) {
    auto gets = routes_of("GET");
    // A floor on the route count, so a shrunken or empty table cannot make the walk pass without
    // checking anything.
    ASSERT_GE(gets.size(), 8u);
    // No documentation or schema pages exist; their 404s carry the headers too.
    for (const char* path : {"/docs", "/redoc", "/openapi.json"}) {
        auto res = client().Get(path);
        expect_security_headers(res, path);
        EXPECT_EQ(res->status, 404) << path;
    }
    for (const Route* r : gets) {
        // Signed out, every GET route is fetched with random ids, once plain and once asking for
        // HTML, so both kinds of request are covered.
        std::string path = concrete_path(*r);
        expect_security_headers(client().Get(path.c_str()), "signed out GET " + path);
        expect_security_headers(client().Get(path.c_str(), {{"Accept", "text/html"}}), "signed out page GET " + path);
    }

    std::string cookies = sign_in();
    ASSERT_NE(cookies.find(SESSION_COOKIE_NAME), std::string::npos);
    // Logging out ends the login, so it goes last.
    std::stable_partition(gets.begin(), gets.end(), [](const Route* r) { return r->pattern != "/logout"; });
    for (const Route* r : gets) {
        std::string path = concrete_path(*r);
        expect_security_headers(client().Get(path.c_str(), {{"Cookie", cookies}, {"Accept", "text/html"}}),
                                "signed in GET " + path);
    }
}

TEST_F(RouteTable, NoPostActsWithoutAValidCsrfToken) {
    const std::string cookies = sign_in();
    ASSERT_NE(cookies.find(SESSION_COOKIE_NAME), std::string::npos);
    // Starts at the session cookie's name, which drops the leading CSRF cookie: a login without a
    // CSRF cookie.
    const std::string session_only = cookies.substr(cookies.find(SESSION_COOKIE_NAME));

    // The user that sign_in's first call created through /setup.
    auto user = db::session_scope(
        [](db::Session& s) { return db::select_one<models::User>(s, "WHERE username = ?", std::string("mira")); });
    ASSERT_TRUE(user);
    const auto rows = real_rows(user->id);

    auto posts = routes_of("POST");
    ASSERT_GE(posts.size(), 6u);
    size_t protected_routes = 0;
    for (const Route* r : posts) {
        // Any POST route in the table that is not a CSRF-checked form route fails here, including
        // routes added later.
        ASSERT_TRUE(r->csrf_protected) << "POST " << r->pattern << " is not a checked form route";
        ++protected_routes;
        const std::string path = concrete_path(*r, rows);
        struct Attempt {
            std::string what, cookie;
            std::optional<std::string> token;
        };
        // Every attempt sends the acting fields: no token, an empty token, a wrong token, and a
        // wrong token with no CSRF cookie at all.
        const std::vector<Attempt> attempts = {
            {"without a token", cookies, std::nullopt},
            {"with an empty token", cookies, ""},
            {"with a wrong token", cookies, "wrong-token"},
            {"without the cookie", session_only, "wrong-token"},
        };
        for (const auto& a : attempts) {
            httplib::Params form = acting_fields();
            if (a.token) form.emplace("csrf_token", *a.token);
            // A snapshot is taken before each post, so a write by any one attempt shows up as a
            // difference.
            const std::string before = database_contents();
            auto res = client().Post(path.c_str(), {{"Cookie", a.cookie}}, form);
            ASSERT_TRUE(res) << path;
            // A refusal must be an ordinary answer, not a server error.
            EXPECT_LT(res->status, 500) << "POST " << path << " " << a.what;
            EXPECT_EQ(database_contents(), before) << "POST " << path << " " << a.what << " changed the database";
        }
    }
    EXPECT_GE(protected_routes, 6u);
}

// The same posts with the valid token do act: the walk above proves something only because the
// rows and fields it sends would change the database.
TEST_F(RouteTable, TheRealRowsAndFieldsActWithAValidToken) {
    const std::string cookies = sign_in();
    // The Cookie header begins "<CSRF name>=" and the token runs to the first ';'. The start skips
    // the name and '=', and the length is the position of ';' minus that prefix. For example,
    // "c=abc; s=x" gives start 2 and length 5-2=3, which is "abc".
    const std::string csrf = cookies.substr(std::string(CSRF_COOKIE_NAME).size() + 1,
                                            cookies.find(';') - std::string(CSRF_COOKIE_NAME).size() - 1);
    auto user = db::session_scope(
        [](db::Session& s) { return db::select_one<models::User>(s, "WHERE username = ?", std::string("mira")); });
    ASSERT_TRUE(user);
    const auto rows = real_rows(user->id);
    // Five form routes whose paths need real rows. Each must answer 303 and change the database,
    // which shows that the refused posts above would have acted.
    for (const char* pattern :
         {"/projects/{project_id}/edit", "/rights-shares/{share_id}/update", "/clearances/{clearance_id}/resolve",
          "/settings/lan/devices/{device_id}/revoke", "/projects/{project_id}/contributors/{contributor_id}/approve"}) {
        const Route* route = nullptr;
        for (const auto& r : app->routes().routes())
            if (r.method == "POST" && r.pattern == pattern) route = &r;
        ASSERT_NE(route, nullptr) << pattern;
        httplib::Params form = acting_fields();
        form.emplace("csrf_token", csrf);
        const std::string before = database_contents();
        auto res = client().Post(concrete_path(*route, rows).c_str(), {{"Cookie", cookies}}, form);
        ASSERT_TRUE(res) << pattern;
        EXPECT_EQ(res->status, 303) << pattern;
        EXPECT_NE(database_contents(), before) << pattern << " changed nothing with a valid token";
    }
}

}  // namespace
}  // namespace corvalane::web
