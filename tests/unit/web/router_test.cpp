// The router: the most specific pattern wins whatever the order of registration, and 404/405 are
// told apart.
#include <gtest/gtest.h>

#include "web/http.hpp"

namespace corvalane::web {
namespace {

// Each case builds a fresh router, so registration order is the only thing that varies. The first
// two cases register the same pair in opposite orders, and both must answer "/projects/new".
TEST(Router, FixedSegmentsWinOverParametersInAnyOrder) {
    struct Case {
        std::vector<std::string> patterns;  // registered in this order
        std::string path;
        std::string expected;  // the pattern that answers, "" for none
        std::map<std::string, std::string> params;
    };
    // "/a/b/c" matches both "/a/{x}/c" and "/a/b/{y}", and each has two fixed segments and one
    // parameter. The expected winner is the pattern whose fixed segment comes first. The last two
    // cases expect a plain {project_id} to match exactly one non-empty segment, so "/projects/"
    // and "/projects/a/b" find no route, while {path:path} spans "css/app.css".
    const std::vector<Case> cases = {
        {{"/projects/{project_id}", "/projects/new"}, "/projects/new", "/projects/new", {}},
        {{"/projects/new", "/projects/{project_id}"}, "/projects/new", "/projects/new", {}},
        {{"/projects/{project_id}", "/projects/new"},
         "/projects/abc",
         "/projects/{project_id}",
         {{"project_id", "abc"}}},
        {{"/a/{x}/c", "/a/b/{y}"}, "/a/b/c", "/a/b/{y}", {{"y", "c"}}},
        {{"/static/{path:path}", "/static/special"}, "/static/special", "/static/special", {}},
        {{"/static/{path:path}"}, "/static/css/app.css", "/static/{path:path}", {{"path", "css/app.css"}}},
        {{"/projects/{project_id}"}, "/projects/", "", {}},
        {{"/projects/{project_id}"}, "/projects/a/b", "", {}},
    };
    for (const auto& c : cases) {
        Router router;
        for (const auto& p : c.patterns) router.add({.method = "GET", .pattern = p, .handler = [](Request&) {}});
        auto m = router.match("GET", c.path);
        // An empty expectation means no route at all, and then no params are checked.
        if (c.expected.empty()) {
            EXPECT_EQ(m.route, nullptr) << c.path;
            continue;
        }
        // ASSERT returns from the whole test here, so m.route is never dereferenced when it is
        // null.
        ASSERT_NE(m.route, nullptr) << c.path;
        EXPECT_EQ(m.route->pattern, c.expected) << c.path;
        for (const auto& [k, v] : c.params) EXPECT_EQ(m.params[k], v) << c.path;
    }
}

TEST(Router, WrongMethodIsToldApartFromUnknownPathAndHeadMeansGet) {
    Router router;
    router.add({.method = "GET", .pattern = "/page", .handler = [](Request&) {}});
    // A known path asked with the wrong method gives no route but sets method_mismatch, so a
    // caller can answer 405 instead of 404. An unknown path leaves the flag false.
    EXPECT_TRUE(router.match("POST", "/page").method_mismatch);
    EXPECT_EQ(router.match("POST", "/page").route, nullptr);
    EXPECT_FALSE(router.match("POST", "/other").method_mismatch);
    // Only GET is registered, yet HEAD finds that route.
    EXPECT_NE(router.match("HEAD", "/page").route, nullptr);
}

TEST(Router, GroupsCarryTheirAccessNavigationAndIntent) {
    Router router;
    router.group({.nav = "projects"})
        .get("/projects", [](Request&) {})
        .form(
            "/projects/new", [](Request&) {}, redirect_to("/projects/new"));
    router.group({.access = Access::PUBLIC})
        .get(
            "/logout", [](Request&) {}, Intent::WRITE);
    // routes() keeps registration order. The size of 3 shows that form() adds one route, so the
    // indices are the get, the form's POST and the logout get.
    const auto& routes = router.routes();
    ASSERT_EQ(routes.size(), 3u);
    // The first group sets only nav, so access falls back to SIGNED_IN and a get gets READ intent
    // and no CSRF check.
    EXPECT_EQ(routes[0].access, Access::SIGNED_IN);
    EXPECT_EQ(routes[0].nav, "projects");
    EXPECT_EQ(routes[0].intent, Intent::READ);
    EXPECT_FALSE(routes[0].csrf_protected);
    // form() registers a POST that is CSRF-checked, has WRITE intent, and holds the refusal built
    // by redirect_to.
    EXPECT_EQ(routes[1].method, "POST");
    EXPECT_TRUE(routes[1].csrf_protected);
    EXPECT_EQ(routes[1].intent, Intent::WRITE);
    EXPECT_TRUE(static_cast<bool>(routes[1].refusal));
    // A public get may still declare WRITE, as logout does.
    EXPECT_EQ(routes[2].access, Access::PUBLIC);
    EXPECT_EQ(routes[2].intent, Intent::WRITE);
}

}  // namespace
}  // namespace corvalane::web
