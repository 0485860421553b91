// The settings page: what this installation is, the project states shown as visible, the way to
// stop the server from inside the application, and the appearance. Appearance is a choice of this
// browser, kept in a cookie rather than the database, so a phone and the desktop can each have
// their own.
#include <array>
#include <string>
#include <string_view>

#include "audio/ffmpeg.hpp"
#include "core/errors.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "models/enums.hpp"
#include "services/audit.hpp"
#include "services/demo.hpp"
#include "services/settings_store.hpp"
#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;

// One appearance option: the value the form posts and the cookie stores, plus the label and help
// text shown beside it.
struct ThemeChoice {
    std::string_view value;
    std::string_view label;
    std::string_view help;
};

// The order here is the order the options appear on the page, and save_appearance accepts only
// these values.
constexpr std::array<ThemeChoice, 3> THEMES = {{
    {"system", "Same as the system", "Light or dark as this device is set."},
    {"light", "Light", "Always light."},
    {"dark", "Dark", "Always dark, for dim rooms."},
}};

constexpr const char* THEME_MESSAGE = "Choose one of the colour schemes: system, light or dark.";

// A missing cookie, or any value other than "light" or "dark", reads as "system".
std::string current_theme(const Request& req) {
    auto theme = req.cookie(THEME_COOKIE_NAME);
    return theme == "light" || theme == "dark" ? *theme : "system";
}

// Builds the whole settings view. The GET page uses it, and so does save_appearance, which
// re-shows the form with a 400 status and a field error.
void render_settings(Request& req, const std::string& theme, int status = 200, const json& field_errors = {}) {
    json data = req.view("Settings");
    const auto& settings = *req.settings();
    data["app_version"] = config::APP_VERSION;
    data["app_env"] = settings.app_env;
    data["data_dir"] = settings.data_dir.string();
    data["mcp_enabled"] = settings.mcp_enabled;
    data["mcp_bind"] = settings.mcp_bind;
    data["mcp_port"] = settings.mcp_port;
    const auto ffmpeg = audio::recent_ffmpeg_status({settings.ffmpeg_path, settings.ffprobe_path});
    // A path the status does not have becomes JSON null.
    data["ffmpeg"] = view_object("available", ffmpeg.available, "ffmpeg_path",
                                 ffmpeg.ffmpeg_path ? json(*ffmpeg.ffmpeg_path) : json(nullptr), "ffprobe_path",
                                 ffmpeg.ffprobe_path ? json(*ffmpeg.ffprobe_path) : json(nullptr));
    data["can_shut_down"] = runtime::can_shut_down();
    // True only for ?quit=unsupported, the redirect quit() makes when the shutdown request is
    // refused.
    data["quit_unsupported"] = req.query("quit") == std::optional<std::string>("unsupported");
    data["all_states"] = models::DEFAULT_PROJECT_STATES;
    json visible = services::settings_store::get_setting(
        req.session(), services::settings_store::VISIBLE_PROJECT_STATES_KEY, models::DEFAULT_PROJECT_STATES);
    // The defaults are used when the setting is missing, and also when it is stored as something
    // other than an array.
    if (!visible.is_array()) visible = models::DEFAULT_PROJECT_STATES;
    json states = json::array();
    // The checkboxes follow the default states in their order. A stored entry that is not a
    // string, or not a default state, checks nothing, although visible_states passes it on
    // unchanged. Example: stored ["a", 3], with "a" among the defaults, checks only "a".
    for (const auto& state : models::DEFAULT_PROJECT_STATES) {
        bool shown = false;
        for (const auto& v : visible) shown = shown || (v.is_string() && v.get<std::string>() == state);
        states.push_back(view_object("value", state, "label", catalog_views::choice_label(state), "checked", shown));
    }
    data["visible_states"] = std::move(visible);
    data["state_choices"] = std::move(states);
    json themes = json::array();
    for (const auto& t : THEMES)
        themes.push_back(
            view_object("value", t.value, "label", t.label, "help", t.help, "checked", t.value == theme));
    data["themes"] = std::move(themes);
    data["demo_loaded"] = services::demo::demo_loaded(req.session());
    if (!field_errors.empty()) data["field_errors"] = field_errors;
    render(req, "settings/index.html", std::move(data), status);
}

void settings_page(Request& req) { render_settings(req, current_theme(req)); }

void save_appearance(Request& req) {
    Form f(req);
    const std::string theme = f.text("theme");
    bool known = false;
    for (const auto& t : THEMES) known = known || t.value == theme;
    // An unknown value re-renders with 400 and the message under "theme". The theme is re-read
    // from the cookie, so the earlier choice stays checked.
    if (!known) return render_settings(req, current_theme(req), 400, {{"theme", THEME_MESSAGE}});
    // "system" is the default, so choosing it removes the cookie instead of storing the value.
    if (theme == "system")
        delete_cookie(req, THEME_COOKIE_NAME);
    else
        set_cookie(req, THEME_COOKIE_NAME, theme, THEME_COOKIE_MAX_AGE);
    req.flash("Appearance saved.");
    redirect(req, "/settings");
}

// Every posted "states" value is stored as it is, without checking it against the defaults.
// Posting none stores the defaults, so all states become visible rather than none.
void save_project_states(Request& req) {
    json states = json::array();
    for (const auto& value : req.form_all("states")) states.push_back(value);
    if (states.empty()) states = models::DEFAULT_PROJECT_STATES;
    services::settings_store::set_setting(req.session(), services::settings_store::VISIBLE_PROJECT_STATES_KEY, states);
    req.flash("Visible project states saved.");
    redirect(req, "/settings");
}

void quit(Request& req) {
    const auto& user = req.user();
    services::audit::log_event(req.session(), "app.shutdown_requested",
                               "'" + user.username + "' shut Corvalane down from the Settings page.",
                               services::audit::about(user.id, "User", user.id));
    // Stored before the server begins to stop.
    req.commit();
    // If the platform refuses, the audit entry is already committed, and the user returns to
    // settings with the unsupported notice.
    if (!runtime::request_shutdown()) return redirect(req, "/settings?quit=unsupported");
    // The goodbye page is answered after the shutdown request, as a request still in hand while
    // the server finishes its work.
    render(req, "settings/quit.html", req.view("Corvalane stopped"));
}

// The demo catalogue, loaded or removed in the request's unit of work: a refusal (already loaded,
// a record of the user's that still refers to a demo record) changes nothing.
void demo_action(Request& req, bool load) {
    try {
        if (load) {
            services::demo::load_demo_data(req.session(), *req.settings());
            req.flash("The demo catalogue is loaded.");
            // Loading goes to the home page and skips the final redirect; cleaning falls through
            // to the demo section of settings.
            return redirect(req, "/");
        }
        const int64_t removed = services::demo::clean_demo_data(req.session());
        req.flash("Removed " + std::to_string(removed) + " demo records.");
    } catch (const ValueError& e) {
        // Both kinds of refusal undo the unit of work, show their message, and then fall through
        // to the settings redirect.
        req.rollback();
        req.flash(e.what());
    } catch (const OSError& e) {
        req.rollback();
        req.flash(std::string("The demo could not be loaded: ") + e.what());
    }
    redirect(req, "/settings#demo");
}

}  // namespace

// Every route needs sign-in and marks "settings" in the navigation. The second handler of each
// form route sends the user back to settings, and the demo routes go back to its demo anchor.
void register_settings_routes(Router& router) {
    router.group({.access = Access::SIGNED_IN, .nav = "settings"})
        .get("/settings", settings_page)
        .form("/settings/appearance", save_appearance, redirect_to("/settings"))
        .form("/settings/project-states", save_project_states, redirect_to("/settings"))
        .form("/settings/quit", quit, redirect_to("/settings"))
        .form("/settings/demo/load", [](Request& req) { demo_action(req, true); }, redirect_to("/settings#demo"))
        .form("/settings/demo/clean", [](Request& req) { demo_action(req, false); }, redirect_to("/settings#demo"));
}

}  // namespace corvalane::web::routes
