// LAN settings (paired devices, starting a pairing, revoking) behind login, and the public pairing
// page that a new phone opens from the QR code.
#include <ctime>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "db/enum.hpp"
#include "security/qr.hpp"
#include "services/network.hpp"
#include "services/pairing.hpp"
#include "web/deps.hpp"
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

namespace {

using models::DeviceStatus;
using nlohmann::json;

// The pairing form shows these on a failed post: the first from the confirm route's second
// handler, the second when the pairing service rate-limits an attempt.
constexpr const char* PAIR_SESSION_EXPIRED_MESSAGE = "Your session expired. Reload and try again.";
constexpr const char* PAIR_RATE_LIMITED_MESSAGE = "Too many attempts. Please wait a minute.";

// The device id of the path; an id that cannot name a device is an unknown page.
Uuid path_device_id(Request& req) {
    // A malformed id throws 404 here, so every caller, even one calling only to check, stops
    // before touching the database.
    auto id = Uuid::parse(req.param("device_id"));
    if (!id) throw HttpError(404, "Not Found");
    return *id;
}

// "12 May 2025, 14:03" in the computer's local time.
std::string readable_time(const Timestamp& ts) {
    std::time_t t = std::chrono::system_clock::to_time_t(ts.to_system());
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%d %b %Y, %H:%M", &local);
    std::string out = buf;
    // strftime's %d pads the day to two digits; dropping one leading zero turns a day of 05 into
    // 5. Only the first character is checked, so the hour keeps its zero.
    if (!out.empty() && out[0] == '0') out.erase(0, 1);
    return out;
}

// A missing time becomes JSON null, so a template can tell "never" from a time; a present one
// carries both the ISO form and the readable text.
json time_view(const std::optional<Timestamp>& ts) {
    if (!ts) return nullptr;
    return {{"iso", ts->to_iso()}, {"text", readable_time(*ts)}};
}

json device_view(const models::PairedDevice& d) {
    json v = {{"id", d.id.str()},
              {"device_name", d.device_name},
              {"status", db::value_str(d.status)},
              {"created_at", time_view(d.created_at)},
              {"last_seen_at", time_view(d.last_seen_at)}};
    // can_revoke is set only for pending and active devices; for revoked and expired ones the key
    // is absent.
    switch (d.status) {
        case DeviceStatus::PENDING:
            v["status_label"] = "Waiting for phone";
            v["status_class"] = "badge-warning";
            v["can_revoke"] = true;
            break;
        case DeviceStatus::ACTIVE:
            v["status_label"] = "Active";
            v["status_class"] = "badge-success";
            v["can_revoke"] = true;
            break;
        case DeviceStatus::REVOKED:
            v["status_label"] = "Revoked";
            v["status_class"] = "badge-neutral";
            break;
        case DeviceStatus::EXPIRED:
            v["status_label"] = "Code expired";
            v["status_class"] = "badge-neutral";
            break;
    }
    // The address is added only when one was recorded, so the key may be missing.
    if (d.last_seen_ip) v["last_seen_ip"] = *d.last_seen_ip;
    return v;
}

// The port this server answers on: the one the request came in on, which is where a phone must
// connect too (a port given on the command line overrides the configured one).
int64_t serving_port(Request& req) { return req.local_port() > 0 ? req.local_port() : req.settings()->port; }

// lan_ip is passed in, not detected here, so start_pairing can show the same address on the page
// that it puts in the pairing URL.
json lan_context(Request& req, const std::optional<std::string>& lan_ip) {
    auto settings = req.settings();
    json ctx = req.view("LAN devices");
    ctx["bind_mode"] = settings->bind_mode;
    ctx["port"] = serving_port(req);
    // True for any bind mode other than the exact string lan.
    ctx["not_lan_mode"] = settings->bind_mode != "lan";
    if (lan_ip) ctx["lan_ip"] = *lan_ip;
    json devices = json::array();
    for (const auto& d : services::pairing::list_devices(req.session())) devices.push_back(device_view(d));
    ctx["has_devices"] = !devices.empty();
    ctx["devices"] = std::move(devices);
    return ctx;
}

// The pairing form is rendered again with the id as written in the path and the code to refill,
// plus the CSRF token the next post needs.
void render_pair(Request& req, const std::string& code, const std::optional<std::string>& error, int status) {
    json data = {{"title", "Pair this phone"},
                 {"device_id", req.param("device_id")},
                 {"code", code},
                 {"csrf_token", get_csrf_token(req)}};
    if (error) data["error"] = *error;
    render(req, "lan/pair.html", data, status);
}

void lan_page(Request& req) {
    render(req, "lan/settings.html", lan_context(req, services::network::detect_private_ipv4()));
}

void start_pairing(Request& req) {
    std::string name = req.form("device_name").value_or("");
    // A blank or missing name falls back to the service's default, so each device has a name to
    // show.
    if (name.empty()) name = services::pairing::DEFAULT_DEVICE_NAME;
    const int64_t ttl = req.settings()->pairing_code_ttl_minutes;
    auto started = services::pairing::start_pairing(req.session(), name, req.user().id, ttl);

    auto lan_ip = services::network::detect_private_ipv4();
    std::string path = "/lan/pair/" + started.device.id.str() + "?code=" + started.code;
    std::string url = lan_ip ? "http://" + *lan_ip + ":" + std::to_string(serving_port(req)) + path : path;

    // The page is rendered directly rather than redirected to, because the code and QR code are
    // shown only in this response.
    json ctx = lan_context(req, lan_ip);
    ctx["new_pairing"] = {{"device", device_view(started.device)},
                          {"code", started.code},
                          {"url", url},
                          {"qr_data_uri", security::qr_code_data_uri(url)},
                          {"ttl_minutes", ttl}};
    render(req, "lan/settings.html", ctx);
}

void revoke_device(Request& req) {
    // An id that names no device is not an error: nothing is revoked and nothing is flashed, but
    // the redirect still happens.
    auto device = db::get<models::PairedDevice>(req.session(), path_device_id(req));
    if (device) {
        auto revoked = services::pairing::revoke_device(req.session(), *device, req.user().id);
        req.flash("Device '" + revoked.device_name + "' access revoked.");
    }
    redirect(req, "/settings/lan");
}

void pair_page(Request& req) {
    // Called only for its check: a malformed id gives 404, while a well-formed but unknown id
    // still gets the form.
    path_device_id(req);
    render_pair(req, req.query("code").value_or(""), std::nullopt, 200);
}

// The code as the phone's user typed it: blanks around it dropped, letters in upper case.
std::string posted_code(Request& req) { return text::to_upper_ascii(text::trim(req.form("code").value_or(""))); }

void confirm_pairing(Request& req) {
    Uuid id = path_device_id(req);
    const std::string code = posted_code(req);
    std::string ip = req.client_ip();
    // The empty address is replaced so that the service always receives a non-empty address with
    // the attempt.
    if (ip.empty()) ip = "unknown";
    std::optional<services::pairing::PairingConfirmation> confirmed;
    try {
        // attempts points at a counter held by the app, so attempts are counted across requests
        // rather than per request.
        confirmed = services::pairing::confirm_pairing(
            req.session(), {.device_id = id,
                            .submitted_code = code,
                            .ip_address = ip,
                            .max_attempts_per_minute = req.settings()->pairing_rate_limit_per_minute,
                            .attempts = &req.app().pairing_attempts});
    } catch (const RateLimitedError&) {
        // Both failures show the form again with the code the user typed: a rate limit answers 429
        // with its own message, and any other pairing error answers 400 with the error's text.
        return render_pair(req, code, PAIR_RATE_LIMITED_MESSAGE, 429);
    } catch (const PairingError& e) {
        return render_pair(req, code, std::string(e.what()), 400);
    }
    // The device cookie is issued only after a confirmed pairing, from the app's secret key and
    // the confirmed device; the phone then goes to the home page.
    std::string token = services::pairing::issue_device_cookie_token(req.app().secret_key, confirmed->device);
    set_cookie(req, DEVICE_COOKIE_NAME, token, DEVICE_COOKIE_MAX_AGE);
    redirect(req, "/");
}

}  // namespace

// Each form route takes a second handler; here it answers with a redirect, or with the pairing
// form and the session-expired message, after the same id check.
void register_lan_routes(Router& router) {
    router.group({.nav = "settings"})
        .get("/settings/lan", lan_page)
        .form("/settings/lan/start", start_pairing, redirect_to("/settings/lan"))
        .form("/settings/lan/devices/{device_id}/revoke", revoke_device, [](Request& req) {
            path_device_id(req);
            redirect(req, "/settings/lan");
        });

    // The page a new phone opens from the QR code, before it has any login.
    router.group({.access = Access::PUBLIC})
        .get("/lan/pair/{device_id}", pair_page)
        .form("/lan/pair/{device_id}/confirm", confirm_pairing, [](Request& req) {
            // The id check runs first, so a malformed id still answers 404 rather than showing the
            // form.
            path_device_id(req);
            render_pair(req, posted_code(req), PAIR_SESSION_EXPIRED_MESSAGE, 400);
        });
}

}  // namespace corvalane::web::routes
