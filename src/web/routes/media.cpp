#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

void register_media_routes(Router&) {}

}  // namespace corvalane::web::routes
