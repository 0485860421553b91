#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

void register_catalog_routes(Router&) {}

}  // namespace corvalane::web::routes
