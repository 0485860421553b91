#include "web/app.hpp"

#include <malloc.h>
#include <SQLiteCpp/Exception.h>
#include <arpa/inet.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <thread>

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "core/logging.hpp"
#include "core/resources.hpp"
#include "core/settings.hpp"
#include "security/primitives.hpp"
#include "web/app_internal.hpp"
#include "web/routes/registry.hpp"
#include "web/server.hpp"
#include "web/templates.hpp"

namespace corvalane::web {

namespace {

const logging::Logger& web_log() {
    static const logging::Logger logger = logging::get_logger("web");
    return logger;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The host part of a Host header ("127.0.0.1:8420" -> "127.0.0.1", "[::1]:80" -> "[::1]").
std::string host_without_port(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    size_t colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

bool is_loopback_host(const std::string& name) {
    if (name == "localhost" || name == "[::1]") return true;
    in_addr addr{};
    if (inet_pton(AF_INET, name.c_str(), &addr) == 1) return (ntohl(addr.s_addr) >> 24) == 127;
    return false;
}

constexpr const char* BUSY_MESSAGE = "The database is busy with other work. Please try again in a moment.";
constexpr const char* NO_BODY_MESSAGE = "This address takes no request body.";

bool database_busy(const SQLite::Exception& e) {
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// What the response sets a cookie to: its value, "" when it removes it, absent when it leaves it.
std::optional<std::string> cookie_set_by(const HttpResponse& res, const std::string& name) {
    std::optional<std::string> out;
    for (const auto& [key, value] : res.headers) {
        if (!header_name_equals(key, "Set-Cookie") || value.rfind(name + "=", 0) != 0) continue;
        std::string v = value.substr(name.size() + 1, value.find(';') - name.size() - 1);
        const bool removed = v.empty() || v == "\"\"" || value.find("Max-Age=0;") != std::string::npos;
        out = removed ? std::string() : v;
    }
    return out;
}

// The engine's limits sized to this machine: a network thread per core (up to eight), which also
// answer the pages that only read, and enough workers to keep every core busy while others wait on
// the write lock, a file or a login's password check, and no more (each thread that answers may
// hold a database connection with its page cache).
ServerLimits limits_for_this_machine() {
    ServerLimits limits;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    limits.workers = std::clamp(4 * cores, 8u, 32u);
    limits.network_threads = std::min(cores, 8u);
    return limits;
}

class HttpApp : public App, public HttpHandler {
public:
    explicit HttpApp(std::shared_ptr<const AppContext> context)
        : context_(std::move(context)), server_(*this, limits_for_this_machine()) {}
    Router& router() { return router_; }
    const Router& routes() const override { return router_; }

    bool bind(const std::string& host, int port) override {
        bound_host_ = host;
        return server_.bind(host, port);
    }

    void serve() override { server_.serve(); }

    // Safe from any thread, also before serve() has started.
    void stop() override { server_.stop(); }

    // Decided on the headers alone, before any body is read.
    Admission admit(const HttpRequest& rq) override {
        Admission a;
        a.runs_inline = true;  // refusals are answered at once
        if (!host_allowed(rq)) return refuse(a, 400, "Invalid host header.");
        auto m = router_.match(rq.method, rq.path);
        if (!m.route)
            return refuse(a, m.method_mismatch ? 405 : 404, m.method_mismatch ? "Method Not Allowed" : "Not Found");
        a.route = m.route;
        a.params = std::move(m.params);
        a.runs_inline = m.route->runs_inline;
        if (!rq.has_body()) return a;
        // 411 for a body in chunks (no length to refuse it by), 413 for one of declared length.
        if (!m.route->accepts_body) return refuse(a, rq.chunked ? 411 : 413, NO_BODY_MESSAGE);
        a.limits = m.route->form_limits;
        if (!rq.chunked && rq.content_length > a.limits.max_body_bytes())
            return refuse(a, 413, form_too_large_message(a.limits));
        a.read_body = true;
        return a;
    }

    // After a burst of requests: the idle database connections but two are closed, the page
    // caches of those two and the allocator's free memory go back to the system, so that the
    // resident size falls back toward the idle one.
    void idle() override {
        if (context_->engine) context_->engine->release_idle_memory();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }

    void respond(const HttpRequest& rq, const Admission& admission, HttpResponse& rs) override {
        Request req(*context_, rq, rs);
        // CSRF cookie layer, on the way in: a signed-in browser's token is derived from its
        // session; any other browser keeps the token of its cookie or gets a new one.
        const std::string binding = csrf_binding(req);
        if (!binding.empty()) {
            req.csrf_token = security::csrf_token_for(context_->secret_key, binding);
            const auto sent = req.cookies(CSRF_COOKIE_NAME);
            req.csrf_cookie_new = std::find(sent.begin(), sent.end(), req.csrf_token) == sent.end();
        } else if (auto cookie = req.cookie(CSRF_COOKIE_NAME); cookie && !cookie->empty()) {
            req.csrf_token = *cookie;
        } else {
            req.csrf_token = security::generate_csrf_token();
            req.csrf_cookie_new = true;
        }
        if (admission.refuse_status != 0) {
            send_http_error(req, admission.refuse_status, admission.refuse_detail);
        } else if (!rq.form.ok()) {
            // Nothing of a form that broke a limit reaches the handler.
            send_http_error(req, rq.form.problem == FormProblem::TOO_LARGE ? 413 : 400, rq.form.problem_message);
        } else {
            run_route(req, admission, rs);
        }
        // Security-headers layer: the route's own values stay.
        for (const auto& [name, value] : security::SECURITY_HEADERS) {
            if (!rs.has_header(name)) rs.set_header(name, value);
        }
        // The pages of a signed-in user are never kept by the browser or anything between.
        if (req.current_user && !rs.has_header("Cache-Control")) rs.set_header("Cache-Control", "no-store");
        // CSRF cookie layer, on the way out: a sign-in (or a pairing) binds the token to the new
        // session at once.
        const std::string binding_after = csrf_binding_after(req, rs, binding);
        if (!binding_after.empty() && binding_after != binding) {
            set_cookie(req, CSRF_COOKIE_NAME, security::csrf_token_for(context_->secret_key, binding_after),
                       CSRF_COOKIE_MAX_AGE);
        } else if (req.csrf_cookie_new) {
            set_cookie(req, CSRF_COOKIE_NAME, req.csrf_token, CSRF_COOKIE_MAX_AGE);
        }
    }

private:
    static Admission& refuse(Admission& a, int status, std::string detail) {
        a.refuse_status = status;
        a.refuse_detail = std::move(detail);
        a.runs_inline = true;
        return a;
    }

    bool host_allowed(const HttpRequest& rq) const {
        const std::string* host = find_header(rq.headers, "Host");
        if (!host) return true;
        std::string name = lower(host_without_port(*host));
        if (is_loopback_host(name)) return true;
        return !bound_host_.empty() && name == bound_host_;
    }

    // The session the browser holds once this answer is in: a login or device cookie the answer
    // sets replaces the request's, one it removes is gone.
    std::string csrf_binding_after(const Request& req, const HttpResponse& rs, const std::string& before) const {
        const auto session = cookie_set_by(rs, SESSION_COOKIE_NAME);
        const auto device = cookie_set_by(rs, DEVICE_COOKIE_NAME);
        if (!session && !device) return before;
        if (session && !session->empty()) return "session:" + *session;
        if (!session && before.rfind("session:", 0) == 0) return before;
        if (device) return device->empty() ? std::string() : "device:" + *device;
        const std::string binding = csrf_binding(req);
        return binding.rfind("device:", 0) == 0 ? binding : std::string();
    }

    void run_route(Request& req, const Admission& admission, HttpResponse& rs) {
        req.path_params = admission.params;
        req.route = admission.route;
        try {
            dispatch(*admission.route, req);
            req.commit();
        } catch (const AuthRedirect& r) {
            req.rollback();
            rs.clear();
            redirect(req, r.location, 303);
        } catch (const HttpError& e) {
            req.rollback();
            send_http_error(req, e.status(), e.detail());
        } catch (const SQLite::Exception& e) {
            req.rollback();
            if (!database_busy(e)) return internal_error(req, rs, e);
            busy(req, rs, e);
        } catch (const db::DatabaseBusyError& e) {
            // The file is held by a restore elsewhere for longer than a request waits.
            req.rollback();
            busy(req, rs, e);
        } catch (const std::exception& e) {
            req.rollback();
            internal_error(req, rs, e);
        }
    }

    void busy(Request& req, HttpResponse& rs, const std::exception& e) {
        web_log().warning(std::string("Database busy on ") + req.method() + " " + req.path() + ": " + e.what());
        rs.clear();
        send_http_error(req, 503, BUSY_MESSAGE);
        rs.set_header("Retry-After", "5");
    }

    void internal_error(Request& req, HttpResponse& rs, const std::exception& e) {
        web_log().error(std::string("Unhandled error on ") + req.method() + " " + req.path() + ": " + e.what());
        rs.clear();
        send_text(req, "Internal Server Error", "text/plain; charset=utf-8", 500);
    }

    std::shared_ptr<const AppContext> context_;
    HttpServer server_;
    Router router_;
    std::string bound_host_;
};

}  // namespace

std::string media_type_for(const std::string& filename) {
    std::string ext =
        lower(filename.substr(filename.rfind('.') == std::string::npos ? filename.size() : filename.rfind('.')));
    static const std::pair<const char*, const char*> TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "application/javascript"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
        {".flac", "audio/flac"},
        {".ogg", "audio/ogg"},
        {".m4a", "audio/mp4"},
        {".aif", "audio/aiff"},
        {".aiff", "audio/aiff"},
        {".mp4", "video/mp4"},
        {".mov", "video/quicktime"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
    };
    for (const auto& [e, t] : TYPES)
        if (ext == e) return t;
    return "application/octet-stream";
}

void send_http_error(Request& req, int status, const std::string& detail) {
    req.res_.erase_header("Location");
    std::string accept = req.header("Accept").value_or("");
    if (accept.find("text/html") == std::string::npos) {
        send_json(req, {{"detail", detail}}, status);
        return;
    }
    std::string return_path = "/";
    for (const char* prefix : {"/analytics", "/backup", "/projects"}) {
        if (req.path().rfind(prefix, 0) == 0) {
            return_path = prefix;
            break;
        }
    }
    try {
        render(req, "error.html", {{"status_code", status}, {"detail", detail}, {"return_path", return_path}}, status);
    } catch (const std::exception&) {
        send_json(req, {{"detail", detail}}, status);
    }
}

std::unique_ptr<App> create_app(std::shared_ptr<const AppContext> context) {
    const auto& settings = *context->settings;
    logging::configure_logging(settings.logs_dir(), settings.log_level);
    // Page templates are compiled when a page first needs them, so that the first answer never
    // waits for them and an idle server holds only what was asked for.
    auto app = std::make_unique<HttpApp>(std::move(context));
    routes::register_page_areas(app->router());
    web_log().info("Corvalane application initialized (env=" + settings.app_env + ")");
    return app;
}

std::unique_ptr<App> create_app() { return create_app(make_app_context()); }

}  // namespace corvalane::web
