/*
 * Wraps one parsed HTTP request and its response for the handlers: the Request reads cookies,
 * headers, query and form fields from the parsed request, opens a database session on first use,
 * and writes status, headers and body into the response. Router::add splits each pattern into
 * segments once, and Router::match splits the path the same way and picks the most specific
 * fitting route. dispatch then applies the route's access rule, and for a form post the origin
 * check and the CSRF check, before calling the handler. The send and render helpers replace the
 * response body, and the CSRF helpers implement a double-submit check tied to a signed login or
 * device cookie.
 */
#include "web/http.hpp"

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "core/text.hpp"
#include "security/primitives.hpp"
#include "web/deps.hpp"
#include "web/templates.hpp"

namespace corvalane::web {

Request::Request(const AppContext& app, const HttpRequest& http, HttpResponse& res)
    : app_(app), http_(http), res_(res) {}
Request::~Request() = default;

// A missing parameter yields a reference to a function-static empty string, so callers always get
// a valid reference but cannot tell a missing parameter from an empty one.
const std::string& Request::param(const std::string& name) const {
    static const std::string empty;
    auto it = path_params.find(name);
    return it == path_params.end() ? empty : it->second;
}

namespace {

// Calls `found` with each value sent under the cookie's name, in the order sent; stops when it
// returns true.
template <class Found>
void each_cookie(const HeaderList& headers, std::string_view name, Found found) {
    // Every Cookie header is scanned in order. Each one is split at ';', and leading spaces are
    // dropped from each pair. A pair without '=' is skipped, and the name comparison is exact and
    // case-sensitive. From a matching value, trailing spaces and one pair of surrounding double
    // quotes are removed: for example, ` corvalane_flash="abc" ` yields abc.
    for (const auto& [key, header] : headers) {
        if (!header_name_equals(key, "Cookie")) continue;
        std::string_view s = header;
        size_t pos = 0;
        while (pos < s.size()) {
            size_t end = s.find(';', pos);
            if (end == std::string_view::npos) end = s.size();
            std::string_view part = s.substr(pos, end - pos);
            while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
            size_t eq = part.find('=');
            if (eq != std::string_view::npos && part.substr(0, eq) == name) {
                std::string_view value = part.substr(eq + 1);
                while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                if (found(value)) return;
            }
            // At the last pair, end equals s.size(), so pos goes one past the end and the loop
            // stops.
            pos = end + 1;
        }
    }
}

bool is_loopback_address(const std::string& ip) { return ip == "127.0.0.1" || ip == "::1" || ip == "::ffff:127.0.0.1"; }

}  // namespace

std::optional<std::string> Request::cookie(std::string_view name) const {
    std::optional<std::string> out;
    // Returning true stops at the first value sent, which the browser orders most specific path
    // first.
    each_cookie(http_.headers, name, [&](std::string_view value) {
        out = std::string(value);
        return true;
    });
    return out;
}

std::vector<std::string> Request::cookies(std::string_view name) const {
    std::vector<std::string> out;
    // Returning false keeps scanning, so every value under the name is collected in the order
    // sent.
    each_cookie(http_.headers, name, [&](std::string_view value) {
        out.emplace_back(value);
        return false;
    });
    return out;
}

std::optional<std::string> Request::header(const std::string& name) const {
    const std::string* value = find_header(http_.headers, name);
    if (!value) return std::nullopt;
    return *value;
}

std::optional<std::string> Request::query(const std::string& name) const {
    // Query and form lookups return the first field with the name; form_all below returns all of
    // them in posted order.
    for (const auto& [k, v] : http_.query)
        if (k == name) return v;
    return std::nullopt;
}

std::optional<std::string> Request::form(const std::string& name) const {
    for (const auto& [k, v] : http_.form.fields)
        if (k == name) return v;
    return std::nullopt;
}

std::vector<std::string> Request::form_all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : http_.form.fields)
        if (k == name) out.push_back(v);
    return out;
}

bool Request::form_has_file(const std::string& name) const { return form_file(name) != nullptr; }

size_t Request::form_file_count() const { return http_.form.files.size(); }

const FormFile* Request::form_file(const std::string& name) const {
    for (const auto& [k, f] : http_.form.files)
        if (k == name) return &f;
    return nullptr;
}

std::string Request::client_ip() const { return http_.remote_addr; }

int Request::local_port() const { return http_.local_port; }

bool Request::from_this_computer() const {
    if (is_loopback_address(http_.remote_addr)) return true;
    // An empty remote address never counts as local, even when the local address is also empty.
    return !http_.remote_addr.empty() && http_.remote_addr == http_.local_addr;
}

std::string Request::own_origin() const {
    if (auto host = header("Host"); host && !host->empty()) return "http://" + *host;
    std::string addr =
        http_.local_addr.find(':') != std::string::npos ? "[" + http_.local_addr + "]" : http_.local_addr;
    return "http://" + addr + ":" + std::to_string(http_.local_port);
}

bool Request::writes() const {
    // The route's declared intent decides. Only when no route is set does every method other than
    // GET and HEAD count as writing.
    if (route) return route->intent == Intent::WRITE;
    return http_.method != "GET" && http_.method != "HEAD";
}

db::Session& Request::session() {
    // The session's mode is fixed by writes() at the first call, so `route` must be set before any
    // code asks for the session.
    if (!session_) session_ = std::make_unique<db::Session>(app_.engine, writes());
    return *session_;
}

void Request::commit() {
    // Commits but keeps the session open, unlike close_session.
    if (session_) session_->commit();
}

void Request::close_session() {
    if (!session_) return;
    session_->commit();
    session_.reset();
}

void Request::rollback() {
    if (session_) {
        // Any exception from the rollback is swallowed, so a caller that is already handling an
        // error keeps that error.
        try {
            session_->rollback();
        } catch (...) {}
    }
}

const models::User& Request::user() const {
    if (!current_user) throw std::logic_error("Request::user() on a route that does not require a signed-in user");
    return *current_user;
}

nlohmann::json Request::view(const std::string& title) {
    nlohmann::json data = base_context(*this, current_user.get(), route ? route->nav : std::string());
    data["title"] = title;
    data["csrf_token"] = csrf_token;
    return data;
}

void Request::flash(const std::string& message) {
    // The signed payload {"message": ...} rides in a cookie that expires after
    // FLASH_COOKIE_MAX_AGE seconds.
    set_cookie(*this, FLASH_COOKIE_NAME, app_.flash_tokens.dumps({{"message", message}}), FLASH_COOKIE_MAX_AGE);
}

std::optional<std::string> Request::take_flash() {
    if (flash_taken_) return std::nullopt;
    // The flag is set before anything is looked at, so a second call returns nothing even when the
    // first found no message.
    flash_taken_ = true;
    auto token = cookie(FLASH_COOKIE_NAME);
    if (!token || token->empty()) return std::nullopt;
    // The cookie is deleted before its token is checked, so an expired or badly signed flash is
    // cleared as well.
    delete_cookie(*this, FLASH_COOKIE_NAME);
    auto payload = app_.flash_tokens.loads(*token, FLASH_COOKIE_MAX_AGE);
    if (!payload || !payload->is_object()) return std::nullopt;
    auto message = payload->find("message");
    if (message == payload->end() || !message->is_string()) return std::nullopt;
    return message->get<std::string>();
}

void Request::set_header(const std::string& name, const std::string& value) { res_.set_header(name, value); }

void Request::set_status(int status) { res_.status = status; }

// ---- routing ------------------------------------------------------------------------------------

Route& Router::add(Route r) {
    // Splitting starts after the leading '/'. "/projects/{project_id}" gives a fixed "projects"
    // and a parameter "project_id". "/" gives one empty fixed segment, and a trailing slash adds
    // an empty fixed segment.
    const std::string& pattern = r.pattern;
    r.segments.clear();
    size_t pos = 1;
    while (pos <= pattern.size()) {
        size_t end = pattern.find('/', pos);
        if (end == std::string::npos) end = pattern.size();
        std::string seg = pattern.substr(pos, end - pos);
        Route::Segment s;
        // "{}" has size 2 and stays fixed text. A name of exactly ":path" is too short to be
        // stripped and stays an ordinary parameter.
        if (seg.size() > 2 && seg.front() == '{' && seg.back() == '}') {
            s.param = true;
            s.text = seg.substr(1, seg.size() - 2);
            if (s.text.size() > 5 && s.text.substr(s.text.size() - 5) == ":path") {
                s.rest = true;
                s.text.resize(s.text.size() - 5);
            }
        } else {
            s.text = seg;
        }
        r.segments.push_back(std::move(s));
        pos = end + 1;
    }
    routes_.push_back(std::move(r));
    // The returned reference points into the vector and holds only until the next add.
    return routes_.back();
}

RouteGroup& RouteGroup::get(const std::string& pattern, Handler handler, Intent intent, Runs runs) {
    // runs_inline needs both READ intent and Runs::INLINE, so a WRITE route runs on a worker
    // whatever `runs` says.
    router_.add({.method = "GET",
                 .pattern = pattern,
                 .handler = std::move(handler),
                 .access = options_.access,
                 .intent = intent,
                 .nav = options_.nav,
                 .runs_inline = intent == Intent::READ && runs == Runs::INLINE});
    return *this;
}

RouteGroup& RouteGroup::form(const std::string& pattern, Handler handler, Refusal refusal) {
    return form(pattern, std::move(handler), std::move(refusal), FormLimits{});
}

RouteGroup& RouteGroup::form(const std::string& pattern, Handler handler, Refusal refusal, FormLimits limits) {
    // A form route is always a CSRF-protected POST with WRITE intent that accepts a body.
    router_.add({.method = "POST",
                 .pattern = pattern,
                 .handler = std::move(handler),
                 .access = options_.access,
                 .intent = Intent::WRITE,
                 .nav = options_.nav,
                 .csrf_protected = true,
                 .refusal = std::move(refusal),
                 .accepts_body = true,
                 .form_limits = std::move(limits)});
    return *this;
}

Refusal redirect_to(std::string pattern) {
    // Placeholders are filled when the refusal runs. For "/projects/{project_id}/edit" with
    // project_id 7, the target is "/projects/7/edit". An unknown name inserts "", and text from an
    // unclosed '{' onward is copied unchanged.
    return [pattern = std::move(pattern)](Request& req) {
        std::string target;
        size_t pos = 0;
        while (pos < pattern.size()) {
            size_t open = pattern.find('{', pos);
            size_t close = open == std::string::npos ? std::string::npos : pattern.find('}', open);
            if (close == std::string::npos) {
                target += pattern.substr(pos);
                break;
            }
            target += pattern.substr(pos, open - pos);
            target += req.param(pattern.substr(open + 1, close - open - 1));
            pos = close + 1;
        }
        redirect(req, target);
    };
}

namespace {
// At the first segment where two matching patterns differ in kind, a fixed text beats a parameter
// and a parameter beats the rest of the path.
bool more_specific(const Route& a, const Route& b) {
    // With "/projects/new" against "/projects/{id}", segment 1 ranks 2 against 1, so the fixed
    // route wins. If the routes agree over their shared length, the result is false, and the route
    // kept earlier stays the best.
    auto rank = [](const Route::Segment& s) { return s.rest ? 0 : s.param ? 1 : 2; };
    for (size_t i = 0; i < a.segments.size() && i < b.segments.size(); ++i) {
        const int ra = rank(a.segments[i]);
        const int rb = rank(b.segments[i]);
        if (ra != rb) return ra > rb;
    }
    return false;
}
}  // namespace

Router::Match Router::match(const std::string& method, const std::string& path) const {
    Match result;
    // A path not starting with '/' matches nothing and is not flagged as a method mismatch.
    if (path.empty() || path[0] != '/') return result;
    std::vector<std::string_view> parts;
    std::string_view p(path);
    size_t pos = 1;
    while (pos <= p.size()) {
        size_t end = p.find('/', pos);
        if (end == std::string_view::npos) end = p.size();
        parts.push_back(p.substr(pos, end - pos));
        pos = end + 1;
    }
    // The rest of the path from part i on.
    auto rest_from = [&](size_t i) { return p.substr(static_cast<size_t>(parts[i].data() - p.data())); };
    auto fits = [&](const Route& r) {
        for (size_t i = 0; i < r.segments.size(); ++i) {
            const auto& s = r.segments[i];
            if (i >= parts.size()) return false;
            // A rest segment accepts the remainder only when it is non-empty.
            // "/static/{path:path}" matches "/static/css/a.css" with path "css/a.css", but it does
            // not match "/static/".
            if (s.rest) return !rest_from(i).empty();
            // A parameter must not be empty. Without a rest segment, the number of parts must
            // equal the number of segments.
            if (s.param ? parts[i].empty() : s.text != parts[i]) return false;
        }
        return r.segments.size() == parts.size();
    };
    // HEAD is matched against GET routes.
    const std::string_view m = method == "HEAD" ? std::string_view("GET") : std::string_view(method);
    // Among the patterns that fit, the most specific wins; only its parameters are taken.
    const Route* best = nullptr;
    for (const auto& r : routes_) {
        if (!fits(r)) continue;
        if (r.method != m) {
            // The flag records that some route fits the path under another method. It is cleared
            // below once a route with the right method is found.
            result.method_mismatch = true;
            continue;
        }
        if (!best || more_specific(r, *best)) best = &r;
    }
    if (best) {
        result.route = best;
        result.method_mismatch = false;
        for (size_t i = 0; i < best->segments.size(); ++i) {
            const auto& s = best->segments[i];
            if (s.rest)
                result.params[s.text] = std::string(rest_from(i));
            else if (s.param)
                result.params[s.text] = std::string(parts[i]);
        }
    }
    return result;
}

bool sent_from_own_origin(const Request& req) {
    // When an Origin header is present, it alone decides, compared case-insensitively with
    // own_origin(); Sec-Fetch-Site is consulted only without one.
    if (auto origin = req.header("Origin"))
        return text::to_lower_ascii(*origin) == text::to_lower_ascii(req.own_origin());
    if (auto site = req.header("Sec-Fetch-Site")) return *site == "same-origin" || *site == "none";
    // Neither header: not a browser; the token alone decides.
    return true;
}

void dispatch(const Route& route, Request& req) {
    switch (route.access) {
        case Access::PUBLIC:
            break;
        case Access::SIGNED_IN:
            // require_login and require_password_login produce the user that is copied into
            // current_user, which Request::user() then reads.
            req.current_user = std::make_shared<models::User>(require_login(req));
            break;
        case Access::PASSWORD:
            req.current_user = std::make_shared<models::User>(require_password_login(req));
            break;
        case Access::SETUP:
            if (!req.from_this_computer()) throw HttpError(403, SETUP_ELSEWHERE_MESSAGE);
            // After first-run setup, a setup route redirects to "/" and its handler does not run.
            if (first_run_complete(req)) return redirect(req, "/");
            break;
    }
    // The origin check comes first, so a cross-site post gets 403 even with a valid token. The
    // refusal answers only a failed token.
    if (route.csrf_protected && !sent_from_own_origin(req)) throw HttpError(403, CROSS_SITE_MESSAGE);
    if (route.csrf_protected && !verify_csrf_form(req)) {
        if (route.refusal) return route.refusal(req);
        throw HttpError(400, "Your session expired. Please try again.");
    }
    route.handler(req);
}

void send_html(Request& req, std::string body, int status) {
    send_text(req, std::move(body), "text/html; charset=utf-8", status);
}

void send_json(Request& req, const nlohmann::json& body, int status) {
    send_text(req, json_out::dumps(body), "application/json", status);
}

void send_text(Request& req, std::string body, const std::string& content_type, int status) {
    req.res_.status = status;
    // Body and file exclude each other: send_text clears the file, and send_file below clears the
    // body.
    req.res_.file.reset();
    req.res_.body = std::move(body);
    req.res_.set_header("Content-Type", content_type);
}

void send_file(Request& req, FileBody file, const std::string& content_type, int status) {
    req.res_.status = status;
    req.res_.body.clear();
    req.res_.file = std::move(file);
    req.res_.set_header("Content-Type", content_type);
}

void render(Request& req, const std::string& template_name, nlohmann::json data, int status) {
    render(req, template_name, std::move(data), SharedViews{}, status);
}

void render(Request& req, const std::string& template_name, nlohmann::json data, const SharedViews& shared,
            int status) {
    // Data that is not an object is replaced with an empty object, so anything passed in that form
    // is dropped.
    if (!data.is_object()) data = nlohmann::json::object();
    data["request"] = view_object("path", req.path());
    if (!data.contains("csrf_token")) data["csrf_token"] = req.csrf_token;
    // A caller-supplied "flash" leaves the flash cookie unread, and it stays for a later page.
    if (!data.contains("flash")) {
        if (auto message = req.take_flash()) data["flash"] = *message;
    }
    send_html(req, render_page(template_name, data, shared), status);
}

void redirect(Request& req, const std::string& location, int status) {
    req.res_.status = status;
    // Only the status and Location are set; any body already written stays.
    req.res_.set_header("Location", location);
}

void set_cookie(Request& req, const std::string& name, const std::string& value, int64_t max_age) {
    std::string cookie =
        name + "=" + value + "; HttpOnly; Max-Age=" + std::to_string(max_age) + "; Path=/; SameSite=lax";
    // Secure is added only when is_https() is true.
    if (req.is_https()) cookie += "; Secure";
    req.res_.add_header("Set-Cookie", cookie);
}

void delete_cookie(Request& req, const std::string& name) {
    // Path=/ matches the path set_cookie uses, so this replaces that cookie. Max-Age=0 and a past
    // expiry remove it.
    req.res_.add_header(
        "Set-Cookie", name + "=\"\"; HttpOnly; Max-Age=0; Path=/; SameSite=lax; expires=Thu, 01 Jan 1970 00:00:00 GMT");
}

std::string csrf_binding(const Request& req) {
    // Only a cookie this installation signed counts (a signature check, no database): a planted
    // cookie of the attacker's own making binds nothing.
    const AppContext& app = req.app();
    // Login cookies are tried before device cookies. Among several values sent under one name, the
    // first that verifies within its lifetime binds the token.
    for (const auto& value : req.cookies(SESSION_COOKIE_NAME)) {
        if (!value.empty() && app.session_tokens.loads(value, app.settings->session_minutes * 60))
            return "session:" + value;
    }
    for (const auto& value : req.cookies(DEVICE_COOKIE_NAME)) {
        if (!value.empty() && app.device_tokens.loads(value, int64_t{DEVICE_COOKIE_MAX_AGE})) return "device:" + value;
    }
    return "";
}

bool verify_csrf(Request& req, const std::optional<std::string>& submitted) {
    if (!submitted || submitted->empty()) return false;
    // Any of the cookies sent under the name may hold it: a cookie planted for a narrower path
    // comes first but must not lock the browser out of its own forms.
    bool matches_cookie = false;
    // Every cookie is compared, with the comparison placed before the ||, so the loop never stops
    // early on a match.
    for (const auto& cookie : req.cookies(CSRF_COOKIE_NAME))
        matches_cookie = (!cookie.empty() && security::constant_time_equals(cookie, *submitted)) || matches_cookie;
    if (!matches_cookie) return false;
    const std::string binding = csrf_binding(req);
    // Without a verified login or device cookie, the plain double-submit match suffices. Otherwise
    // the submitted token must also equal the one derived from the secret key and the binding.
    if (binding.empty()) return true;
    return security::constant_time_equals(security::csrf_token_for(req.app().secret_key, binding), *submitted);
}

bool verify_csrf_form(Request& req) {
    // A file part named csrf_token fails the check outright, so the token must arrive as a text
    // field.
    if (req.form_has_file("csrf_token")) return false;
    return verify_csrf(req, req.form("csrf_token"));
}

const std::string& get_csrf_token(Request& req) { return req.csrf_token; }

}  // namespace corvalane::web
