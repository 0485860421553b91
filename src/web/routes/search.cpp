// The search page: projects, artists and releases found by a piece of their title, name or code,
// and searches saved under a name.
#include <string>

#include "core/text.hpp"
#include "services/search.hpp"
#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;
namespace search = services::search;
namespace views = catalog_views;

void search_page(Request& req) {
    const std::string query = req.query("q").value_or("");
    json data = req.view(query.empty() ? "Search" : "Search: " + query);
    data["query"] = query;
    json projects = json::array(), artists = json::array(), releases = json::array();
    if (!text::trim(query).empty()) {
        const auto found = search::global_search(req.session(), query);
        for (const auto& p : found.projects)
            projects.push_back(view_object("url", "/projects/" + p.id.str(), "internal_code", p.internal_code,
                                           "working_title", p.working_title, "final_title",
                                           p.final_title ? json(*p.final_title) : json(nullptr)));
        for (const auto& a : found.artists)
            artists.push_back(view_object("name", a.name, "url", "/projects?artist_id=" + a.id.str()));
        for (const auto& r : found.releases)
            releases.push_back(view_object("title", r.title, "url", "/releases/" + r.id.str(), "type_label",
                                           views::choice_label(db::value_str(r.release_type))));
    }
    data["searched"] = !text::trim(query).empty();
    data["found"] = !projects.empty() || !artists.empty() || !releases.empty();
    data["results"] = {
        {"projects", std::move(projects)}, {"artists", std::move(artists)}, {"releases", std::move(releases)}};
    json saved = json::array();
    for (const auto& f : search::list_saved_filters(req.session()))
        saved.push_back(view_object("key", f.key, "name", f.name, "query", f.query, "url",
                                    "/search?q=" + text::url_query_value(f.query)));
    data["saved_filters"] = std::move(saved);
    render(req, "search/index.html", std::move(data));
}

void save(Request& req) {
    Form f(req);
    const std::string name = f.text("name"), query = f.text("query");
    if (!name.empty() && !query.empty()) {
        if (name.size() > 200 || query.size() > 1000)
            throw HttpError(400, "A saved search may have a name of 200 characters and a query of 1000 at most.");
        search::save_filter(req.session(), name, query);
        req.flash("Search saved.");
    }
    redirect(req, "/search?q=" + text::url_query_value(query));
}

void remove(Request& req) {
    search::delete_saved_filter(req.session(), req.param("key"));
    redirect(req, "/search");
}

}  // namespace

void register_search_routes(Router& router) {
    router.group({.access = Access::SIGNED_IN, .nav = ""})
        .get("/search", search_page)
        .form("/search/saved-filters/new", save,
              [](Request& req) { redirect(req, "/search?q=" + text::url_query_value(Form(req).text("query"))); })
        .form("/search/saved-filters/{key}/delete", remove, redirect_to("/search"));
}

}  // namespace corvalane::web::routes
