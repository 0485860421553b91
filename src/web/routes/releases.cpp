// The release pages: the list, a new release for a project, and a release's readiness checklist
// with its details, re-evaluation and waivers.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "models/catalog.hpp"
#include "models/release.hpp"
#include "services/catalog.hpp"
#include "services/checklist.hpp"
#include "services/releases.hpp"
#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using models::ChecklistStatus;
using models::Project;
using models::Release;
using nlohmann::json;
namespace releases = services::releases;
namespace checklist = services::checklist;
namespace catalog = services::catalog;
namespace views = catalog_views;

// Used only when the release id in the path cannot be parsed; a well-formed id that names no
// release goes back to the list.
constexpr const char* RELEASE_NOT_FOUND = "Release not found.";
// Used only when the result id in the path cannot be parsed; a well-formed id that names no result
// goes back to "/releases".
constexpr const char* RESULT_NOT_FOUND = "Checklist result not found.";
// Stored when the waiver form posts an empty reason, so a waived result always carries some text.
constexpr const char* DEFAULT_WAIVER_REASON = "Waived by producer.";

// Limits of the columns the forms write.
constexpr size_t TITLE_LIMIT = 300;
// Checked after trimming and measured with std::string::size(), so in bytes.
constexpr size_t DISTRIBUTOR_LIMIT = 200;
// Checked on the untrimmed reason. Going over it ends the request with a 400 error, not with the
// page re-rendered.
constexpr size_t REASON_LIMIT = 2000;

// A checklist category: the key matches the value that db::to_value gives for a rule's category.
struct Category {
    std::string_view key;
    std::string_view label;
};
// render_release seeds one empty group per entry here. A line whose category key is not listed
// still gets its own group, because json::operator[] adds the missing key.
constexpr std::array<Category, 4> CATEGORIES = {{
    {"audio", "Audio"},
    {"metadata", "Metadata"},
    {"rights", "Rights"},
    {"marketing", "Marketing"},
}};

// Also the redirect target after a release is created, evaluated, edited or has a result waived.
std::string release_url(const Uuid& id) { return "/releases/" + id.str(); }

// Maps the stored readiness text to a badge class. Any other text, including an empty one, gets
// the neutral badge.
std::string readiness_badge(const std::string& readiness) {
    if (readiness == "ready") return "badge-success";
    if (readiness == "warning") return "badge-warning";
    if (readiness == "blocking") return "badge-danger";
    return "badge-neutral";
}

// WARNING and FAILED leave the switch and share the return below it, as does any value outside the
// listed members.
std::string status_badge(ChecklistStatus status) {
    switch (status) {
        case ChecklistStatus::PASSED:
            return "badge-success";
        case ChecklistStatus::WAIVED:
            return "badge-neutral";
        case ChecklistStatus::BLOCKING:
            return "badge-danger";
        case ChecklistStatus::WARNING:
        case ChecklistStatus::FAILED:
            break;
    }
    return "badge-warning";
}

// Absent text and empty text both become JSON null, so the templates treat "" as missing.
json text_or_null(const std::optional<std::string>& v) { return v && !v->empty() ? json(*v) : json(nullptr); }

// Display fields use null for missing values; the *_input fields use "", so the form always has a
// string to show.
json release_view(const Release& r) {
    // Computed once and used both as the raw value and as the key for its label.
    const std::string type(db::to_value(r.release_type));
    return {
        {"id", r.id.str()},
        {"url", release_url(r.id)},
        {"title", r.title},
        {"release_type", type},
        {"release_type_label", views::choice_label(type)},
        {"readiness_status", r.readiness_status},
        {"readiness_label", views::choice_label(r.readiness_status)},
        {"readiness_badge", readiness_badge(r.readiness_status)},
        {"release_date", r.release_date ? json(r.release_date->to_string()) : json(nullptr)},
        {"distributor", text_or_null(r.distributor)},
        {"isrc", text_or_null(r.isrc)},
        {"upc", text_or_null(r.upc)},
        {"description", text_or_null(r.description)},
        {"explicit_status", db::value_str(r.explicit_status)},
        {"explicit_label", views::choice_label(db::value_str(r.explicit_status))},
        {"created_text", views::local_time_text(r.created_at)},
        // The details form's fields.
        {"release_date_input", r.release_date ? r.release_date->to_string() : ""},
        {"distributor_input", r.distributor.value_or("")},
        {"isrc_input", r.isrc.value_or("")},
        {"upc_input", r.upc.value_or("")},
        {"description_input", r.description.value_or("")},
    };
}

// ---- list and new -----------------------------------------------------------------------------

void releases_page(Request& req) {
    // One row per pair of release and project title that list_releases returns, kept in the order
    // it returns them.
    json rows = json::array();
    for (const auto& [release, project_title] : releases::list_releases(req.session())) {
        json row = release_view(release);
        row["project_title"] = project_title;
        row["project_url"] = "/projects/" + release.project_id.str();
        rows.push_back(std::move(row));
    }
    json data = req.view("Releases");
    // Read before the move below, since the moved-from rows would no longer hold the list.
    data["has_releases"] = !rows.empty();
    data["releases"] = std::move(rows);
    render(req, "releases/list.html", std::move(data));
}

// Serves both the blank page and a refused post: form carries the values entered earlier. The
// default field_errors is a null JSON value, whose empty() is true, so no error block is shown.
void render_new_release(Request& req, const json& form, int status = 200, const json& field_errors = {}) {
    // "" when no project is chosen, which selects nothing in the project field.
    const std::string chosen = form.value("project_id", "");
    const auto projects = catalog::project_choices(req.session());
    json data = req.view("New release");
    data["has_projects"] = !projects->list.empty();
    data["project_options"] = views::project_field(req.session(), chosen);
    data["project_datalist"] = views::project_datalist(req.session());
    json types = json::array();
    const std::string chosen_type = form.value("release_type", "");
    // Each ReleaseType member is offered. The one equal to the posted type text is selected, so a
    // refused post keeps the choice.
    for (auto t : db::all_members<models::ReleaseType>()) {
        const std::string value(db::to_value(t));
        types.push_back({{"value", value}, {"label", views::choice_label(value)}, {"selected", value == chosen_type}});
    }
    data["release_types"] = std::move(types);
    // Set only when a project was chosen, so the template can tell a preselected project from
    // none.
    if (!chosen.empty()) data["project_id"] = chosen;
    data["form"] = form;
    if (!field_errors.empty()) {
        data["field_errors"] = field_errors;
        std::string message;
        // nlohmann::json keeps object keys sorted, so messages join in key order. With errors on
        // title and project_id the text is "Choose one of the projects. The title may hold at most
        // 300 characters. Nothing was saved."
        for (const auto& [field, text] : field_errors.items())
            message += (message.empty() ? "" : " ") + text.get<std::string>();
        data["error"] = message + " Nothing was saved.";
    }
    render(req, "releases/new.html", std::move(data), status);
}

// A ?project_id= query preselects that project. It is not checked here; create_release checks it
// on post.
void new_release_page(Request& req) {
    json form = json::object();
    if (auto id = req.query("project_id")) form["project_id"] = *id;
    render_new_release(req, form);
}

void create_release(Request& req) {
    Form f(req);
    const std::string posted = f.text("project_id");
    // The posted project field is resolved through views::posted_project. An empty result counts
    // as "no project" in the check below.
    const std::string project_text = views::posted_project(req.session(), posted);
    const std::string title = f.text("title");
    const std::string type_text = f.text("release_type");
    // If any of the three required fields is empty, the user gets the blank form again by
    // redirect, without the entries and without a 400.
    if (project_text.empty() || title.empty() || type_text.empty()) return redirect(req, "/releases/new");

    // Every bad field is collected first, so one answer reports all of them.
    json errors = json::object();
    std::optional<Uuid> project_id = Uuid::parse(project_text);
    // An id that does not parse and an id of no project get the same message.
    if (!project_id || !db::get<Project>(req.session(), *project_id))
        errors["project_id"] = "Choose one of the projects.";
    if (title.size() > TITLE_LIMIT) errors["title"] = "The title may hold at most 300 characters.";
    auto type = db::from_value<models::ReleaseType>(type_text);
    // The unknown type text is quoted back in the message.
    if (!type) errors["release_type"] = "'" + type_text + "' is not a release type.";
    if (!errors.empty()) {
        // Re-renders with the raw posted project text, not the resolved one, so the field shows
        // what the user typed.
        return render_new_release(req, {{"project_id", posted}, {"title", title}, {"release_type", type_text}},
                                  400, errors);
    }
    // Reached only with no errors, so project_id and type both hold values here.
    Release release = releases::create_release(req.session(), *project_id, title, *type, req.user().id);
    redirect(req, release_url(release.id));
}

// ---- the release page -------------------------------------------------------------------------

// The release of the path: a malformed id is no page at all; an id of no release goes back to the
// list (nullopt).
std::optional<Release> path_release(Request& req) {
    auto id = Uuid::parse(req.param("release_id"));
    // Thrown as 404 here, while a parsed id with no release returns nullopt and each caller
    // redirects.
    if (!id) throw HttpError(404, RELEASE_NOT_FOUND);
    return db::get<Release>(req.session(), *id);
}

// When refused is set, the posted values replace the stored ones in the form inputs, and the
// Form's errors are shown above them.
void render_release(Request& req, const Release& release, int status = 200, const Form* refused = nullptr) {
    json data = req.view(release.title);
    json view = release_view(release);
    if (refused) {
        // Only these five fields are copied from the post. A field that was not posted keeps its
        // stored value.
        for (const char* name : {"release_date", "distributor", "isrc", "upc", "description"})
            if (auto posted = refused->raw(name)) view[std::string(name) + "_input"] = *posted;
        data["field_errors"] = refused->error_view();
        data["error"] = refused->error_text() + " Nothing was changed.";
    }
    // The explicit status is taken from the post when it was sent, otherwise from the stored
    // release.
    const std::string explicit_value =
        refused && refused->has("explicit_status") ? refused->text("explicit_status") : view["explicit_status"].get<std::string>();
    data["release"] = std::move(view);
    // If the project cannot be loaded, the "project" key is left out and the page still renders.
    if (auto project = db::get<Project>(req.session(), release.project_id)) {
        data["project"] = {{"id", project->id.str()},
                           {"url", views::project_url(*project)},
                           {"working_title", project->working_title},
                           {"internal_code", project->internal_code}};
    }
    json explicit_choices = json::array();
    for (auto e : db::all_members<models::ExplicitStatus>()) {
        const std::string value(db::to_value(e));
        explicit_choices.push_back(
            {{"value", value}, {"label", views::choice_label(value)}, {"selected", value == explicit_value}});
    }
    data["explicit_statuses"] = std::move(explicit_choices);

    json grouped = json::object();
    for (const auto& c : CATEGORIES) grouped[std::string(c.key)] = json::array();
    // Totals for the four summary buckets, all starting at zero.
    json counts = {{"blocking", 0}, {"warning", 0}, {"passed", 0}, {"waived", 0}};
    for (const auto& line : releases::checklist_lines(req.session(), release.id)) {
        const std::string status(db::to_value(line.result.status));
        // Only results that are not yet waived offer the waive action.
        const bool open = line.result.status != ChecklistStatus::WAIVED;
        grouped[std::string(db::to_value(line.rule.category))].push_back({
            {"rule",
             {{"code", line.rule.code},
              {"description", line.rule.description},
              {"severity", db::value_str(line.rule.severity)}}},
            {"result",
             {{"id", line.result.id.str()},
              {"status", status},
              {"status_label", views::choice_label(status)},
              {"status_badge", status_badge(line.result.status)},
              {"detail", text_or_null(line.result.detail)},
              {"recommended_action", text_or_null(line.result.recommended_action)},
              {"waived_reason", text_or_null(line.result.waived_reason)},
              {"can_waive", open}}},
        });
        // A FAILED result is counted as a warning.
        const std::string bucket = line.result.status == ChecklistStatus::FAILED ? "warning" : status;
        // Any other status is counted under its own stored value only when that value is one of
        // the four keys. A status matching none of them is listed but not counted.
        if (counts.contains(bucket)) counts[bucket] = counts[bucket].get<int>() + 1;
    }
    data["grouped"] = std::move(grouped);
    data["counts"] = std::move(counts);
    render(req, "releases/detail.html", std::move(data), status);
}

void release_page(Request& req) {
    auto release = path_release(req);
    if (!release) return redirect(req, "/releases");
    render_release(req, *release);
}

void evaluate(Request& req) {
    auto release = path_release(req);
    if (!release) return redirect(req, "/releases");
    // The flash below reads readiness_status from the same object that was passed to
    // evaluate_release.
    checklist::evaluate_release(req.session(), *release, req.user().id);
    req.flash("Checklist evaluated: " + release->readiness_status + ".");
    redirect(req, release_url(release->id));
}

// Each field is checked and any error recorded in the Form. Only when all pass is the release
// updated; otherwise the page comes back with the posted values.
void save_details(Request& req) {
    auto release = path_release(req);
    if (!release) return redirect(req, "/releases");
    Form f(req);
    releases::ReleaseDetails d;
    const std::string date_text = text::trim(f.text("release_date"));
    // An empty date leaves release_date unset, which clears it.
    if (!date_text.empty()) {
        d.release_date = Date::parse(date_text);
        if (!d.release_date) f.error("release_date", "The release date must be a real date, such as 2027-03-14.");
    }
    // Maps an empty text to nullopt, so a field emptied in the form is cleared.
    auto optional_text = [](const std::string& text) -> std::optional<std::string> {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    d.distributor = optional_text(text::trim(f.text("distributor")));
    if (d.distributor && d.distributor->size() > DISTRIBUTOR_LIMIT)
        f.error("distributor", "The distributor may hold at most 200 characters.");
    // Validated only when something was typed. The stored value is the normalized form returned by
    // normalize_isrc.
    if (const std::string isrc = text::trim(f.text("isrc")); !isrc.empty()) {
        d.isrc = releases::normalize_isrc(isrc);
        if (!d.isrc)
            f.error("isrc",
                    "An ISRC has twelve characters, such as CC-XXX-YY-NNNNN: two letters, three letters or digits, "
                    "then seven digits.");
    }
    // Same pattern as the ISRC: a non-empty UPC must pass normalize_upc or it is refused.
    if (const std::string upc = text::trim(f.text("upc")); !upc.empty()) {
        d.upc = releases::normalize_upc(upc);
        if (!d.upc) f.error("upc", "A UPC has 12 digits and an EAN 13, the last one a check digit that must match.");
    }
    // Unlike the other text fields, the description is not trimmed.
    d.description = optional_text(f.text("description"));
    const auto explicit_status = f.choice<models::ExplicitStatus>("explicit_status", "Choose an explicit status.");
    // If the choice is invalid, Form records the error and the stored status fills the field. That
    // value is only used when nothing else failed.
    d.explicit_status = explicit_status.value_or(release->explicit_status);
    if (!f.ok()) {
        // Undoes whatever the request wrote before the page is shown again with status 400.
        req.rollback();
        return render_release(req, *release, 400, &f);
    }
    // Reached only when every field passed.
    releases::update_release_details(req.session(), *release, d, req.user().id);
    req.flash("Release details saved. Readiness: " + release->readiness_status + ".");
    redirect(req, release_url(release->id));
}

void waive(Request& req) {
    auto id = Uuid::parse(req.param("result_id"));
    // A malformed id is a 404, while a parsed id with no result goes back to the list.
    if (!id) throw HttpError(404, RESULT_NOT_FOUND);
    auto result = db::get<models::ChecklistResult>(req.session(), *id);
    if (!result) return redirect(req, "/releases");
    Form f(req);
    std::string reason = f.text("reason");
    // The length is checked before the default reason is put in place.
    if (reason.size() > REASON_LIMIT)
        throw HttpError(400, "The reason may hold at most 2000 characters. Nothing was changed.");
    if (reason.empty()) reason = DEFAULT_WAIVER_REASON;
    // Returns the release the result belongs to, which the redirect uses to land on its checklist
    // anchor.
    const Uuid release_id = releases::waive_and_summarize(req.session(), *result, req.user().id, reason);
    req.flash("Result waived.");
    redirect(req, release_url(release_id) + "#checklist");
}

}  // namespace

void register_releases_routes(Router& router) {
    // Every route requires a signed-in user. The third argument of each form route names where a
    // refused post of that route is sent.
    router.group({.access = Access::SIGNED_IN, .nav = "releases"})
        .get("/releases", releases_page)
        .get("/releases/new", new_release_page)
        .form("/releases/new", create_release, redirect_to("/releases/new"))
        .get("/releases/{release_id}", release_page)
        .form("/releases/{release_id}/evaluate", evaluate, redirect_to("/releases/{release_id}"))
        .form("/releases/{release_id}/details", save_details, redirect_to("/releases/{release_id}"))
        .form("/checklist-results/{result_id}/waive", waive, redirect_to("/releases"));
}

}  // namespace corvalane::web::routes
