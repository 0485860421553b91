#include "web/app.hpp"

#include <arpa/inet.h>

#include <condition_variable>
#include <mutex>
#include <cctype>
#include <chrono>
#include <exception>
#include <thread>

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "core/logging.hpp"
#include "core/resources.hpp"
#include "core/settings.hpp"
#include "security/primitives.hpp"
#include "web/app_internal.hpp"
#include "web/routes/registry.hpp"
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

class HttpApp : public App {
public:
    explicit HttpApp(std::shared_ptr<const AppContext> context) : context_(std::move(context)) {
        server_.set_tcp_nodelay(true);
        server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
        server_.set_keep_alive_max_count(1000);
        server_.set_keep_alive_timeout(5);
        server_.set_payload_max_length(64 * 1024 * 1024);
        auto dispatch = [this](const httplib::Request& rq, httplib::Response& rs) { handle(rq, rs); };
        server_.Get(".*", dispatch);
        server_.Post(".*", dispatch);
        server_.Put(".*", dispatch);
        server_.Delete(".*", dispatch);
        server_.Patch(".*", dispatch);
        server_.Options(".*", dispatch);
        server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content("Internal Server Error", "text/plain; charset=utf-8");
        });
    }

    Router& router() { return router_; }
    const Router& routes() const override { return router_; }

    bool bind(const std::string& host, int port) override {
        bound_host_ = host;
        return server_.bind_to_port(host, port);
    }

    // Serves until stop(). A watcher owned by this call waits for the stop request and ends the
    // serving loop once it runs, so a stop that comes before the loop has started is not lost.
    void serve() override {
        std::thread watcher([this] {
            std::unique_lock lock(stop_mutex_);
            stop_cv_.wait(lock, [this] { return stop_requested_ || serving_done_; });
            while (!serving_done_) {
                if (server_.is_running()) {
                    server_.stop();
                    return;
                }
                stop_cv_.wait_for(lock, std::chrono::milliseconds(5));
            }
        });
        bool stop_first;
        {
            std::lock_guard lock(stop_mutex_);
            stop_first = stop_requested_;
        }
        if (!stop_first) server_.listen_after_bind();
        {
            std::lock_guard lock(stop_mutex_);
            serving_done_ = true;
        }
        stop_cv_.notify_all();
        watcher.join();
    }

    // Safe from any thread, also before serve() has started.
    void stop() override {
        {
            std::lock_guard lock(stop_mutex_);
            stop_requested_ = true;
        }
        stop_cv_.notify_all();
    }

private:
    bool host_allowed(const httplib::Request& rq) const {
        if (!rq.has_header("Host")) return true;
        std::string name = lower(host_without_port(rq.get_header_value("Host")));
        if (is_loopback_host(name)) return true;
        return !bound_host_.empty() && name == bound_host_;
    }

    void route(Request& req) {
        auto m = router_.match(req.method(), req.path());
        if (!m.route) {
            if (m.method_mismatch) throw HttpError(405, "Method Not Allowed");
            throw HttpError(404, "Not Found");
        }
        req.path_params = std::move(m.params);
        req.route = m.route;
        dispatch(*m.route, req);
    }

    void handle(const httplib::Request& rq, httplib::Response& rs) {
        Request req(*context_, rq, rs);
        // CSRF cookie layer, on the way in.
        auto cookie = req.cookie(CSRF_COOKIE_NAME);
        if (cookie && !cookie->empty()) {
            req.csrf_token = *cookie;
        } else {
            req.csrf_token = security::generate_csrf_token();
            req.csrf_cookie_new = true;
        }
        if (!host_allowed(rq)) {
            send_http_error(req, 400, "Invalid host header.");
        } else {
            try {
                route(req);
                req.commit();
            } catch (const AuthRedirect& r) {
                req.rollback();
                rs.headers.clear();
                rs.body.clear();
                redirect(req, r.location, 303);
            } catch (const HttpError& e) {
                req.rollback();
                send_http_error(req, e.status(), e.detail());
            } catch (const std::exception& e) {
                req.rollback();
                web_log().error(std::string("Unhandled error on ") + req.method() + " " + req.path() + ": " + e.what());
                rs.headers.clear();
                rs.status = 500;
                rs.set_content("Internal Server Error", "text/plain; charset=utf-8");
            }
        }
        // Security-headers layer: the route's own values stay.
        for (const auto& [name, value] : security::SECURITY_HEADERS) {
            if (!rs.has_header(name.c_str())) rs.set_header(name.c_str(), value);
        }
        // CSRF cookie layer, on the way out.
        if (req.csrf_cookie_new) set_cookie(req, CSRF_COOKIE_NAME, req.csrf_token, CSRF_COOKIE_MAX_AGE);
    }

    std::shared_ptr<const AppContext> context_;
    httplib::Server server_;
    Router router_;
    std::string bound_host_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stop_requested_ = false;
    bool serving_done_ = false;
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
    req.res.headers.erase("Location");
    std::string accept = req.raw.get_header_value("Accept");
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
    auto app = std::make_unique<HttpApp>(std::move(context));
    check_templates();
    routes::register_page_areas(app->router());
    web_log().info("Corvalane application initialized (env=" + settings.app_env + ")");
    return app;
}

std::unique_ptr<App> create_app() { return create_app(make_app_context()); }

}  // namespace corvalane::web
