#pragma once
// The request context handed to every handler, the router, and response helpers.
#include <httplib.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/settings.hpp"
#include "db/session.hpp"

namespace corvalane::models {
struct User;
}

namespace corvalane::web {

inline constexpr const char* CSRF_COOKIE_NAME = "corvalane_csrf";
inline constexpr int CSRF_COOKIE_MAX_AGE = 604800;
inline constexpr const char* SESSION_COOKIE_NAME = "corvalane_session";
inline constexpr const char* DEVICE_COOKIE_NAME = "corvalane_device";
inline constexpr int DEVICE_COOKIE_MAX_AGE = 2592000;

// Sends the browser elsewhere with a 303; raised by require_login.
struct AuthRedirect {
    std::string location;
};

class Request {
public:
    Request(const httplib::Request& raw, httplib::Response& res);
    ~Request();
    Request(const Request&) = delete;

    const httplib::Request& raw;
    httplib::Response& res;

    const std::string& method() const { return raw.method; }
    const std::string& path() const { return raw.path; }
    std::unordered_map<std::string, std::string> path_params;
    const std::string& param(const std::string& name) const;

    // Per-request CSRF token (from the cookie, or freshly drawn) and whether it is new.
    std::string csrf_token;
    bool csrf_cookie_new = false;

    std::optional<std::string> cookie(std::string_view name) const;
    std::optional<std::string> header(const std::string& name) const;
    std::optional<std::string> query(const std::string& name) const;
    // Text fields of the posted form (URL-encoded or multipart); file parts are not text.
    std::optional<std::string> form(const std::string& name) const;
    std::vector<std::string> form_all(const std::string& name) const;
    bool form_has_file(const std::string& name) const;
    const httplib::MultipartFormData* form_file(const std::string& name) const;
    std::string client_ip() const;
    bool is_https() const { return false; }

    // The request's database session, opened on first use (write intent for POST); the frame
    // commits it after a normal return and rolls it back on an error.
    db::Session& session();
    bool has_session() const { return session_ != nullptr; }
    void commit();
    void rollback();

    std::shared_ptr<const config::Settings> settings();

    // Memo of the recognised user for this request (filled by get_current_user).
    bool user_resolved = false;
    std::shared_ptr<models::User> user;

private:
    void parse_form() const;
    mutable bool form_parsed_ = false;
    mutable std::multimap<std::string, std::string> form_fields_;
    std::unique_ptr<db::Session> session_;
    std::shared_ptr<const config::Settings> settings_;
};

using Handler = std::function<void(Request&)>;

struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
    bool csrf_protected = false;  // a state-changing POST that checks "csrf_token"
    struct Segment {
        std::string text;
        bool param = false;
        bool rest = false;
    };
    std::vector<Segment> segments;
};

class Router {
public:
    // Patterns: "/projects/{project_id}", "/static/{path:path}" (the rest of the path).
    void add(const std::string& method, const std::string& pattern, Handler handler);
    void get(const std::string& pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
    // A state-changing POST route; listed for the CSRF walk of the tests.
    void post(const std::string& pattern, Handler handler);

    struct Match {
        const Route* route = nullptr;
        bool method_mismatch = false;
        std::unordered_map<std::string, std::string> params;
    };
    Match match(const std::string& method, const std::string& path) const;
    const std::vector<Route>& routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

// ---- responses ---------------------------------------------------------------------------------

void send_html(Request& req, std::string body, int status = 200);
void send_json(Request& req, const nlohmann::json& body, int status = 200);
void send_text(Request& req, std::string body, const std::string& content_type, int status = 200);
// Renders a template with "request" (path) and "csrf_token" added to the data.
void render(Request& req, const std::string& template_name, nlohmann::json data, int status = 200);
void redirect(Request& req, const std::string& location, int status = 303);
void set_cookie(Request& req, const std::string& name, const std::string& value, int64_t max_age);
void delete_cookie(Request& req, const std::string& name);

// The double-submit check: a non-empty cookie and an equal, non-empty text field.
bool verify_csrf(Request& req, const std::optional<std::string>& submitted);
// verify_csrf on the form field "csrf_token".
bool verify_csrf_form(Request& req);
const std::string& get_csrf_token(Request& req);

}  // namespace corvalane::web
