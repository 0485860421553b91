// First-run setup, login and logout: the public pages through which the single user gets in.
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "services/auth.hpp"
#include "services/settings_store.hpp"
#include "web/deps.hpp"
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;

// render_setup matches errors against these exact strings to decide which field to mark invalid,
// so the text of the three setup messages must stay the same here and in the checks.
constexpr const char* SESSION_EXPIRED_MESSAGE = "Your session expired. Please try again.";
constexpr const char* USERNAME_TOO_SHORT_MESSAGE = "Username must be at least 3 characters.";
constexpr const char* PASSWORD_TOO_SHORT_MESSAGE = "Password must be at least 10 characters.";
constexpr const char* PASSWORD_MISMATCH_MESSAGE = "Passwords do not match.";
constexpr const char* INVALID_LOGIN_MESSAGE = "Invalid username or password.";
constexpr const char* LOCKED_MESSAGE = "Too many failed attempts. Please wait a minute and try again.";

// Both minimums are compared with text::char_count, and the username is trimmed before it is
// counted.
constexpr size_t MIN_USERNAME_LENGTH = 3;
constexpr size_t MIN_PASSWORD_LENGTH = 10;

// An empty address becomes nullopt, so the auth services get no address rather than an empty
// string.
std::optional<std::string> known_client_ip(Request& req) {
    std::string ip = req.client_ip();
    if (ip.empty()) return std::nullopt;
    return ip;
}

// Only a path on this site survives; anything else (another host, a scheme, a backslash that some
// browsers read as a slash, a control character) becomes "/".
std::string clean_next(const std::optional<std::string>& next) {
    if (!next || next->empty()) return "/";
    const std::string& path = *next;
    // A leading "//" is refused because a browser reads it as another host. For example,
    // "//other.host/x" becomes "/", while "/catalog?page=2" passes.
    if (path[0] != '/' || path.rfind("//", 0) == 0) return "/";
    for (unsigned char c : path) {
        if (c == '\\' || c < 32 || c == 127) return "/";
    }
    return path;
}

// The cookie lasts as long as the configured session: for example, session_minutes = 30 gives a
// max age of 1800 seconds.
void start_login_session(Request& req, const models::User& user) {
    const AppContext& app = req.app();
    std::string token = services::auth::issue_session_token(app.secret_key, user);
    set_cookie(req, SESSION_COOKIE_NAME, token, app.settings->session_minutes * 60);
}

// Field flags come only from the three known messages. An error raised by create_first_admin shows
// in the list but marks no field.
void render_setup(Request& req, const json& errors, const json& form, int status) {
    json invalid = json::object();
    for (const auto& e : errors) {
        const std::string& message = e.get_ref<const std::string&>();
        if (message == USERNAME_TOO_SHORT_MESSAGE) invalid["username"] = true;
        if (message == PASSWORD_TOO_SHORT_MESSAGE) invalid["password"] = true;
        if (message == PASSWORD_MISMATCH_MESSAGE) invalid["password_confirm"] = true;
    }
    render(req, "auth/setup.html",
           {{"title", "Set up"},
            {"errors", errors},
            {"has_errors", !errors.empty()},
            {"form", form},
            {"invalid", invalid},
            {"csrf_token", get_csrf_token(req)}},
           status);
}

void render_login(Request& req, const std::string& next, const std::optional<std::string>& error, int status) {
    // The "error" key is added only when there is an error, so the template can test for its
    // presence.
    json data = {{"title", "Log in"}, {"next", next}, {"csrf_token", get_csrf_token(req)}};
    if (error) data["error"] = *error;
    render(req, "auth/login.html", data, status);
}

// Ends the recognised user's login sessions (if anyone is recognised) and drops the login cookie.
void do_logout(Request& req) {
    // The service logout runs only for a recognised user. The cookie is deleted and the redirect
    // sent in every case, so a stale cookie is cleared as well.
    if (auto user = get_current_user(req)) services::auth::logout(req.session(), *user, known_client_ip(req));
    delete_cookie(req, SESSION_COOKIE_NAME);
    redirect(req, "/login");
}

// The setup form as posted, without the passwords, which are never sent back to the page.
json setup_form(Request& req) {
    // The values are echoed untrimmed, exactly as typed.
    return {{"display_name", req.form("display_name").value_or("")}, {"username", req.form("username").value_or("")}};
}

void setup_page(Request& req) { render_setup(req, json::array(), json::object(), 200); }

void create_admin(Request& req) {
    const json form = setup_form(req);
    // The display name is trimmed; when it is left empty, the username is used in its place.
    const std::string display_name = text::trim(req.form("display_name").value_or(""));
    const std::string username = text::trim(req.form("username").value_or(""));
    const std::string password = req.form("password").value_or("");
    const std::string password_confirm = req.form("password_confirm").value_or("");
    json errors = json::array();
    // All three checks run before anything is returned, so the page lists every problem at once.
    // The match check compares the passwords untrimmed.
    if (text::char_count(username) < MIN_USERNAME_LENGTH) errors.push_back(USERNAME_TOO_SHORT_MESSAGE);
    if (text::char_count(password) < MIN_PASSWORD_LENGTH) errors.push_back(PASSWORD_TOO_SHORT_MESSAGE);
    if (password != password_confirm) errors.push_back(PASSWORD_MISMATCH_MESSAGE);
    if (!errors.empty()) return render_setup(req, errors, form, 400);

    std::optional<models::User> user;
    try {
        user = services::auth::create_first_admin(req.session(), username, password,
                                                  display_name.empty() ? username : display_name);
    } catch (const ValueError& e) {
        // A database that already holds a user without having finished setup.
        return render_setup(req, json::array({e.what()}), form, 400);
    }
    // This is reached only when create_first_admin returned without throwing, so user holds a
    // value.
    start_login_session(req, *user);
    redirect(req, "/");
}

void login_page(Request& req) {
    // Until setup has finished, the login page sends the browser to /setup instead.
    if (!first_run_complete(req)) return redirect(req, "/setup");
    render_login(req, req.query("next").value_or("/"), std::nullopt, 200);
}

void log_in(Request& req) {
    // next is cleaned before the credentials are checked, so the failure pages re-render the
    // cleaned value too.
    const std::string next = clean_next(req.form("next"));
    models::User user;
    try {
        user = services::auth::authenticate(req.session(), req.form("username").value_or(""),
                                            req.form("password").value_or(""), known_client_ip(req));
    } catch (const AccountLockedError&) {
        // A locked account gets 429, so it can be told apart from wrong credentials, which get
        // 400.
        return render_login(req, next, LOCKED_MESSAGE, 429);
    } catch (const ValueError&) {
        return render_login(req, next, INVALID_LOGIN_MESSAGE, 400);
    }
    start_login_session(req, user);
    redirect(req, next);
}

}  // namespace

void register_auth_routes(Router& router) {
    // The third argument handles a post that is refused, for example after the session expired. It
    // re-shows the form with the posted names and no passwords.
    router.group({.access = Access::SETUP}).get("/setup", setup_page).form("/setup", create_admin, [](Request& req) {
        render_setup(req, json::array({SESSION_EXPIRED_MESSAGE}), setup_form(req), 400);
    });

    router.group({.access = Access::PUBLIC})
        .get("/login", login_page)
        .form("/login", log_in,
              [](Request& req) { render_login(req, clean_next(req.form("next")), SESSION_EXPIRED_MESSAGE, 400); })
        .get("/logout", do_logout, Intent::WRITE)
        // The layout's logout button; a forged post changes nothing.
        .form("/logout", do_logout, redirect_to("/"));
}

}  // namespace corvalane::web::routes
