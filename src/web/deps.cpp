#include "web/deps.hpp"

#include <cctype>

#include "core/text.hpp"
#include "core/logging.hpp"
#include "services/auth.hpp"
#include "services/pairing.hpp"
#include "services/settings_store.hpp"

namespace corvalane::web {

namespace {
// Records a paired device's visit. A writing request records it in its own transaction; a reading
// one in a short write transaction of its own (a read transaction that upgrades fails at once when
// another writer holds the lock). The visit is a convenience: a failure is logged and the device
// stays recognised.
void record_visit(Request& req, const Uuid& device_id) {
    if (req.writes()) return services::pairing::record_device_seen(req.session(), device_id);
    try {
        db::Session writer(req.app().engine, true);
        services::pairing::record_device_seen(writer, device_id);
        writer.commit();
    } catch (const std::exception& e) {
        logging::get_logger("web").warning(std::string("Could not record a paired device's visit: ") + e.what());
    }
}

}  // namespace

std::shared_ptr<models::User> get_current_user(Request& req) {
    if (req.user_resolved) return req.current_user;
    req.user_resolved = true;
    const AppContext& app = req.app();
    if (auto token = req.cookie(SESSION_COOKIE_NAME); token && !token->empty()) {
        if (auto user = services::auth::verify_session_token(req.session(), app.session_tokens, *token,
                                                             app.settings->session_minutes * 60)) {
            req.current_user = std::make_shared<models::User>(std::move(*user));
            return req.current_user;
        }
    }
    if (auto token = req.cookie(DEVICE_COOKIE_NAME); token && !token->empty()) {
        auto found = services::pairing::recognise_device(req.session(), app.device_tokens, *token,
                                                         services::pairing::SESSION_LIFETIME_DAYS * int64_t{86400});
        if (found) {
            record_visit(req, found->device.id);
            req.recognised_device = found->device.id;
            req.current_user = std::make_shared<models::User>(std::move(found->user));
        }
    }
    return req.current_user;
}

bool first_run_complete(Request& req) {
    auto& session = req.session();
    return services::auth::has_any_user(session) && services::settings_store::is_first_run_complete(session);
}

models::User require_login(Request& req) {
    // A recognised user means a user exists: only the set-up flag is left to read.
    auto user = get_current_user(req);
    if (user ? !services::settings_store::is_first_run_complete(req.session()) : !first_run_complete(req))
        throw AuthRedirect{"/setup"};
    if (!user) throw AuthRedirect{"/login?next=" + text::url_query_value(req.path(), "/")};
    return *user;
}

models::User require_password_login(Request& req) {
    models::User user = require_login(req);
    if (req.recognised_device) throw AuthRedirect{"/login?next=" + text::url_query_value(req.path(), "/")};
    return user;
}

nlohmann::json user_view(const models::User& user) {
    return view_object("id", user.id.str(), "username", user.username, "display_name", user.display_name);
}

nlohmann::json base_context(Request& req, const models::User* user, const std::string& active_nav) {
    nlohmann::json ctx = view_object("active_nav", active_nav, "lan_mode", req.settings()->bind_mode == "lan");
    if (user) ctx["current_user"] = user_view(*user);
    if (auto theme = req.cookie(THEME_COOKIE_NAME); theme == "light" || theme == "dark") ctx["theme"] = *theme;
    return ctx;
}

}  // namespace corvalane::web
