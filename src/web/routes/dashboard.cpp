#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

void register_dashboard_routes(Router&) {}

}  // namespace corvalane::web::routes
