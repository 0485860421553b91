#pragma once
// Request dependencies: the recognised user, the login requirement and the shared page context.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "models/user.hpp"
#include "web/http.hpp"

namespace corvalane::web {

// The user recognised from the login cookie, else from a paired device's cookie; null when
// neither is valid. Computed once per request. A device's visit is recorded in the request's
// session when the route writes, else in a short write transaction of its own, so that a reading
// request never has to upgrade its transaction.
std::shared_ptr<models::User> get_current_user(Request& req);
// True once the first administrator exists and first-run setup is done.
bool first_run_complete(Request& req);
// The signed-in user; throws AuthRedirect to "/setup" before first-run setup, and to
// "/login?next={path}" when nobody is signed in.
models::User require_login(Request& req);
// As require_login, but only for a login with the password: a browser recognised by a paired
// device's cookie alone is sent to the login page.
models::User require_password_login(Request& req);
// What the layout needs of a user (never the password hash).
nlohmann::json user_view(const models::User& user);
// "current_user", "active_nav" and "lan_mode".
nlohmann::json base_context(Request& req, const models::User* user, const std::string& active_nav = "");

}  // namespace corvalane::web
