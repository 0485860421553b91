#pragma once
// The request context handed to every handler, the router with its route groups, and response
// helpers.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/settings.hpp"
#include "db/session.hpp"
#include "models/user.hpp"
#include "web/context.hpp"
#include "web/form_parser.hpp"
#include "web/message.hpp"
#include "web/templates.hpp"

namespace corvalane::web {

inline constexpr const char* CSRF_COOKIE_NAME = "corvalane_csrf";
inline constexpr int CSRF_COOKIE_MAX_AGE = 604800;
inline constexpr const char* SESSION_COOKIE_NAME = "corvalane_session";
inline constexpr const char* DEVICE_COOKIE_NAME = "corvalane_device";
inline constexpr int DEVICE_COOKIE_MAX_AGE = 2592000;
// Carries one message across a redirect to the page that shows it.
inline constexpr const char* FLASH_COOKIE_NAME = "corvalane_flash";
inline constexpr int FLASH_COOKIE_MAX_AGE = 120;
// The colour scheme this browser was told to use ("light" or "dark"; absent: the system's).
inline constexpr const char* THEME_COOKIE_NAME = "corvalane_theme";
inline constexpr int THEME_COOKIE_MAX_AGE = 31536000;

// Sends the browser elsewhere with a 303; raised by require_login.
struct AuthRedirect {
    std::string location;
};

// Who may use a route.
enum class Access {
    PUBLIC,     // anyone
    SIGNED_IN,  // a signed-in user (or a paired phone acting for one); others are redirected
    PASSWORD,   // a user signed in with the password (a login cookie); a paired phone is sent to log in
    SETUP,      // only from this computer, and only until first-run setup is done (then to "/")
};

// What the route does with the database: a writer's transaction starts with BEGIN IMMEDIATE, so
// concurrent writers queue instead of failing; a reader never takes the write lock.
enum class Intent { READ, WRITE };

// Where a page or download is answered. A read runs on the connection's own network thread, which
// spares the hand-over to a worker and back and keeps as many pages in work as there are network
// threads. A route that may wait long for something else (the user's own drives, a file the size
// of the catalogue) runs on a worker, like every route that writes or checks a password, so that
// the other connections of that network thread never wait behind it.
enum class Runs { INLINE, ON_WORKER };

struct Route;

class Request;
void send_html(Request& req, std::string body, int status);
void send_json(Request& req, const nlohmann::json& body, int status);
void send_text(Request& req, std::string body, const std::string& content_type, int status);
void send_file(Request& req, FileBody file, const std::string& content_type, int status);
void redirect(Request& req, const std::string& location, int status);
void set_cookie(Request& req, const std::string& name, const std::string& value, int64_t max_age);
void delete_cookie(Request& req, const std::string& name);
void send_http_error(Request& req, int status, const std::string& detail);

class Request {
public:
    Request(const AppContext& app, const HttpRequest& http, HttpResponse& res);
    ~Request();
    Request(const Request&) = delete;

    const AppContext& app() const { return app_; }
    const std::string& method() const { return http_.method; }
    const std::string& path() const { return http_.path; }
    std::unordered_map<std::string, std::string> path_params;
    const std::string& param(const std::string& name) const;

    // The matched route (set by the router before access checks run).
    const Route* route = nullptr;

    // Per-request CSRF token (from the cookie, or freshly drawn) and whether it is new.
    std::string csrf_token;
    bool csrf_cookie_new = false;

    // The first value sent under the cookie's name, and every value (a browser sends one per
    // path the cookie was set for, the most specific path first).
    std::optional<std::string> cookie(std::string_view name) const;
    std::vector<std::string> cookies(std::string_view name) const;
    std::optional<std::string> header(const std::string& name) const;
    std::optional<std::string> query(const std::string& name) const;
    // Text fields of the posted form (URL-encoded or multipart); file parts are not text.
    std::optional<std::string> form(const std::string& name) const;
    std::vector<std::string> form_all(const std::string& name) const;
    bool form_has_file(const std::string& name) const;
    const FormFile* form_file(const std::string& name) const;
    size_t form_file_count() const;
    std::string client_ip() const;
    // The port the request came in on (0 when unknown).
    int local_port() const;
    bool is_https() const { return false; }
    // The request comes from this computer: from the loopback address, or from the very address
    // it was sent to (a browser on this computer opening the LAN address).
    bool from_this_computer() const;
    // The address this application answers on, as a browser names its origin
    // ("http://127.0.0.1:8420"): from the Host header, else the connection's own address.
    std::string own_origin() const;

    // The request's database session, opened on first use with the route's declared intent; the
    // frame commits it after a normal return and rolls it back on an error.
    db::Session& session();
    bool has_session() const { return session_ != nullptr; }
    bool writes() const;
    void commit();
    void rollback();
    // Commits and closes the session, so that the request holds no connection to the file (a
    // restore replaces it); a later session() opens a new one.
    void close_session();

    std::shared_ptr<const config::Settings> settings() const { return app_.settings; }

    // The signed-in user of a SIGNED_IN route (checked by the router before the handler runs).
    const models::User& user() const;
    // Memo of the recognised user for this request (filled by get_current_user), and the paired
    // device whose cookie recognised it (absent for a login cookie).
    bool user_resolved = false;
    std::shared_ptr<models::User> current_user;
    std::optional<Uuid> recognised_device;

    // The page's view data: the layout values of base_context (user, active navigation entry of
    // the route's group, LAN mode), the title, the CSRF token and a pending flash message.
    nlohmann::json view(const std::string& title);

    // A message shown once on the page the browser is sent to next (a signed cookie).
    void flash(const std::string& message);
    // The message a redirect left for this page, if any; the cookie is removed when read.
    std::optional<std::string> take_flash();

    void set_header(const std::string& name, const std::string& value);
    void set_status(int status);

private:
    friend void send_html(Request&, std::string, int);
    friend void send_json(Request&, const nlohmann::json&, int);
    friend void send_text(Request&, std::string, const std::string&, int);
    friend void send_file(Request&, FileBody, const std::string&, int);
    friend void redirect(Request&, const std::string&, int);
    friend void set_cookie(Request&, const std::string&, const std::string&, int64_t);
    friend void delete_cookie(Request&, const std::string&);
    friend void send_http_error(Request&, int, const std::string&);

    const AppContext& app_;
    const HttpRequest& http_;
    HttpResponse& res_;
    std::unique_ptr<db::Session> session_;
    bool flash_taken_ = false;
};

using Handler = std::function<void(Request&)>;
// How a form post whose CSRF token fails answers (the page's usual redirect, or a re-rendered
// form with a message); it changes nothing.
using Refusal = std::function<void(Request&)>;

struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
    Access access = Access::PUBLIC;
    Intent intent = Intent::READ;
    // The navigation entry the route's pages highlight ("" for none).
    std::string nav;
    bool csrf_protected = false;  // a form post: the router checks "csrf_token" first
    Refusal refusal;
    // Whether the route reads a request body (a form post does), and the limits of its form. A
    // body sent to any other route is refused before it is read.
    bool accepts_body = false;
    FormLimits form_limits;
    // Answered on the connection's own network thread (see Runs).
    bool runs_inline = false;
    struct Segment {
        std::string text;
        bool param = false;
        bool rest = false;
    };
    std::vector<Segment> segments;
};

// The routes of one page area with what they share: who may use them and the navigation entry
// they highlight.
struct GroupOptions {
    Access access = Access::SIGNED_IN;
    std::string nav;
};

class Router;

class RouteGroup {
public:
    RouteGroup(Router& router, GroupOptions options) : router_(router), options_(std::move(options)) {}

    // A page or download; reads unless the route declares that it writes. One that writes is
    // always answered on a worker.
    RouteGroup& get(const std::string& pattern, Handler handler, Intent intent = Intent::READ,
                    Runs runs = Runs::INLINE);
    // A state-changing form post. The router checks its CSRF token before the handler runs; a
    // refused post answers with `refusal` and changes nothing.
    RouteGroup& form(const std::string& pattern, Handler handler, Refusal refusal);
    // The same with limits of its own for the posted form (an upload).
    RouteGroup& form(const std::string& pattern, Handler handler, Refusal refusal, FormLimits limits);

private:
    Router& router_;
    GroupOptions options_;
};

// A refusal that sends the browser to `pattern`, with "{name}" replaced by the path parameter.
Refusal redirect_to(std::string pattern);

class Router {
public:
    // Patterns: "/projects/{project_id}", "/static/{path:path}" (the rest of the path). Fixed
    // segments win over parameters whatever the order of registration.
    Route& add(Route route);
    RouteGroup group(GroupOptions options) { return RouteGroup(*this, std::move(options)); }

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

inline constexpr const char* CROSS_SITE_MESSAGE = "This form was sent from another site, so it was refused.";
inline constexpr const char* SETUP_ELSEWHERE_MESSAGE =
    "Corvalane can only be set up on the computer it runs on. Open it there to create the administrator.";

// A state-changing request's browser says it comes from this application's own origin: its
// Origin header names it, or (without one) Sec-Fetch-Site says "same-origin" or "none". A client
// that sends neither (not a browser) passes; its CSRF token alone decides.
bool sent_from_own_origin(const Request& req);

// Runs the matched route: its access rule, the origin and CSRF checks of a form post, then the
// handler.
void dispatch(const Route& route, Request& req);

// ---- responses ---------------------------------------------------------------------------------

void send_html(Request& req, std::string body, int status = 200);
void send_json(Request& req, const nlohmann::json& body, int status = 200);
void send_text(Request& req, std::string body, const std::string& content_type, int status = 200);
// The open file's range as the body (the server sends it from the descriptor).
void send_file(Request& req, FileBody file, const std::string& content_type, int status = 200);
// Renders a page template into the layout with "request" (path) and "csrf_token" added.
void render(Request& req, const std::string& template_name, nlohmann::json data, int status = 200);
// The same with views shared between requests beneath the data (see SharedViews).
void render(Request& req, const std::string& template_name, nlohmann::json data, const SharedViews& shared,
            int status = 200);
void redirect(Request& req, const std::string& location, int status = 303);
void set_cookie(Request& req, const std::string& name, const std::string& value, int64_t max_age);
void delete_cookie(Request& req, const std::string& name);

// The double-submit check: a non-empty cookie and an equal, non-empty text field; in a browser
// session (a login or device cookie) the token must also be the one derived from that session.
bool verify_csrf(Request& req, const std::optional<std::string>& submitted);
// What a browser session's CSRF token is bound to: its login cookie ("session:" and the value),
// else its device cookie ("device:" and the value), each only when signed by this installation;
// empty for a browser that has neither.
std::string csrf_binding(const Request& req);
// verify_csrf on the form field "csrf_token".
bool verify_csrf_form(Request& req);
const std::string& get_csrf_token(Request& req);

}  // namespace corvalane::web
