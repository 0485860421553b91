// The catalog pages: artists, the project list, the new-project form and the project page with
// its forms (details, state, tracks, contributors, rights shares, clearances, asset versions).
// Every form post calls one service operation and answers with a redirect back to the page.
#include <charconv>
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
#include "services/assets.hpp"
#include "services/audit.hpp"
#include "services/catalog.hpp"
#include "services/rights.hpp"
#include "web/deps.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;
using models::Project;
using models::User;
namespace catalog = services::catalog;
namespace views = catalog_views;

constexpr const char* PROJECT_NOT_FOUND = "Project not found";

// The edit form's text fields, in the order their changes are applied and audited.
constexpr const char* EDIT_TEXT_FIELDS[] = {
    "working_title", "final_title",    "producer_name",       "description",       "musical_key",
    "time_signature", "genre",         "subgenre",            "mood",              "language",
    "vocal_style",   "notes",          "fl_project_path",     "fl_project_zip_path", "project_root_path",
    "revision_notes", "master_owner",  "composition_owner",   "distributor",       "isrc",
    "upc",           "release_description",
};
constexpr const char* EDIT_LIST_FIELDS[] = {"featured_artists", "alternate_titles", "instruments", "similar_artists"};

bool is_blank(std::string_view text) { return catalog::trim(text).empty(); }

// The posted text, or "" when the field is missing.
std::string field(Request& req, const std::string& name) { return req.form(name).value_or(""); }

// A checkbox counts as ticked only when its posted value is exactly "on".
bool ticked(Request& req, const std::string& name) { return req.form(name) == std::optional<std::string>("on"); }

// A decimal number in plain notation, blanks around it allowed; the trimmed text.
std::optional<std::string> decimal_text(std::string_view text) {
    std::string trimmed = catalog::trim(text);
    if (!Decimal::parse(trimmed)) return std::nullopt;
    return trimmed;
}

std::optional<double> decimal_number(std::string_view text) {
    auto d = Decimal::parse(catalog::trim(text));
    if (!d) return std::nullopt;
    return d->to_double();
}

std::optional<int64_t> whole_number(std::string_view text) {
    std::string trimmed = catalog::trim(text);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string item = catalog::trim(std::string_view(text).substr(pos, comma - pos));
        if (!item.empty()) out.push_back(std::move(item));
        pos = comma + 1;
    }
    return out;
}

template <class E>
std::optional<E> choice(const std::string& value) {
    return db::from_value<E>(value);
}

// The project named by the path, before anything else of the request is read.
Project load_project(Request& req) {
    auto id = Uuid::parse(req.param("project_id"));
    if (!id) throw HttpError(404, PROJECT_NOT_FOUND);
    auto project = db::get<Project>(req.session(), *id);
    if (!project) throw HttpError(404, PROJECT_NOT_FOUND);
    return std::move(*project);
}

// An id in the path of a row other than the project; a malformed one is refused outright.
Uuid path_id(Request& req, const std::string& name, const std::string& what) {
    auto id = Uuid::parse(req.param(name));
    if (!id) throw HttpError(400, "The " + what + " id in the address is not valid.");
    return *id;
}

// Like render(), but the layout gets only the top-level texts and flags it reads (and the user),
// not the page's lists: converting all of a large project's data a second time for the layout
// would double the time the page takes.
void render_project(Request& req, const User& user, const Project& project, int status = 200,
                    const std::optional<std::string>& error = std::nullopt) {
    json data = views::project_page(req, user, project);
    if (error) data["error"] = *error;
    render(req, "catalog/project_detail.html", std::move(data), status);
}

// Answers a refused form on the project page itself: whatever the request wrote is undone first.
void refuse(Request& req, const User& user, const Uuid& project_id, const std::string& message) {
    req.rollback();
    auto project = db::get<Project>(req.session(), project_id);
    if (!project) throw HttpError(404, PROJECT_NOT_FOUND);
    render_project(req, user, *project, 400, message);
}

std::unordered_map<Uuid, std::string> artist_names(db::Session& session, json* list, const std::optional<Uuid>& selected) {
    std::unordered_map<Uuid, std::string> names;
    for (const auto& a : db::select<models::Artist>(session, "ORDER BY name")) {
        names.emplace(a.id, a.name);
        if (list) list->push_back({{"id", a.id.str()}, {"name", a.name}, {"selected", selected && *selected == a.id}});
    }
    return names;
}

// ---- artists ----------------------------------------------------------------------------------

void artists_page(Request& req) {
    auto user = require_login(req);
    auto& session = req.session();
    std::unordered_map<Uuid, int64_t> counts;
    {
        auto st = session.prepare("SELECT artist_id, COUNT(*) FROM projects WHERE artist_id IS NOT NULL GROUP BY artist_id");
        while (st.step()) {
            if (auto id = Uuid::parse(st.column(0).getString())) counts[*id] = st.column(1).getInt64();
        }
    }
    json artists = json::array();
    for (const auto& a : db::select<models::Artist>(session, "ORDER BY name")) {
        const int64_t n = counts.count(a.id) ? counts[a.id] : 0;
        artists.push_back({{"id", a.id.str()},
                           {"name", a.name},
                           {"alias", a.alias ? json(*a.alias) : json(nullptr)},
                           {"contact_email", a.contact_email ? json(*a.contact_email) : json(nullptr)},
                           {"project_count_text", std::to_string(n) + (n == 1 ? " project" : " projects")},
                           {"projects_url", "/projects?artist_id=" + a.id.str()}});
    }
    json data = base_context(req, &user, "projects");
    data["title"] = "Artists";
    data["has_artists"] = !artists.empty();
    data["artists"] = std::move(artists);
    data["csrf_token"] = get_csrf_token(req);
    render(req, "catalog/artists_list.html", std::move(data));
}

void create_artist(Request& req) {
    auto user = require_login(req);
    if (verify_csrf_form(req)) {
        std::string name = catalog::trim(field(req, "name"));
        if (!name.empty()) catalog::create_artist(req.session(), name, user.id);
    }
    redirect(req, "/artists");
}

// ---- project list and creation ----------------------------------------------------------------

void projects_page(Request& req) {
    auto user = require_login(req);
    auto& session = req.session();
    const std::string search = req.query("search").value_or("");
    const std::string state = req.query("state").value_or("");
    const std::string artist = req.query("artist_id").value_or("");

    catalog::ProjectFilter filter;
    if (!artist.empty()) {
        filter.artist_id = Uuid::parse(artist);
        if (!filter.artist_id) throw HttpError(400, "The artist filter is not a valid artist id.");
    }
    if (!state.empty()) {
        filter.state = db::from_value<models::ProjectState>(state);
        if (!filter.state) throw HttpError(400, "Unknown project state: " + state);
    }
    if (!search.empty()) filter.search = search;

    json artists = json::array();
    auto names = artist_names(session, &artists, filter.artist_id);
    json projects = json::array();
    for (const auto& p : catalog::list_projects(session, filter)) {
        const std::string* name = nullptr;
        if (p.artist_id) {
            auto it = names.find(*p.artist_id);
            if (it != names.end()) name = &it->second;
        }
        projects.push_back(views::project_summary(p, name));
    }
    json data = base_context(req, &user, "projects");
    data["title"] = "Projects";
    data["has_projects"] = !projects.empty();
    data["projects"] = std::move(projects);
    data["artists"] = std::move(artists);
    data["states"] = views::choices<models::ProjectState>(filter.state);
    data["filters"] = {{"search", search}, {"state", state}, {"artist_id", artist}};
    data["filtered"] = !search.empty() || !state.empty() || !artist.empty();
    data["csrf_token"] = get_csrf_token(req);
    render(req, "catalog/projects_list.html", std::move(data));
}

void render_project_form(Request& req, const User& user, const json& form, int status,
                         const std::optional<std::string>& error) {
    json data = base_context(req, &user, "projects");
    json artists = json::array();
    std::optional<Uuid> selected;
    if (form.contains("artist_id") && form["artist_id"].is_string()) selected = Uuid::parse(form["artist_id"].get<std::string>());
    artist_names(req.session(), &artists, selected);
    data["title"] = "New project";
    data["artists"] = std::move(artists);
    data["csrf_token"] = get_csrf_token(req);
    data["form"] = form;
    if (error) data["error"] = *error;
    render(req, "catalog/project_form.html", std::move(data), status);
}

void new_project_page(Request& req) {
    auto user = require_login(req);
    render_project_form(req, user, json::object(), 200, std::nullopt);
}

void create_project(Request& req) {
    auto user = require_login(req);
    if (!verify_csrf_form(req)) return redirect(req, "/projects/new");
    const std::string title = field(req, "working_title");
    if (is_blank(title)) return redirect(req, "/projects/new");

    const std::string artist = field(req, "artist_id");
    const std::string genre = field(req, "genre");
    const std::string bpm = field(req, "bpm");
    const std::string key = field(req, "musical_key");
    json form = {{"working_title", title}, {"artist_id", artist}, {"genre", genre}, {"bpm", bpm}, {"musical_key", key}};

    std::optional<Uuid> artist_id;
    if (!artist.empty()) {
        artist_id = Uuid::parse(artist);
        if (!artist_id || !db::get<models::Artist>(req.session(), *artist_id))
            return render_project_form(req, user, form, 400, "Choose an artist from the list.");
    }
    catalog::FieldValues fields;
    if (!genre.empty()) fields.emplace_back("genre", genre);
    if (!key.empty()) fields.emplace_back("musical_key", key);
    if (!bpm.empty()) {
        auto value = decimal_text(bpm);
        if (!value) return render_project_form(req, user, form, 400, "BPM must be a number, such as 120 or 98.5.");
        fields.emplace_back("bpm", *value);
    }
    Project project = catalog::create_project(req.session(), title, artist_id, user.id, fields);
    redirect(req, views::project_url(project));
}

// ---- the project page and its forms -----------------------------------------------------------

void project_page(Request& req) {
    auto user = require_login(req);
    Project project = load_project(req);
    render_project(req, user, project);
}

void edit_project(Request& req) {
    auto user = require_login(req);
    Project project = load_project(req);
    const std::string back = views::project_url(project);
    if (!verify_csrf_form(req)) return redirect(req, back);

    catalog::FieldValues fields;
    std::vector<std::string> problems;
    for (const char* name : EDIT_TEXT_FIELDS) {
        auto value = req.form(name);
        if (!value) continue;
        fields.emplace_back(name, value->empty() ? db::Json(nullptr) : db::Json(*value));
    }
    // Both are required columns: clearing one is refused, and nothing of the form is stored.
    if (auto v = req.form("working_title"); v && is_blank(*v)) problems.push_back("The working title cannot be empty.");
    if (auto v = req.form("time_signature"); v && is_blank(*v)) problems.push_back("The time signature cannot be empty.");
    if (auto v = req.form("bpm")) {
        if (v->empty()) {
            fields.emplace_back("bpm", nullptr);
        } else if (auto text = decimal_text(*v)) {
            fields.emplace_back("bpm", *text);
        } else {
            problems.push_back("BPM must be a number, such as 120 or 98.5.");
        }
    }
    if (auto v = req.form("energy")) {
        if (v->empty()) {
            fields.emplace_back("energy", nullptr);
        } else if (auto n = whole_number(*v)) {
            fields.emplace_back("energy", *n);
        } else {
            problems.push_back("Energy must be a whole number.");
        }
    }
    if (auto v = req.form("artist_id")) {
        if (v->empty()) {
            fields.emplace_back("artist_id", nullptr);
        } else {
            auto id = Uuid::parse(*v);
            if (id && db::get<models::Artist>(req.session(), *id))
                fields.emplace_back("artist_id", id->hex());
            else
                problems.push_back("Choose an artist from the list.");
        }
    }
    struct EnumField {
        const char* name;
        bool (*valid)(const std::string&);
    };
    static const EnumField ENUM_FIELDS[] = {
        {"explicit_status", [](const std::string& v) { return choice<models::ExplicitStatus>(v).has_value(); }},
        {"pro_registration_status", [](const std::string& v) { return choice<models::ProRegistrationStatus>(v).has_value(); }},
        {"sample_clearance_status", [](const std::string& v) { return choice<models::ClearanceStatus>(v).has_value(); }},
        {"one_stop_clearance_status", [](const std::string& v) { return choice<models::ClearanceStatus>(v).has_value(); }},
    };
    for (const auto& f : ENUM_FIELDS) {
        auto v = req.form(f.name);
        if (!v || v->empty()) continue;
        if (f.valid(*v))
            fields.emplace_back(f.name, *v);
        else
            problems.push_back("'" + *v + "' is not a choice for " + views::choice_label(f.name) + ".");
    }
    if (req.form("split_confirmed") || req.form("split_confirmed_present"))
        fields.emplace_back("split_confirmed", ticked(req, "split_confirmed"));
    for (const char* name : EDIT_LIST_FIELDS) {
        auto v = req.form(name);
        if (!v) continue;
        db::Json list = db::Json::array();
        for (auto& item : split_list(*v)) list.push_back(std::move(item));
        fields.emplace_back(name, std::move(list));
    }
    if (!problems.empty()) {
        std::string message;
        for (const auto& p : problems) message += (message.empty() ? "" : " ") + p;
        return refuse(req, user, project.id, message + " Nothing was changed.");
    }

    try {
        if (auto tags = req.form("tags")) catalog::set_project_tags(req.session(), project, split_list(*tags));
        catalog::update_project(req.session(), project, fields, user.id);
    } catch (const ValueError& e) {
        return refuse(req, user, project.id, e.what());
    }
    redirect(req, back);
}

void change_state(Request& req) {
    auto user = require_login(req);
    Project project = load_project(req);
    const std::string back = views::project_url(project);
    if (!verify_csrf_form(req)) return redirect(req, back);
    const std::string state = field(req, "state");
    if (!state.empty()) {
        const std::string note = field(req, "note");
        try {
            catalog::change_project_state(req.session(), project, std::string_view(state), user.id,
                                          note.empty() ? std::nullopt : std::optional<std::string>(note));
        } catch (const ValueError& e) {
            return refuse(req, user, project.id, e.what());
        }
    }
    redirect(req, back);
}

void add_track(Request& req) {
    require_login(req);
    Project project = load_project(req);
    const std::string back = views::project_url(project);
    if (verify_csrf_form(req)) {
        const std::string title = field(req, "title");
        if (!title.empty()) catalog::create_track(req.session(), project, title);
    }
    redirect(req, back);
}

void add_contributor(Request& req) {
    auto user = require_login(req);
    Project project = load_project(req);
    const std::string back = views::project_url(project) + "#rights";
    if (!verify_csrf_form(req)) return redirect(req, back);
    const std::string name = field(req, "name");
    const std::string role = field(req, "role");
    if (name.empty() || role.empty()) return redirect(req, back);
    auto role_value = choice<models::ContributorRole>(role);
    if (!role_value) return refuse(req, user, project.id, "'" + role + "' is not a contributor role.");
    services::rights::ContributorFields fields;
    fields.name = name;
    fields.role = *role_value;
    const std::string email = field(req, "email");
    const std::string pro = field(req, "pro_affiliation");
    if (!email.empty()) fields.email = email;
    if (!pro.empty()) fields.pro_affiliation = pro;
    services::rights::add_contributor(req.session(), project.id, fields);
    redirect(req, back);
}

void approve_contributor(Request& req) {
    auto user = require_login(req);
    Project project = load_project(req);
    const std::string back = views::project_url(project) + "#rights";
    // Looked up by its own id: the project in the address only decides where the browser goes.
    const Uuid id = path_id(req, "contributor_id", "contributor");
    auto contributor = db::get<models::Contributor>(req.session(), id);
    if (contributor && verify_csrf_form(req)) {
        contributor->approved = true;
        db::update(req.session(), *contributor);
        services::audit::EventOptions options;
        options.user_id = user.id;
        options.entity_type = "Contributor";
        options.entity_id = contributor->id;
        services::audit::log_event(req.session(), "rights.contributor_approved",
                                   "Contributor '" + contributor->name + "' approved.", options);
    }
    redirect(req, back);
}

void add_rights_share(Request& req) {
    auto user = require_login(req);
    Project project = load_project(req);
    const std::string back = views::project_url(project) + "#rights";
    if (!verify_csrf_form(req)) return redirect(req, back);
    const std::string holder = field(req, "holder_name");
    const std::string type = field(req, "share_type");
    const std::string percentage = field(req, "percentage");
    if (holder.empty() || type.empty() || percentage.empty()) return redirect(req, back);
    auto type_value = choice<models::RightsShareType>(type);
    if (!type_value) return refuse(req, user, project.id, "'" + type + "' is not a share type.");
    auto number = decimal_number(percentage);
    if (!number) return refuse(req, user, project.id, "The percentage must be a number, such as 50 or 33.333.");
    services::rights::RightsShareFields fields;
    fields.holder_name = holder;
    fields.share_type = *type_value;
    fields.percentage = *number;
    fields.confirmed = ticked(req, "confirmed");
    try {
        services::rights::add_rights_share(req.session(), project.id, fields, user.id);
    } catch (const ValueError& e) {
        return refuse(req, user, project.id, e.what());
    }
    redirect(req, back);
}

void update_rights_share(Request& req) {
    auto user = require_login(req);
    const Uuid id = path_id(req, "share_id", "rights share");
    auto share = db::get<models::RightsShare>(req.session(), id);
    if (!share) return redirect(req, "/projects");
    const std::string back = "/projects/" + share->project_id.str() + "#rights";
    const std::string percentage = field(req, "percentage");
    if (!verify_csrf_form(req) || percentage.empty()) return redirect(req, back);
    auto number = decimal_number(percentage);
    if (!number) return refuse(req, user, share->project_id, "The percentage must be a number, such as 50 or 33.333.");
    try {
        services::rights::update_rights_share_percentage(req.session(), *share, *number, user.id);
    } catch (const ValueError& e) {
        return refuse(req, user, share->project_id, e.what());
    }
    share->confirmed = ticked(req, "confirmed");
    db::update(req.session(), *share);
    redirect(req, back);
}

void add_clearance(Request& req) {
    auto user = require_login(req);
    Project project = load_project(req);
    const std::string back = views::project_url(project) + "#rights";
    if (!verify_csrf_form(req)) return redirect(req, back);
    const std::string description = field(req, "description");
    const std::string type = field(req, "clearance_type");
    if (description.empty() || type.empty()) return redirect(req, back);
    auto type_value = choice<models::ClearanceType>(type);
    if (!type_value) return refuse(req, user, project.id, "'" + type + "' is not a clearance type.");
    services::rights::ClearanceFields fields;
    fields.description = description;
    fields.clearance_type = *type_value;
    const std::string contact = field(req, "rights_holder_contact");
    if (!contact.empty()) fields.rights_holder_contact = contact;
    services::rights::add_clearance(req.session(), project.id, fields);
    redirect(req, back);
}

void resolve_clearance(Request& req) {
    auto user = require_login(req);
    const Uuid id = path_id(req, "clearance_id", "clearance");
    auto clearance = db::get<models::Clearance>(req.session(), id);
    if (!clearance) return redirect(req, "/projects");
    const std::string back = "/projects/" + clearance->project_id.str() + "#rights";
    const std::string status = field(req, "status");
    if (!verify_csrf_form(req) || status.empty()) return redirect(req, back);
    auto status_value = choice<models::ClearanceStatus>(status);
    if (!status_value) return refuse(req, user, clearance->project_id, "'" + status + "' is not a clearance status.");
    services::rights::resolve_clearance(req.session(), *clearance, *status_value, user.id);
    redirect(req, back);
}

void register_asset(Request& req) {
    auto user = require_login(req);
    Project project = load_project(req);
    const std::string back = views::project_url(project) + "#assets";
    if (!verify_csrf_form(req)) return redirect(req, back);
    const std::string type = field(req, "asset_type");
    const std::string path = field(req, "file_path");
    if (type.empty() || path.empty()) return redirect(req, back);
    auto type_value = choice<models::AssetType>(type);
    if (!type_value) return refuse(req, user, project.id, "'" + type + "' is not an asset type.");
    services::assets::RegisterOptions options;
    options.registered_via = models::AssetRegisteredVia::MANUAL;
    options.approval_status = models::ApprovalStatus::PENDING;
    options.mark_current = ticked(req, "mark_current");
    options.user_id = user.id;
    try {
        services::assets::register_asset_version(req.session(), project, *type_value, path, options);
    } catch (const ValueError& e) {
        return refuse(req, user, project.id, e.what());
    } catch (const OSError& e) {
        return refuse(req, user, project.id, std::string("The file could not be registered: ") + e.what());
    }
    redirect(req, back);
}

void set_current(Request& req) {
    auto user = require_login(req);
    const Uuid id = path_id(req, "version_id", "asset version");
    auto& session = req.session();
    auto version = db::get<models::AssetVersion>(session, id);
    if (version && verify_csrf_form(req)) {
        if (auto asset = db::get<models::Asset>(session, version->asset_id)) {
            services::assets::set_current_version(session, *asset, *version, user.id);
            return redirect(req, "/projects/" + asset->project_id.str() + "#assets");
        }
    }
    redirect(req, "/projects");
}

}  // namespace

void register_catalog_routes(Router& router) {
    router.get("/artists", artists_page);
    router.post("/artists/new", create_artist);
    router.get("/projects", projects_page);
    // The fixed path comes before the pattern that would otherwise take "new" as an id.
    router.get("/projects/new", new_project_page);
    router.post("/projects/new", create_project);
    router.get("/projects/{project_id}", project_page);
    router.post("/projects/{project_id}/edit", edit_project);
    router.post("/projects/{project_id}/state", change_state);
    router.post("/projects/{project_id}/tracks/new", add_track);
    router.post("/projects/{project_id}/contributors/new", add_contributor);
    router.post("/projects/{project_id}/contributors/{contributor_id}/approve", approve_contributor);
    router.post("/projects/{project_id}/rights-shares/new", add_rights_share);
    router.post("/rights-shares/{share_id}/update", update_rights_share);
    router.post("/projects/{project_id}/clearances/new", add_clearance);
    router.post("/clearances/{clearance_id}/resolve", resolve_clearance);
    router.post("/projects/{project_id}/assets/register", register_asset);
    router.post("/asset-versions/{version_id}/set-current", set_current);
}

}  // namespace corvalane::web::routes
