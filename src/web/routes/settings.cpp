// The settings page. Appearance is a choice of this browser, kept in a cookie rather than the
// database, so a phone and the desktop can each have their own.
#include <array>
#include <string>
#include <string_view>

#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;

struct ThemeChoice {
    std::string_view value;
    std::string_view label;
    std::string_view help;
};

constexpr std::array<ThemeChoice, 3> THEMES = {{
    {"system", "Same as the system", "Light or dark as this device is set."},
    {"light", "Light", "Always light."},
    {"dark", "Dark", "Always dark, for dim rooms."},
}};

constexpr const char* THEME_MESSAGE = "Choose one of the colour schemes: system, light or dark.";

std::string current_theme(const Request& req) {
    auto theme = req.cookie(THEME_COOKIE_NAME);
    return theme == "light" || theme == "dark" ? *theme : "system";
}

void render_settings(Request& req, const std::string& theme, int status = 200, const json& field_errors = {}) {
    json data = req.view("Settings");
    json themes = json::array();
    for (const auto& t : THEMES)
        themes.push_back({{"value", t.value}, {"label", t.label}, {"help", t.help}, {"checked", t.value == theme}});
    data["themes"] = std::move(themes);
    if (!field_errors.empty()) data["field_errors"] = field_errors;
    render(req, "settings/index.html", std::move(data), status);
}

void settings_page(Request& req) { render_settings(req, current_theme(req)); }

void save_appearance(Request& req) {
    Form f(req);
    const std::string theme = f.text("theme");
    bool known = false;
    for (const auto& t : THEMES) known = known || t.value == theme;
    if (!known) return render_settings(req, current_theme(req), 400, {{"theme", THEME_MESSAGE}});
    if (theme == "system")
        delete_cookie(req, THEME_COOKIE_NAME);
    else
        set_cookie(req, THEME_COOKIE_NAME, theme, THEME_COOKIE_MAX_AGE);
    req.flash("Appearance saved.");
    redirect(req, "/settings");
}

}  // namespace

void register_settings_routes(Router& router) {
    router.group({.access = Access::SIGNED_IN, .nav = "settings"})
        .get("/settings", settings_page)
        .form("/settings/appearance", save_appearance, redirect_to("/settings"));
}

}  // namespace corvalane::web::routes
