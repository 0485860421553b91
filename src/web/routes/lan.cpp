#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

void register_lan_routes(Router&) {}

}  // namespace corvalane::web::routes
