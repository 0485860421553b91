// First-run setup, login and logout: the public pages through which the single user gets in.
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "services/auth.hpp"
#include "services/settings_store.hpp"
#include "web/deps.hpp"
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;

constexpr const char* SESSION_EXPIRED_MESSAGE = "Your session expired. Please try again.";
constexpr const char* USERNAME_TOO_SHORT_MESSAGE = "Username must be at least 3 characters.";
constexpr const char* PASSWORD_TOO_SHORT_MESSAGE = "Password must be at least 10 characters.";
constexpr const char* PASSWORD_MISMATCH_MESSAGE = "Passwords do not match.";
constexpr const char* INVALID_LOGIN_MESSAGE = "Invalid username or password.";
constexpr const char* LOCKED_MESSAGE = "Too many failed attempts. Please wait a minute and try again.";

constexpr size_t MIN_USERNAME_LENGTH = 3;
constexpr size_t MIN_PASSWORD_LENGTH = 10;

std::string trim(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    size_t start = s.find_first_not_of(ws);
    if (start == std::string::npos) return "";
    return s.substr(start, s.find_last_not_of(ws) - start + 1);
}

// Characters, not bytes: UTF-8 continuation bytes do not start a character.
size_t char_count(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::optional<std::string> known_client_ip(Request& req) {
    std::string ip = req.client_ip();
    if (ip.empty()) return std::nullopt;
    return ip;
}

bool first_run_complete(Request& req) {
    auto& session = req.session();
    return services::auth::has_any_user(session) && services::settings_store::is_first_run_complete(session);
}

// Only a path on this site survives; anything else (another host, a scheme, a backslash that some
// browsers read as a slash, a control character) becomes "/".
std::string clean_next(const std::optional<std::string>& next) {
    if (!next || next->empty()) return "/";
    const std::string& path = *next;
    if (path[0] != '/' || path.rfind("//", 0) == 0) return "/";
    for (unsigned char c : path) {
        if (c == '\\' || c < 32 || c == 127) return "/";
    }
    return path;
}

void start_login_session(Request& req, const models::User& user) {
    auto settings = req.settings();
    std::string token = services::auth::issue_session_token(settings->load_or_create_secret_key(), user);
    set_cookie(req, SESSION_COOKIE_NAME, token, settings->session_minutes * 60);
}

void render_setup(Request& req, const json& errors, const json& form, int status) {
    json invalid = json::object();
    for (const auto& e : errors) {
        const std::string& message = e.get_ref<const std::string&>();
        if (message == USERNAME_TOO_SHORT_MESSAGE) invalid["username"] = true;
        if (message == PASSWORD_TOO_SHORT_MESSAGE) invalid["password"] = true;
        if (message == PASSWORD_MISMATCH_MESSAGE) invalid["password_confirm"] = true;
    }
    render(req, "auth/setup.html",
           {{"title", "Set up"}, {"errors", errors}, {"has_errors", !errors.empty()}, {"form", form}, {"invalid", invalid}, {"csrf_token", get_csrf_token(req)}},
           status);
}

void render_login(Request& req, const std::string& next, const std::optional<std::string>& error, int status) {
    json data = {{"title", "Log in"}, {"next", next}, {"csrf_token", get_csrf_token(req)}};
    if (error) data["error"] = *error;
    render(req, "auth/login.html", data, status);
}

// Ends the recognised user's login sessions (if anyone is recognised) and drops the login cookie.
void do_logout(Request& req) {
    if (auto user = get_current_user(req)) services::auth::logout(req.session(), *user, known_client_ip(req));
    delete_cookie(req, SESSION_COOKIE_NAME);
    redirect(req, "/login");
}

}  // namespace

void register_auth_routes(Router& router) {
    router.get("/setup", [](Request& req) {
        if (first_run_complete(req)) return redirect(req, "/");
        render_setup(req, json::array(), json::object(), 200);
    });

    router.post("/setup", [](Request& req) {
        if (first_run_complete(req)) return redirect(req, "/");
        const std::string display_name_sent = req.form("display_name").value_or("");
        const std::string username_sent = req.form("username").value_or("");
        // The passwords are never sent back to the page.
        const json form = {{"display_name", display_name_sent}, {"username", username_sent}};
        if (!verify_csrf_form(req)) return render_setup(req, json::array({SESSION_EXPIRED_MESSAGE}), form, 400);

        const std::string display_name = trim(display_name_sent);
        const std::string username = trim(username_sent);
        const std::string password = req.form("password").value_or("");
        const std::string password_confirm = req.form("password_confirm").value_or("");
        json errors = json::array();
        if (char_count(username) < MIN_USERNAME_LENGTH) errors.push_back(USERNAME_TOO_SHORT_MESSAGE);
        if (char_count(password) < MIN_PASSWORD_LENGTH) errors.push_back(PASSWORD_TOO_SHORT_MESSAGE);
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
        start_login_session(req, *user);
        redirect(req, "/");
    });

    router.get("/login", [](Request& req) {
        if (!first_run_complete(req)) return redirect(req, "/setup");
        render_login(req, req.query("next").value_or("/"), std::nullopt, 200);
    });

    router.post("/login", [](Request& req) {
        const std::string next = clean_next(req.form("next"));
        if (!verify_csrf_form(req)) return render_login(req, next, SESSION_EXPIRED_MESSAGE, 400);
        models::User user;
        try {
            user = services::auth::authenticate(req.session(), req.form("username").value_or(""),
                                                req.form("password").value_or(""), known_client_ip(req));
        } catch (const AccountLockedError&) {
            return render_login(req, next, LOCKED_MESSAGE, 429);
        } catch (const ValueError&) {
            return render_login(req, next, INVALID_LOGIN_MESSAGE, 400);
        }
        start_login_session(req, user);
        redirect(req, next);
    });

    router.get("/logout", [](Request& req) { do_logout(req); });

    // The layout's logout button; a forged post changes nothing.
    router.post("/logout", [](Request& req) {
        if (!verify_csrf_form(req)) return redirect(req, "/");
        do_logout(req);
    });
}

}  // namespace corvalane::web::routes
