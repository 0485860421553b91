// The catalog pages: artists, the project list, the new-project form and the project page with
// its forms (details, state, tracks, contributors, rights shares, clearances, asset versions).
// Every form post calls one service operation and answers with a redirect back to the page.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors.hpp"
#include "core/uuid.hpp"
#include "db/orm.hpp"
#include "models/assets.hpp"
#include "models/catalog.hpp"
#include "models/rights.hpp"
#include "audio/ffmpeg.hpp"
#include "services/assets.hpp"
#include "services/loudness.hpp"
#include "core/text.hpp"
#include "services/catalog.hpp"
#include "services/catalog_read.hpp"
#include "services/rights.hpp"
#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using models::Project;
using models::User;
using nlohmann::json;
namespace catalog = services::catalog;
namespace views = catalog_views;

// Message for every 404 in this file about the project. It is used when the path's project id is
// malformed or the row is gone, including when a refused form re-reads a project that has since
// vanished.
constexpr const char* PROJECT_NOT_FOUND = "Project not found";
// Page size passed to the project list service. It is also the threshold for paging text: the
// range and previous/next links appear only when the total exceeds it. For example, 250 projects
// make three pages of 100, 100 and 50.
constexpr int64_t PROJECTS_PER_PAGE = 100;

// The edit form's text fields, in the order their changes are applied and audited.
constexpr const char* EDIT_TEXT_FIELDS[] = {
    "working_title",
    "final_title",
    "producer_name",
    "description",
    "musical_key",
    "time_signature",
    "genre",
    "subgenre",
    "mood",
    "language",
    "vocal_style",
    "notes",
    "fl_project_path",
    "fl_project_zip_path",
    "project_root_path",
    "revision_notes",
    "master_owner",
    "composition_owner",
    "distributor",
    "isrc",
    "upc",
    "release_description",
};
// Each of these is stored as a JSON array built from the posted list. A field absent from the post
// is left untouched.
constexpr const char* EDIT_LIST_FIELDS[] = {"featured_artists", "alternate_titles", "instruments", "similar_artists"};

// Shown when a posted artist id does not parse or names no artist row, both on the new-project
// form and the edit form.
constexpr const char* ARTIST_CHOICE_MESSAGE = "Choose an artist from the list.";
// Shared by project creation and the edit form; the decimal parser records it against the bpm
// field.
constexpr const char* BPM_MESSAGE = "BPM must be a number, such as 120 or 98.5.";
// Used when adding a rights share and when changing a share's percentage.
constexpr const char* PERCENTAGE_MESSAGE = "The percentage must be a number, such as 50 or 33.333.";

// The project named by the path, before anything else of the request is read.
Project load_project(Request& req) {
    // Unlike path_id, a malformed project id answers 404 rather than 400, so a bad id and a
    // missing project look the same to the browser.
    auto id = Uuid::parse(req.param("project_id"));
    if (!id) throw HttpError(404, PROJECT_NOT_FOUND);
    // A page that only reads finds the row once per change of the data; a form reads it afresh.
    const auto project = req.session().remembered<std::optional<Project>>(
        "catalog.project " + id->str(), [&](db::Session& s) { return db::get<Project>(s, *id); });
    // The remembered value holds an optional: the outer dereference reaches the optional, and an
    // empty one means no such row.
    if (!*project) throw HttpError(404, PROJECT_NOT_FOUND);
    // Returns a copy, so handlers can pass it to services without touching the remembered value.
    return **project;
}

// An id in the path of a row other than the project; a malformed one is refused outright.
Uuid path_id(Request& req, const std::string& name, const std::string& what) {
    // Used for contributor, share, clearance and asset-version ids. It throws before any row is
    // read, so a malformed id never reaches the database.
    auto id = Uuid::parse(req.param(name));
    if (!id) throw HttpError(400, "The " + what + " id in the address is not valid.");
    return *id;
}

// The project page, with a message above its sections when a form was refused.
void render_project(Request& req, const Project& project, int status = 200,
                    const std::optional<std::string>& error = std::nullopt) {
    // project_page gives the page's own data plus a shared part that render receives separately.
    auto page = views::project_page(req, req.user(), project);
    // Only set when a form was refused; the template shows it above the sections.
    if (error) page.data["error"] = *error;
    render(req, "catalog/project_detail.html", std::move(page.data), page.shared, status);
}

// Answers a refused form on the project page itself: whatever the request wrote is undone first.
void refuse(Request& req, const Uuid& project_id, const std::string& message) {
    // The rollback must come before re-reading. Otherwise the page would show half-applied writes
    // from the refused request, and those writes could still be committed with the frame.
    req.rollback();
    // Read directly from the session rather than through load_project, so the page reflects the
    // database after the rollback.
    auto project = db::get<Project>(req.session(), project_id);
    // The project can vanish between the post and the refusal; that case is still a 404, not a
    // 400.
    if (!project) throw HttpError(404, PROJECT_NOT_FOUND);
    render_project(req, *project, 400, message);
}

// A refused edit comes back with what was posted still in its fields and each message under the
// field it belongs to; nothing of the post is stored.
void refuse_edit(Request& req, const Uuid& project_id, const Form& f) {
    req.rollback();
    auto project = db::get<Project>(req.session(), project_id);
    if (!project) throw HttpError(404, PROJECT_NOT_FOUND);
    // The lambda captures the form by reference. This is valid only because the refused view is
    // used within this call and not kept.
    const views::RefusedEdit refused{[&f](const std::string& field) { return f.raw(field); }, f.error_view()};
    auto page = views::project_page(req, req.user(), *project, &refused);
    // The form's combined error text gets the sentence appended, e.g. "BPM must be a number, such
    // as 120 or 98.5. Nothing was changed."
    page.data["error"] = f.error_text() + " Nothing was changed.";
    render(req, "catalog/project_detail.html", std::move(page.data), page.shared, 400);
}

// A refused project form goes back to the project page (a missing project is still a 404).
Refusal back_to_project(std::string fragment = "") {
    // The fragment is moved into the returned callable, so each route keeps its own anchor, e.g.
    // "#rights" or "#assets".
    return [fragment = std::move(fragment)](Request& req) {
        // load_project throws 404 for a malformed or missing project, so this refusal never
        // redirects to a page that does not exist.
        redirect(req, views::project_url(load_project(req)) + fragment);
    };
}

// The page of the project a row belongs to, or the project list when the row does not exist.
template <class Row>
Refusal back_to_project_of(std::string param, std::string what) {
    // Used only for rights shares and clearances, which is why the redirect always ends in
    // "#rights".
    return [param = std::move(param), what = std::move(what)](Request& req) {
        // path_id throws 400 on a malformed id before the lookup.
        auto row = db::get<Row>(req.session(), path_id(req, param, what));
        // A missing row cannot name a project, so the browser falls back to the project list.
        redirect(req, row ? "/projects/" + row->project_id.str() + "#rights" : std::string("/projects"));
    };
}

// Returns a map of every artist's id to name. When list is non-null, the same pass also appends
// one choice entry per artist, in name order, with the selected flag set.
std::unordered_map<Uuid, std::string> artist_names(db::Session& session, json* list,
                                                   const std::optional<Uuid>& selected) {
    std::unordered_map<Uuid, std::string> names;
    // Ordering by name fixes the order of the choice list; the map itself is unordered.
    for (const auto& a : db::select<models::Artist>(session, "ORDER BY name")) {
        // emplace keeps the first name if an id repeats.
        names.emplace(a.id, a.name);
        // An artist is marked selected only when selected has a value equal to its id; with no
        // selection, none is marked.
        if (list) list->push_back({{"id", a.id.str()}, {"name", a.name}, {"selected", selected && *selected == a.id}});
    }
    return names;
}

// ---- artists ----------------------------------------------------------------------------------

void artists_page(Request& req) {
    // The list changes only with the data: built once per change and read in place.
    const auto shown = req.session().remembered<json>("catalog.artists.view", [](db::Session& s) {
        // The array stays empty when there are no artists, which has_artists reports to the
        // template.
        json artists = json::array();
        for (const auto& [a, n] : catalog::list_artists_with_project_counts(s)) {
            // Absent alias and email become JSON null rather than empty strings. The count text is
            // singular only for exactly one, e.g. 1 → "1 project", 0 → "0 projects", 3 → "3
            // projects".
            artists.push_back(view_object("id", a.id.str(), "name", a.name, "alias",
                                          a.alias ? json(*a.alias) : json(nullptr), "contact_email",
                                          a.contact_email ? json(*a.contact_email) : json(nullptr),
                                          "project_count_text", std::to_string(n) + (n == 1 ? " project" : " projects"),
                                          "projects_url", "/projects?artist_id=" + a.id.str()));
        }
        const bool any = !artists.empty();
        return json{{"has_artists", any}, {"artists", std::move(artists)}};
    });
    // The remembered view goes in as shared data, so it is read in place rather than copied into
    // the page data.
    render(req, "catalog/artists_list.html", req.view("Artists"), {shown});
}

void create_artist(Request& req) {
    // Trimming first means a name of only spaces counts as empty.
    std::string name = text::trim(Form(req).text("name"));
    // An empty name creates nothing, yet the browser still returns to the list with no message.
    if (!name.empty()) catalog::create_artist(req.session(), name, req.user().id);
    redirect(req, "/artists");
}

// ---- project list and creation ----------------------------------------------------------------

void projects_page(Request& req) {
    // Missing query parameters read as empty strings, and an empty one means that filter is off.
    auto& session = req.session();
    const std::string search = req.query("search").value_or("");
    const std::string state = req.query("state").value_or("");
    const std::string artist = req.query("artist_id").value_or("");

    catalog::ProjectFilter filter;
    if (!artist.empty()) {
        // A non-empty artist filter must parse; an unparseable one answers 400 rather than being
        // ignored.
        filter.artist_id = Uuid::parse(artist);
        if (!filter.artist_id) throw HttpError(400, "The artist filter is not a valid artist id.");
    }
    if (!state.empty()) {
        // from_value yields an empty optional for a name that is not a ProjectState, which is
        // refused with 400.
        filter.state = db::from_value<models::ProjectState>(state);
        if (!filter.state) throw HttpError(400, "Unknown project state: " + state);
    }
    // The search filter is set only when non-empty, so an empty search matches everything.
    if (!search.empty()) filter.search = search;

    // One page of the list at a time; a page past the end shows the last one.
    const auto listed = catalog::project_page(session, filter, page_number(req), PROJECTS_PER_PAGE);
    // The service may move the page, e.g. asking for page 9 of 3 gives page 3, so the links below
    // use the returned page and not the requested one.
    const int64_t total = listed->total, page = listed->page, last_page = listed->last_page;

    // The listed rows and the artists (for their names and the artist choices).
    const auto list_view = [&](db::Session& s) {
        // The artist choices come from the same read as the names, with the current artist filter
        // pre-selected.
        json artists = json::array();
        const auto names = artist_names(s, &artists, filter.artist_id);
        json projects = json::array();
        for (const auto& p : listed->projects) {
            // The name stays null when the project has no artist or its artist id matches no
            // artist row.
            const std::string* name = nullptr;
            if (p.artist_id) {
                auto it = names.find(*p.artist_id);
                if (it != names.end()) name = &it->second;
            }
            // project_summary receives a pointer to the map's string, valid while names lives in
            // this lambda.
            projects.push_back(views::project_summary(p, name));
        }
        const bool any = !projects.empty();
        // The rows are rendered to HTML inside the lambda, so a remembered view keeps finished
        // markup rather than raw rows.
        return json{{"has_projects", any},
                    {"project_rows", render_template("catalog/project_rows.html", {{"projects", std::move(projects)}})},
                    {"artists", std::move(artists)}};
    };
    // The listed projects' rows change only with the data: without a search (typed once) they are
    // written once per page and filter and read in place.
    const auto shown = search.empty() ? session.remembered<json>("catalog.projects.view " + state + " " + artist + " " +
                                                                     std::to_string(page),
                                                                 list_view)
                                      : std::make_shared<const json>(list_view(session));
    // The page data is built fresh on each request; only the list part is shared.
    json data = req.view("Projects");
    // The state choices mark the filtered state as selected when one is set.
    data["states"] = views::choices<models::ProjectState>(filter.state);
    data["filters"] = {{"search", search}, {"state", state}, {"artist_id", artist}};
    // True when any of the three filters is non-empty; the template uses it to tell the page is
    // filtered.
    data["filtered"] = !search.empty() || !state.empty() || !artist.empty();
    // Paging text appears only beyond one page. With total 250 on page 3, offset is 200 and count
    // is 50, giving "Showing 201–250 of 250 projects."
    if (total > PROJECTS_PER_PAGE) {
        const auto count = static_cast<int64_t>(listed->projects.size());
        data["projects_range"] = "Showing " + std::to_string(listed->offset + 1) + "–" +
                                 std::to_string(listed->offset + count) + " of " + std::to_string(total) + " projects.";
        // Each non-empty filter is appended as key=value&, URL-escaped, so the paging links keep
        // the filters. With only a search set, the next link reads "/projects?search=…&page=2".
        std::string query;
        const std::pair<const char*, const std::string*> kept[] = {
            {"search", &search}, {"state", &state}, {"artist_id", &artist}};
        for (const auto& [key, value] : kept)
            if (!value->empty()) query += std::string(key) + "=" + text::url_query_value(*value) + "&";
        // There is no previous link on page 1 and no next link on the last page.
        if (page > 1) data["previous_page_url"] = "/projects?" + query + "page=" + std::to_string(page - 1);
        if (page < last_page) data["next_page_url"] = "/projects?" + query + "page=" + std::to_string(page + 1);
    }
    // shown is passed as shared data, either remembered or built fresh for a search.
    render(req, "catalog/projects_list.html", std::move(data), {shown});
}

// Re-shows the new-project form with the given values. An artist_id that is not a string or does
// not parse selects no artist.
void render_project_form(Request& req, const json& form, int status, const std::optional<std::string>& error) {
    json data = req.view("New project");
    json artists = json::array();
    std::optional<Uuid> selected;
    if (form.contains("artist_id") && form["artist_id"].is_string())
        selected = Uuid::parse(form["artist_id"].get<std::string>());
    // Only the choice list is needed here; the returned name map is discarded.
    artist_names(req.session(), &artists, selected);
    data["artists"] = std::move(artists);
    // Echoes the posted values back into the fields so a refused form keeps what was typed.
    data["form"] = form;
    if (error) data["error"] = *error;
    render(req, "catalog/project_form.html", std::move(data), status);
}

// An empty form object leaves every field blank and no artist selected.
void new_project_page(Request& req) { render_project_form(req, json::object(), 200, std::nullopt); }

void create_project(Request& req) {
    Form f(req);
    const std::string title = f.text("working_title");
    // A blank title sends the browser back to an empty form with no message, and the other posted
    // values are dropped.
    if (text::is_blank(title)) return redirect(req, "/projects/new");

    const std::string artist = f.text("artist_id");
    const std::string genre = f.text("genre");
    const std::string bpm = f.text("bpm");
    const std::string key = f.text("musical_key");
    // Kept as typed for re-display, including an invalid bpm or artist id.
    json form = {{"working_title", title}, {"artist_id", artist}, {"genre", genre}, {"bpm", bpm}, {"musical_key", key}};

    std::optional<Uuid> artist_id;
    // An artist is optional, but a given one must parse and exist; otherwise the form returns with
    // 400.
    if (!artist.empty()) {
        artist_id = Uuid::parse(artist);
        if (!artist_id || !db::get<models::Artist>(req.session(), *artist_id))
            return render_project_form(req, form, 400, ARTIST_CHOICE_MESSAGE);
    }
    // Only non-empty optional fields are passed, so the service leaves the others at its defaults.
    catalog::FieldValues fields;
    if (!genre.empty()) fields.emplace_back("genre", genre);
    if (!key.empty()) fields.emplace_back("musical_key", key);
    // decimal_text returns a value only for a valid number; an invalid one records an error in f,
    // which the next check reports.
    if (auto value = f.decimal_text("bpm", BPM_MESSAGE)) fields.emplace_back("bpm", *value);
    if (!f.ok()) return render_project_form(req, form, 400, f.error_text());
    std::optional<Project> project;
    // ValueError from the service rolls back whatever it wrote, then re-shows the form with the
    // service's message.
    try {
        project = catalog::create_project(req.session(), title, artist_id, req.user().id, fields);
    } catch (const ValueError& e) {
        req.rollback();
        return render_project_form(req, form, 400, e.what());
    }
    // The redirect uses the created project's URL.
    redirect(req, views::project_url(*project));
}

// ---- the project page and its forms -----------------------------------------------------------

void project_page(Request& req) { render_project(req, load_project(req)); }

// The edit form's values in the order the service applies and audits them; only the fields the
// form carries change.
catalog::FieldValues edit_values(Request& req, Form& f) {
    // Returns pairs in the order the service applies and audits them; fields the post lacks are
    // never added.
    catalog::FieldValues fields;
    // A posted empty text clears its column to null; an absent field leaves it alone.
    for (const char* name : EDIT_TEXT_FIELDS) {
        auto value = f.raw(name);
        if (!value) continue;
        fields.emplace_back(name, value->empty() ? db::Json(nullptr) : db::Json(*value));
    }
    // Both are required columns: clearing one is refused, and nothing of the form is stored.
    if (auto v = f.raw("working_title"); v && text::is_blank(*v))
        f.error("working_title", "The working title cannot be empty.");
    // This and the working-title check record field errors but still add the field. edit_project
    // refuses on any error, so the blank value is never stored.
    if (auto v = f.raw("time_signature"); v && text::is_blank(*v))
        f.error("time_signature", "The time signature cannot be empty.");
    // bpm is added when valid ("98.5") or posted empty (cleared to null). An invalid value such as
    // "abc" adds nothing and leaves an error in f.
    if (f.has("bpm")) {
        auto value = f.decimal_text("bpm", BPM_MESSAGE);
        if (value || f.text("bpm").empty()) fields.emplace_back("bpm", value ? db::Json(*value) : db::Json(nullptr));
    }
    // Energy follows the same rule as bpm, but requires a whole number.
    if (f.has("energy")) {
        auto value = f.whole_number("energy", "Energy must be a whole number.");
        if (value || f.text("energy").empty())
            fields.emplace_back("energy", value ? db::Json(*value) : db::Json(nullptr));
    }
    // An empty artist_id removes the artist. A non-empty one must name an existing artist and is
    // stored as its hex form; otherwise an error is recorded under the field.
    if (auto v = f.raw("artist_id")) {
        if (v->empty()) {
            fields.emplace_back("artist_id", nullptr);
        } else {
            auto id = Uuid::parse(*v);
            if (id && db::get<models::Artist>(req.session(), *id))
                fields.emplace_back("artist_id", id->hex());
            else
                f.error("artist_id", ARTIST_CHOICE_MESSAGE);
        }
    }
    // The second argument is only a tag whose type selects the enum E. f.choice checks the posted
    // text against E, and on success the text itself is stored, not the enum value.
    auto enum_field = [&]<class E>(const char* name, E) {
        const std::string value = f.text(name);
        if (f.choice<E>(name, "'" + value + "' is not a choice for " + views::choice_label(name) + "."))
            fields.emplace_back(name, value);
    };
    // Each call validates one enum column. The two clearance fields share ClearanceStatus.
    enum_field("explicit_status", models::ExplicitStatus{});
    enum_field("pro_registration_status", models::ProRegistrationStatus{});
    enum_field("sample_clearance_status", models::ClearanceStatus{});
    enum_field("one_stop_clearance_status", models::ClearanceStatus{});
    // Browsers omit unchecked checkboxes, so the companion "_present" field lets an unchecked box
    // store false. With neither field posted, the column is left unchanged.
    if (f.has("split_confirmed") || f.has("split_confirmed_present"))
        fields.emplace_back("split_confirmed", f.checkbox("split_confirmed"));
    // A posted list replaces the stored list entirely; an absent list leaves it unchanged.
    for (const char* name : EDIT_LIST_FIELDS) {
        if (!f.has(name)) continue;
        db::Json list = db::Json::array();
        for (auto& item : f.list(name)) list.push_back(std::move(item));
        fields.emplace_back(name, std::move(list));
    }
    // Errors recorded in f are not reflected in the result, so callers must check f.ok() before
    // using it.
    return fields;
}

void edit_project(Request& req) {
    // The project is loaded before the form is read, as load_project requires.
    Project project = load_project(req);
    Form f(req);
    // Validation only gathers values and errors; nothing is written until f.ok() passes.
    catalog::FieldValues fields = edit_values(req, f);
    // Field errors re-show the form with the posted values and per-field messages, rather than
    // redirecting.
    if (!f.ok()) return refuse_edit(req, project.id, f);
    try {
        // Tags are written before the other fields in the same transaction. A ValueError from
        // either makes refuse roll back both together.
        if (f.has("tags")) catalog::set_project_tags(req.session(), project, f.list("tags"));
        catalog::update_project(req.session(), project, fields, req.user().id);
    } catch (const ValueError& e) {
        return refuse(req, project.id, e.what());
    }
    // The flash message is set only after both writes succeed.
    req.flash("Changes saved.");
    redirect(req, views::project_url(project));
}

// An empty state posts nothing and just returns to the page.
void change_state(Request& req) {
    Project project = load_project(req);
    Form f(req);
    const std::string state = f.text("state");
    if (!state.empty()) {
        const std::string note = f.text("note");
        try {
            // An empty note is passed as no note, so the service does not record an empty string.
            catalog::change_project_state(req.session(), project, std::string_view(state), req.user().id,
                                          note.empty() ? std::nullopt : std::optional<std::string>(note));
        } catch (const ValueError& e) {
            // The service's refusal message is shown on the project page with 400, after rollback.
            return refuse(req, project.id, e.what());
        }
    }
    redirect(req, views::project_url(project));
}

// An empty title creates no track, and there is no message.
void add_track(Request& req) {
    Project project = load_project(req);
    const std::string title = Form(req).text("title");
    // No trimming is done here, unlike artist names.
    if (!title.empty()) catalog::create_track(req.session(), project, title);
    redirect(req, views::project_url(project));
}

void add_contributor(Request& req) {
    Project project = load_project(req);
    const std::string back = views::project_url(project) + "#rights";
    Form f(req);
    const std::string name = f.text("name");
    const std::string role = f.text("role");
    // A missing name or role is ignored with a plain redirect; only an unknown role is refused.
    if (name.empty() || role.empty()) return redirect(req, back);
    // choice records the error and returns empty for an unknown role; role_value is used only
    // after f.ok().
    auto role_value = f.choice<models::ContributorRole>("role", "'" + role + "' is not a contributor role.");
    if (!f.ok()) return refuse(req, project.id, f.error_text());
    services::rights::ContributorFields fields;
    fields.name = name;
    fields.role = *role_value;
    const std::string email = f.text("email");
    const std::string pro = f.text("pro_affiliation");
    // Email and PRO affiliation stay unset when posted empty.
    if (!email.empty()) fields.email = email;
    if (!pro.empty()) fields.pro_affiliation = pro;
    // Nothing here catches a service error, so any failure is left to the route's refusal
    // handling.
    services::rights::add_contributor(req.session(), project.id, fields);
    redirect(req, back);
}

// The project is loaded first, so a missing project is a 404 even when the contributor exists.
void approve_contributor(Request& req) {
    Project project = load_project(req);
    // Looked up by its own id: the project in the address only decides where the browser goes.
    const Uuid id = path_id(req, "contributor_id", "contributor");
    // A contributor id that names no row is silently skipped and the browser still returns to the
    // rights section.
    if (auto contributor = db::get<models::Contributor>(req.session(), id))
        services::rights::approve_contributor(req.session(), *contributor, req.user().id);
    redirect(req, views::project_url(project) + "#rights");
}

// Holder, type and percentage are all required; a missing one redirects without a message.
void add_rights_share(Request& req) {
    Project project = load_project(req);
    const std::string back = views::project_url(project) + "#rights";
    Form f(req);
    const std::string holder = f.text("holder_name");
    const std::string type = f.text("share_type");
    // The percentage is checked only for presence here; it is parsed below.
    if (holder.empty() || type.empty() || f.text("percentage").empty()) return redirect(req, back);
    // The share type is checked before the percentage, so a bad type is refused alone, without the
    // percentage's message.
    auto type_value = f.choice<models::RightsShareType>("share_type", "'" + type + "' is not a share type.");
    if (!f.ok()) return refuse(req, project.id, f.error_text());
    // decimal records PERCENTAGE_MESSAGE for text such as "fifty"; the next check refuses it.
    auto percentage = f.decimal("percentage", PERCENTAGE_MESSAGE);
    if (!f.ok()) return refuse(req, project.id, f.error_text());
    services::rights::RightsShareFields fields;
    fields.holder_name = holder;
    fields.share_type = *type_value;
    fields.percentage = *percentage;
    // An unchecked box is not posted, so confirmed is false then.
    fields.confirmed = f.checkbox("confirmed");
    try {
        // ValueError from the service is shown on the project page after rollback.
        services::rights::add_rights_share(req.session(), project.id, fields, req.user().id);
    } catch (const ValueError& e) {
        return refuse(req, project.id, e.what());
    }
    redirect(req, back);
}

// A share is addressed without its project. The project to return to is taken from the share row.
void update_rights_share(Request& req) {
    // path_id answers 400 for a malformed id before the lookup.
    auto share = db::get<models::RightsShare>(req.session(), path_id(req, "share_id", "rights share"));
    // A missing share has no project to return to, so the browser goes to the list.
    if (!share) return redirect(req, "/projects");
    const std::string back = "/projects/" + share->project_id.str() + "#rights";
    Form f(req);
    // An empty percentage changes nothing, not even the confirmed flag.
    if (f.text("percentage").empty()) return redirect(req, back);
    auto percentage = f.decimal("percentage", PERCENTAGE_MESSAGE);
    if (!f.ok()) return refuse(req, share->project_id, f.error_text());
    try {
        // A refused percentage returns before the confirmed flag is touched, so the flag keeps its
        // old value.
        services::rights::update_rights_share_percentage(req.session(), *share, *percentage, req.user().id);
    } catch (const ValueError& e) {
        return refuse(req, share->project_id, e.what());
    }
    // This call is outside the try, so its errors are not turned into a refusal page.
    services::rights::set_rights_share_confirmed(req.session(), *share, f.checkbox("confirmed"));
    redirect(req, back);
}

// A clearance needs a description and a type; a missing one redirects without a message.
void add_clearance(Request& req) {
    Project project = load_project(req);
    const std::string back = views::project_url(project) + "#rights";
    Form f(req);
    const std::string description = f.text("description");
    const std::string type = f.text("clearance_type");
    if (description.empty() || type.empty()) return redirect(req, back);
    // An unknown clearance type is refused with 400 on the project page.
    auto type_value = f.choice<models::ClearanceType>("clearance_type", "'" + type + "' is not a clearance type.");
    if (!f.ok()) return refuse(req, project.id, f.error_text());
    services::rights::ClearanceFields fields;
    fields.description = description;
    fields.clearance_type = *type_value;
    const std::string contact = f.text("rights_holder_contact");
    // The rights-holder contact is stored only when posted non-empty.
    if (!contact.empty()) fields.rights_holder_contact = contact;
    services::rights::add_clearance(req.session(), project.id, fields);
    redirect(req, back);
}

// Like rights shares, the project comes from the clearance row, not the address.
void resolve_clearance(Request& req) {
    auto clearance = db::get<models::Clearance>(req.session(), path_id(req, "clearance_id", "clearance"));
    // A missing clearance returns to the project list.
    if (!clearance) return redirect(req, "/projects");
    const std::string back = "/projects/" + clearance->project_id.str() + "#rights";
    Form f(req);
    const std::string status = f.text("status");
    // An empty status changes nothing.
    if (status.empty()) return redirect(req, back);
    // An unknown status is refused with 400 on the page of the clearance's project.
    auto status_value = f.choice<models::ClearanceStatus>("status", "'" + status + "' is not a clearance status.");
    if (!f.ok()) return refuse(req, clearance->project_id, f.error_text());
    services::rights::resolve_clearance(req.session(), *clearance, *status_value, req.user().id);
    redirect(req, back);
}

// Registers one file as a new asset version of the project, read from a path given in the form.
void register_asset(Request& req) {
    Project project = load_project(req);
    const std::string back = views::project_url(project) + "#assets";
    Form f(req);
    const std::string type = f.text("asset_type");
    const std::string path = f.text("file_path");
    if (type.empty() || path.empty()) return redirect(req, back);
    auto type_value = f.choice<models::AssetType>("asset_type", "'" + type + "' is not an asset type.");
    if (!f.ok()) return refuse(req, project.id, f.error_text());
    services::assets::RegisterOptions options;
    // Versions added here are marked as entered by hand and await approval.
    options.registered_via = models::AssetRegisteredVia::MANUAL;
    options.approval_status = models::ApprovalStatus::PENDING;
    // An unchecked mark_current leaves the current version as it was, by the checkbox rule.
    options.mark_current = f.checkbox("mark_current");
    options.user_id = req.user().id;
    try {
        // Hashing and reading a large file takes long and must not hold the write lock. The
        // request's transaction (begun by the login check, with the write lock) ends here; the
        // file is read outside any transaction, and the version is recorded in a new, short
        // one that the next statement begins and the frame commits.
        req.commit();
        // This runs with no transaction open, so its OSError or ValueError happen before any
        // write.
        const auto examined = services::assets::examine_asset_file(path, *type_value);
        // This write opens the new short transaction; refuse's rollback reaches only that
        // transaction.
        services::assets::record_asset_version(req.session(), project, *type_value, examined, options);
    } catch (const ValueError& e) {
        return refuse(req, project.id, e.what());
    } catch (const OSError& e) {
        // OS errors are prefixed so the page explains that the file itself failed.
        return refuse(req, project.id, std::string("The file could not be registered: ") + e.what());
    }
    redirect(req, back);
}

// The project to return to comes from the version's asset, not from the address.
void set_current(Request& req) {
    auto& session = req.session();
    // A malformed version id answers 400 via path_id.
    auto version = db::get<models::AssetVersion>(session, path_id(req, "version_id", "asset version"));
    if (version) {
        // When either the version or its asset is missing, the browser goes to the project list.
        if (auto asset = db::get<models::Asset>(session, version->asset_id)) {
            services::assets::set_current_version(session, *asset, *version, req.user().id);
            return redirect(req, "/projects/" + asset->project_id.str() + "#assets");
        }
    }
    redirect(req, "/projects");
}

// Loudness of one version: FFmpeg decodes the whole file outside any transaction, then the
// figures are stored in a short one.
void measure_loudness(Request& req) {
    // Unlike set_current, a missing version or asset answers 404 here instead of redirecting to
    // the list.
    const Uuid id = path_id(req, "version_id", "asset version");
    auto version = db::get<models::AssetVersion>(req.session(), id);
    if (!version) throw HttpError(404, "Asset version not found.");
    auto asset = db::get<models::Asset>(req.session(), version->asset_id);
    if (!asset) throw HttpError(404, "Asset version not found.");
    const std::string back = "/projects/" + asset->project_id.str() + "#assets";
    // The settings carry the paths checked next and are passed to the measurement.
    const auto& settings = *req.settings();
    // The FFmpeg check comes before the commit, so a missing tool ends the request with only a
    // flash and no transaction change.
    if (!audio::ffmpeg_status({settings.ffmpeg_path, settings.ffprobe_path}).available) {
        req.flash(services::loudness::FFMPEG_MISSING_MESSAGE);
        return redirect(req, back);
    }
    // Committing releases the write lock the request has held since the login check, before the
    // slow decode.
    req.commit();
    // measure is outside the try, so its own errors are not caught here.
    const auto result = services::loudness::measure(settings, *version);
    try {
        // Storing the figures opens a new short transaction.
        services::loudness::record_loudness(req.session(), *version, result, req.user().id);
    } catch (const ValueError& e) {
        // A refused result is rolled back and reported as a flash on the assets section, not as a
        // refusal page.
        req.rollback();
        req.flash(e.what());
        return redirect(req, back);
    }
    // The flash names the file by its original filename.
    req.flash("Loudness of '" + version->original_filename + "' measured.");
    redirect(req, back);
}

}  // namespace

// Each form route gets a handler plus the refusal callable that Refusal and redirect_to supply for
// it.
void register_catalog_routes(Router& router) {
    router.group({.nav = "projects"})
        .get("/artists", artists_page)
        .form("/artists/new", create_artist, redirect_to("/artists"))
        .get("/projects", projects_page)
        .get("/projects/new", new_project_page)
        .form("/projects/new", create_project, redirect_to("/projects/new"))
        .get("/projects/{project_id}", project_page)
        .form("/projects/{project_id}/edit", edit_project, back_to_project())
        .form("/projects/{project_id}/state", change_state, back_to_project())
        .form("/projects/{project_id}/tracks/new", add_track, back_to_project())
        .form("/projects/{project_id}/contributors/new", add_contributor, back_to_project("#rights"))
        .form("/projects/{project_id}/contributors/{contributor_id}/approve", approve_contributor,
              [](Request& req) {
                  // Approval's refusal checks the project first, so a missing project gives 404.
                  Project project = load_project(req);
                  // Only checks the contributor id's shape (400 when malformed); the parsed id is
                  // discarded.
                  path_id(req, "contributor_id", "contributor");
                  // The redirect returns to the rights section of the project in the address.
                  redirect(req, views::project_url(project) + "#rights");
              })
        .form("/projects/{project_id}/rights-shares/new", add_rights_share, back_to_project("#rights"))
        .form("/rights-shares/{share_id}/update", update_rights_share,
              back_to_project_of<models::RightsShare>("share_id", "rights share"))
        .form("/projects/{project_id}/clearances/new", add_clearance, back_to_project("#rights"))
        .form("/clearances/{clearance_id}/resolve", resolve_clearance,
              back_to_project_of<models::Clearance>("clearance_id", "clearance"))
        .form("/projects/{project_id}/assets/register", register_asset, back_to_project("#assets"))
        .form("/asset-versions/{version_id}/set-current", set_current, [](Request& req) {
            // A malformed version id is answered with 400; a well-formed one just goes to the
            // list, because no project is known without reading the version.
            path_id(req, "version_id", "asset version");
            redirect(req, "/projects");
        })
        .form("/asset-versions/{version_id}/measure-loudness", measure_loudness, [](Request& req) {
            // Same as set-current's refusal: the id's shape is checked, and the browser goes to
            // the project list.
            path_id(req, "version_id", "asset version");
            redirect(req, "/projects");
        });
}

}  // namespace corvalane::web::routes
