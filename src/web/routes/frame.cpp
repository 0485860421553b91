// The frame's own public routes: the health check, the offline shell and the static files.
#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "core/resources.hpp"
#include "web/app_internal.hpp"
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

// Every route here is public, so the health check, the offline page and the static files answer
// without a login.
void register_frame_routes(Router& router) {
    router.group({.access = Access::PUBLIC})
        .get("/healthz",
             [](Request& req) {
                 // An ordered_json keeps insertion order, so the body always lists app before
                 // version.
                 nlohmann::ordered_json body = {{"app", config::APP_NAME}, {"version", config::APP_VERSION}};
                 send_text(req, json_out::dumps(body), "application/json");
             })
        .get("/service-worker.js",
             [](Request& req) {
                 auto body = resources::find("web/static/service-worker.js");
                 if (!body) throw HttpError(404, "Not Found");
                 // Setting Service-Worker-Allowed to the root lets the worker control the whole
                 // site, though it is served from this path; no-cache makes the browser recheck it
                 // on each load.
                 req.set_header("Service-Worker-Allowed", "/");
                 req.set_header("Cache-Control", "no-cache");
                 send_text(req, std::string(*body), "application/javascript");
             })
        .get("/offline.html", [](Request& req) { render(req, "offline.html", nlohmann::json::object()); })
        .get("/static/{path:path}", [](Request& req) {
            const std::string& path = req.param("path");
            // Any path containing two dots is answered as unknown before the lookup.
            if (path.find("..") != std::string::npos) throw HttpError(404, "Not Found");
            auto body = resources::find("web/static/" + path);
            if (!body) throw HttpError(404, "Not Found");
            // The tag is the quoted std::hash of the file's bytes, so a changed file gets a new
            // tag.
            std::string etag = "\"" + std::to_string(std::hash<std::string_view>{}(*body)) + "\"";
            req.set_header("Cache-Control", "no-cache");
            req.set_header("ETag", etag);
            // The headers are set first so a 304 carries them too; only an exact match of
            // If-None-Match answers 304, with no body.
            if (req.header("If-None-Match") == etag) return req.set_status(304);
            send_text(req, std::string(*body), media_type_for(path));
        });
}

}  // namespace corvalane::web::routes
