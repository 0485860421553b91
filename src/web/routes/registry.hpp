#pragma once
// The page areas' route registration, in the order the application adds them.
#include "web/http.hpp"

namespace corvalane::web::routes {

void register_frame_routes(Router& router);      // health, offline shell, static files
void register_auth_routes(Router& router);       // setup, login, logout
void register_dashboard_routes(Router& router);  // dashboard and "more"
void register_catalog_routes(Router& router);    // artists, projects, rights, assets
void register_media_routes(Router& router);      // media preview
void register_lan_routes(Router& router);        // LAN settings and pairing

}  // namespace corvalane::web::routes
