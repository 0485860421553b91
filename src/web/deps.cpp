#include "web/deps.hpp"

#include <cctype>

#include "services/auth.hpp"
#include "services/pairing.hpp"
#include "services/settings_store.hpp"

namespace corvalane::web {

namespace {
// Percent-encodes what may not stand in a query value, keeping "/" readable.
std::string encode_path(const std::string& path) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}
}  // namespace

std::shared_ptr<models::User> get_current_user(Request& req) {
    if (req.user_resolved) return req.user;
    req.user_resolved = true;
    auto settings = req.settings();
    std::string secret = settings->load_or_create_secret_key();
    if (auto token = req.cookie(SESSION_COOKIE_NAME); token && !token->empty()) {
        if (auto user = services::auth::verify_session_token(req.session(), secret, *token, settings->session_minutes * 60)) {
            req.user = std::make_shared<models::User>(std::move(*user));
            return req.user;
        }
    }
    if (auto token = req.cookie(DEVICE_COOKIE_NAME); token && !token->empty()) {
        if (auto user = services::pairing::resolve_device_from_cookie(req.session(), secret, *token,
                                                                      int64_t{30} * 86400)) {
            req.user = std::make_shared<models::User>(std::move(*user));
        }
    }
    return req.user;
}

models::User require_login(Request& req) {
    auto& session = req.session();
    if (!services::auth::has_any_user(session)) throw AuthRedirect{"/setup"};
    if (!services::settings_store::is_first_run_complete(session)) throw AuthRedirect{"/setup"};
    auto user = get_current_user(req);
    if (!user) throw AuthRedirect{"/login?next=" + encode_path(req.path())};
    return *user;
}

nlohmann::json user_view(const models::User& user) {
    return {{"id", user.id.str()}, {"username", user.username}, {"display_name", user.display_name}};
}

nlohmann::json base_context(Request& req, const models::User* user, const std::string& active_nav) {
    nlohmann::json ctx = {{"active_nav", active_nav}, {"lan_mode", req.settings()->bind_mode == "lan"}};
    if (user) ctx["current_user"] = user_view(*user);
    return ctx;
}

}  // namespace corvalane::web
