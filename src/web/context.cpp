/*
 * Builds the shared application context: the constructor keys three token serializers from one
 * secret with a distinct salt each, and make_app_context loads the settings and the secret key and
 * hands them in.
 */
#include "web/context.hpp"

#include "services/auth.hpp"

namespace corvalane::web {

namespace {
constexpr const char* FLASH_SALT = "corvalane.web.flash-message";
}

// The serializers are built from secret_key after it has been moved in, which holds only while
// secret_key is declared before them in AppContext.
AppContext::AppContext(std::shared_ptr<const config::Settings> s, std::shared_ptr<db::Engine> e, std::string key)
    : settings(std::move(s)),
      engine(std::move(e)),
      clock(utcnow),
      secret_key(std::move(key)),
      session_tokens(secret_key, services::auth::SESSION_SALT),
      device_tokens(secret_key, services::pairing::DEVICE_SALT),
      flash_tokens(secret_key, FLASH_SALT) {}

std::shared_ptr<AppContext> make_app_context() {
    auto settings = config::get_settings();
    std::string key = settings->load_or_create_secret_key();
    return std::make_shared<AppContext>(settings, db::get_engine(), std::move(key));
}

}  // namespace corvalane::web
