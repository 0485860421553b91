#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

void register_auth_routes(Router&) {}

}  // namespace corvalane::web::routes
