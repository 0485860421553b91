// LAN settings (paired devices, starting a pairing, revoking) behind login, and the public pairing
// page that a new phone opens from the QR code.
#include <ctime>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "db/orm.hpp"
#include "db/enum.hpp"
#include "security/qr.hpp"
#include "services/network.hpp"
#include "services/pairing.hpp"
#include "web/deps.hpp"
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;
using models::DeviceStatus;

constexpr const char* PAIR_SESSION_EXPIRED_MESSAGE = "Your session expired. Reload and try again.";
constexpr const char* PAIR_RATE_LIMITED_MESSAGE = "Too many attempts. Please wait a minute.";

std::string trim(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    size_t start = s.find_first_not_of(ws);
    if (start == std::string::npos) return "";
    return s.substr(start, s.find_last_not_of(ws) - start + 1);
}

std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The device id of the path; an id that cannot name a device is an unknown page.
Uuid path_device_id(Request& req) {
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
    if (!out.empty() && out[0] == '0') out.erase(0, 1);
    return out;
}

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
    if (d.last_seen_ip) v["last_seen_ip"] = *d.last_seen_ip;
    return v;
}

// The port this server answers on: the one the request came in on, which is where a phone must
// connect too (a port given on the command line overrides the configured one).
int64_t serving_port(Request& req) {
    return req.raw.local_port > 0 ? req.raw.local_port : req.settings()->port;
}

json lan_context(Request& req, const models::User& user, const std::optional<std::string>& lan_ip) {
    auto settings = req.settings();
    json ctx = base_context(req, &user, "settings");
    ctx["title"] = "LAN devices";
    ctx["bind_mode"] = settings->bind_mode;
    ctx["port"] = serving_port(req);
    ctx["not_lan_mode"] = settings->bind_mode != "lan";
    if (lan_ip) ctx["lan_ip"] = *lan_ip;
    json devices = json::array();
    for (const auto& d : services::pairing::list_devices(req.session())) devices.push_back(device_view(d));
    ctx["has_devices"] = !devices.empty();
    ctx["devices"] = std::move(devices);
    ctx["csrf_token"] = get_csrf_token(req);
    return ctx;
}

void render_pair(Request& req, const std::string& code, const std::optional<std::string>& error, int status) {
    json data = {{"title", "Pair this phone"},
                 {"device_id", req.param("device_id")},
                 {"code", code},
                 {"csrf_token", get_csrf_token(req)}};
    if (error) data["error"] = *error;
    render(req, "lan/pair.html", data, status);
}

}  // namespace

void register_lan_routes(Router& router) {
    router.get("/settings/lan", [](Request& req) {
        auto user = require_login(req);
        render(req, "lan/settings.html", lan_context(req, user, services::network::detect_private_ipv4()));
    });

    router.post("/settings/lan/start", [](Request& req) {
        auto user = require_login(req);
        if (!verify_csrf_form(req)) return redirect(req, "/settings/lan");
        std::string name = req.form("device_name").value_or("");
        if (name.empty()) name = services::pairing::DEFAULT_DEVICE_NAME;
        const int64_t ttl = req.settings()->pairing_code_ttl_minutes;
        auto started = services::pairing::start_pairing(req.session(), name, user.id, ttl);

        auto lan_ip = services::network::detect_private_ipv4();
        std::string path = "/lan/pair/" + started.device.id.str() + "?code=" + started.code;
        std::string url = lan_ip ? "http://" + *lan_ip + ":" + std::to_string(serving_port(req)) + path : path;

        json ctx = lan_context(req, user, lan_ip);
        ctx["new_pairing"] = {{"device", device_view(started.device)},
                              {"code", started.code},
                              {"url", url},
                              {"qr_data_uri", security::qr_code_data_uri(url)},
                              {"ttl_minutes", ttl}};
        render(req, "lan/settings.html", ctx);
    });

    router.post("/settings/lan/devices/{device_id}/revoke", [](Request& req) {
        auto user = require_login(req);
        Uuid id = path_device_id(req);
        auto device = db::get<models::PairedDevice>(req.session(), id);
        if (device && verify_csrf_form(req)) services::pairing::revoke_device(req.session(), *device, user.id);
        redirect(req, "/settings/lan");
    });

    router.get("/lan/pair/{device_id}", [](Request& req) {
        path_device_id(req);
        render_pair(req, req.query("code").value_or(""), std::nullopt, 200);
    });

    router.post("/lan/pair/{device_id}/confirm", [](Request& req) {
        Uuid id = path_device_id(req);
        const std::string code = upper(trim(req.form("code").value_or("")));
        std::string ip = req.client_ip();
        if (ip.empty()) ip = "unknown";
        if (!verify_csrf_form(req)) return render_pair(req, code, PAIR_SESSION_EXPIRED_MESSAGE, 400);

        std::optional<services::pairing::PairingConfirmation> confirmed;
        try {
            confirmed = services::pairing::confirm_pairing(
                req.session(), {.device_id = id,
                                .submitted_code = code,
                                .ip_address = ip,
                                .max_attempts_per_minute = req.settings()->pairing_rate_limit_per_minute});
        } catch (const RateLimitedError&) {
            return render_pair(req, code, PAIR_RATE_LIMITED_MESSAGE, 429);
        } catch (const PairingError& e) {
            return render_pair(req, code, std::string(e.what()), 400);
        }
        std::string token =
            services::pairing::issue_device_cookie_token(req.settings()->load_or_create_secret_key(), confirmed->device);
        set_cookie(req, DEVICE_COOKIE_NAME, token, DEVICE_COOKIE_MAX_AGE);
        redirect(req, "/");
    });
}

}  // namespace corvalane::web::routes
