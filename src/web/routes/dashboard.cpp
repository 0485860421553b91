// The home page and the "more" menu of every section (the bottom bar on phones has room for four).
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

void register_dashboard_routes(Router& router) {
    router.group({.nav = "dashboard"}).get("/", [](Request& req) {
        render(req, "dashboard/index.html", req.view("Dashboard"));
    });
    router.group({.nav = "more"}).get("/more", [](Request& req) {
        render(req, "dashboard/more.html", req.view("More"));
    });
}

}  // namespace corvalane::web::routes
