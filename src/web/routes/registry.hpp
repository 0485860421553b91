#pragma once
// The page areas' route registration, in the order the application adds them.
#include "web/http.hpp"

namespace corvalane::web::routes {

void register_frame_routes(Router& router);

}  // namespace corvalane::web::routes
