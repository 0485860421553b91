// The home page and the "more" menu of every section (the bottom bar on phones has room for four).
#include "web/deps.hpp"
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

void register_dashboard_routes(Router& router) {
    router.get("/", [](Request& req) {
        auto user = require_login(req);
        auto ctx = base_context(req, &user, "dashboard");
        ctx["title"] = "Dashboard";
        render(req, "dashboard/index.html", ctx);
    });

    router.get("/more", [](Request& req) {
        auto user = require_login(req);
        auto ctx = base_context(req, &user, "more");
        ctx["title"] = "More";
        render(req, "dashboard/more.html", ctx);
    });
}

}  // namespace corvalane::web::routes
