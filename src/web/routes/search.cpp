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

// The results of a search, as the page shows them.
json results_view(db::Session& session, const std::string& query) {
    // The three lists stay empty when the query is blank or only whitespace, so no search runs and
    // "searched" is false, which lets the page tell "not searched yet" apart from "nothing found".
    json projects = json::array(), artists = json::array(), releases = json::array();
    if (!text::trim(query).empty()) {
        const auto found = search::global_search(session, query);
        // Each project links to its own page; a missing final title becomes JSON null, so the
        // template can tell an unset title from an empty one.
        for (const auto& p : found.projects)
            projects.push_back(view_object("url", "/projects/" + p.id.str(), "internal_code", p.internal_code,
                                           "working_title", p.working_title, "final_title",
                                           p.final_title ? json(*p.final_title) : json(nullptr)));
        // An artist's link opens the project list filtered by that artist's id.
        for (const auto& a : found.artists)
            artists.push_back(view_object("name", a.name, "url", "/projects?artist_id=" + a.id.str()));
        for (const auto& r : found.releases)
            releases.push_back(view_object("title", r.title, "url", "/releases/" + r.id.str(), "type_label",
                                           views::choice_label(db::value_str(r.release_type))));
    }
    // "found" only matters when "searched" is true; for a blank query both are false.
    const bool found = !projects.empty() || !artists.empty() || !releases.empty();
    return view_object("searched", !text::trim(query).empty(), "found", found, "results",
                       view_object("projects", std::move(projects), "artists", std::move(artists), "releases",
                                   std::move(releases)));
}

// The query comes from "q", and a missing one is read as empty; the page title includes it when
// present.
void search_page(Request& req) {
    const std::string query = req.query("q").value_or("");
    json data = req.view(query.empty() ? "Search" : "Search: " + query);
    data["query"] = query;
    // Results and saved searches change only with the data: a search asked again (a saved one, a
    // page reloaded or returned to) reads them in place.
    auto& session = req.session();
    // The query text is part of the key, so each distinct query is remembered on its own, and
    // queries that differ only in surrounding spaces get separate entries.
    const auto results = session.remembered<json>("search.results " + query,
                                                  [&](db::Session& s) { return results_view(s, query); });
    // Saved filters do not depend on the query, so every search shares this one key.
    const auto saved = session.remembered<json>("search.saved_filters", [](db::Session& s) {
        json filters = json::array();
        // Each saved filter links back to this page with its query URL-encoded, so spaces or "&"
        // in it survive the round trip.
        for (const auto& f : search::list_saved_filters(s))
            filters.push_back(view_object("key", f.key, "name", f.name, "query", f.query, "url",
                                          "/search?q=" + text::url_query_value(f.query)));
        return view_object("saved_filters", std::move(filters));
    });
    render(req, "search/index.html", std::move(data), {results, saved});
}

// If the name or the query is empty, nothing is saved and no message is shown, but the redirect
// still happens. The limits are checked only when both are present, and size() counts bytes.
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

// The key comes from the route path. After deleting it, the user goes to the bare search page,
// with no query.
void remove(Request& req) {
    search::delete_saved_filter(req.session(), req.param("key"));
    redirect(req, "/search");
}

}  // namespace

// Every route needs a signed-in user. The last argument of the save route sends the user back to
// the results of the posted query, not to the bare page.
void register_search_routes(Router& router) {
    router.group({.access = Access::SIGNED_IN, .nav = ""})
        .get("/search", search_page)
        .form("/search/saved-filters/new", save,
              [](Request& req) { redirect(req, "/search?q=" + text::url_query_value(Form(req).text("query"))); })
        .form("/search/saved-filters/{key}/delete", remove, redirect_to("/search"));
}

}  // namespace corvalane::web::routes
