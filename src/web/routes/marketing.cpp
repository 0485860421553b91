// The marketing pages: campaigns, content assets and recent drafts with the forms that create
// them, and a draft's page with its edit, archive, copy and Markdown download.
#include <optional>
#include <string>
#include <unordered_map>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "models/catalog.hpp"
#include "models/marketing.hpp"
#include "models/release.hpp"
#include "services/catalog.hpp"
#include "services/marketing.hpp"
#include "web/content_disposition.hpp"
#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using models::MarketingDraft;
using models::Project;
using nlohmann::json;
namespace marketing = services::marketing;
namespace catalog = services::catalog;
namespace views = catalog_views;

// The message sent with the 404 when a draft's path id is malformed.
constexpr const char* DRAFT_NOT_FOUND = "Draft not found.";
// How many of the newest drafts the overview lists.
constexpr int RECENT_DRAFTS = 30;
// Limits of the columns the forms write, in characters.
constexpr size_t NAME_LIMIT = 200;
constexpr size_t TITLE_LIMIT = 300;

// The single message for a project field that names no project, shared by the campaign, asset and
// generate forms.
constexpr const char* PROJECT_CHOICE = "Choose one of the projects.";

// The draft's page, which is also the base of its edit, archive and export paths.
std::string draft_url(const Uuid& id) { return "/marketing/drafts/" + id.str(); }

// An archived draft, like any status without its own case, gets the neutral badge.
std::string draft_badge(models::DraftStatus status) {
    switch (status) {
        case models::DraftStatus::DRAFT:
            return "badge-info";
        case models::DraftStatus::EDITED:
            return "badge-accent";
        case models::DraftStatus::ARCHIVED:
            break;
    }
    return "badge-neutral";
}

// ---- the overview -----------------------------------------------------------------------------

// The three forms of the overview; a refused one comes back with what was posted and its
// messages, the others empty.
enum class OverviewForm { NONE, CAMPAIGN, CONTENT_ASSET, GENERATE };

// Names which overview form was refused and holds its posted form. posted does not own the Form:
// it points at the handler's local one, which lives until refuse's render returns. NONE with a
// null posted means no form was refused.
struct Refused {
    OverviewForm form = OverviewForm::NONE;
    const Form* posted = nullptr;
};

// Lists every member of E for a select box: the value is its stored text, the label comes from the
// given function, and selected is true where the value equals selected.
template <class E>
json enum_choices(const std::string& selected, std::string (*label)(E)) {
    json out = json::array();
    for (E member : db::all_members<E>()) {
        const std::string value(db::to_value(member));
        out.push_back({{"value", value}, {"label", label(member)}, {"selected", value == selected}});
    }
    return out;
}

template <class E>
std::string plain_label(E member) {
    return views::choice_label(db::to_value(member));
}

// The form's view: its posted values (when it is the refused one), its choice lists with the
// posted choice selected, and its field messages.
json form_view(const Refused& refused, OverviewForm which, std::initializer_list<const char*> fields) {
    // Only the form that is both named by refused and actually posted gets the posted values and
    // messages. Every listed field of the other forms starts as an empty string, so chosen() below
    // always finds a string.
    const bool is_refused = refused.form == which && refused.posted;
    json form = {{"values", json::object()}};
    for (const char* field : fields) form["values"][field] = is_refused ? refused.posted->text(field) : "";
    if (is_refused) form["field_errors"] = refused.posted->error_view();
    return form;
}

// Everything the overview shows that follows from the data, with the refused form's values.
json overview_view(db::Session& session, const Refused& refused) {
    // The project list is read once and then used for every row's project link and for the release
    // names.
    const auto choices = catalog::project_choices(session);
    const auto& projects = choices->list;
    // A row gets a project title and link only when its id names a project in the list; a missing
    // id or an unlisted project leaves both keys out.
    auto project_of = [&choices](const std::optional<Uuid>& id, json& row) {
        if (!id) return;
        const auto* project = choices->find(*id);
        if (!project) return;
        row["project_title"] = project->working_title;
        row["project_url"] = "/projects/" + project->id.str();
    };

    json campaigns = json::array();
    // Campaign names by id, gathered while the campaigns are listed, so the assets below can show
    // their campaign's name without another lookup.
    std::unordered_map<Uuid, std::string> campaign_names;
    for (const auto& c : marketing::list_campaigns(session)) {
        campaign_names.emplace(c.id, c.name);
        json row = {{"id", c.id.str()},
                    {"name", c.name},
                    {"type_label", plain_label(c.campaign_type)},
                    {"status_label", plain_label(c.status)},
                    {"created_text", views::local_time_text(c.created_at)}};
        project_of(c.project_id, row);
        campaigns.push_back(std::move(row));
    }
    json drafts = json::array();
    for (const auto& d : marketing::recent_drafts(session, RECENT_DRAFTS)) {
        json row = {{"url", draft_url(d.id)},
                    {"title", d.title},
                    {"type_label", marketing::draft_type_label(d.draft_type)},
                    {"status_label", plain_label(d.status)},
                    {"status_badge", draft_badge(d.status)},
                    {"created_text", views::local_time_text(d.created_at)}};
        project_of(d.project_id, row);
        drafts.push_back(std::move(row));
    }
    json assets = json::array();
    for (const auto& a : marketing::list_content_assets(session)) {
        json row = {{"title", a.title},
                    {"type_label", plain_label(a.content_type)},
                    {"status_label", plain_label(a.status)},
                    {"created_text", views::local_time_text(a.created_at)}};
        project_of(a.project_id, row);
        if (a.campaign_id) {
            auto it = campaign_names.find(*a.campaign_id);
            // An asset whose campaign is not among the listed campaigns shows no campaign name.
            if (it != campaign_names.end()) row["campaign_name"] = it->second;
        }
        assets.push_back(std::move(row));
    }

    json data = json::object();
    data["campaigns"] = std::move(campaigns);
    data["drafts"] = std::move(drafts);
    data["content_assets"] = std::move(assets);
    // The has_ flags are read after the lists are moved into data, so they test the stored arrays.
    data["has_campaigns"] = !data["campaigns"].empty();
    data["has_drafts"] = !data["drafts"].empty();
    data["has_content_assets"] = !data["content_assets"].empty();
    data["has_projects"] = !projects.empty();
    data["project_datalist"] = views::project_datalist(session);
    // Nothing is selected in these lists; the forms' own lists below carry the posted choice.
    data["campaign_types"] = enum_choices<models::CampaignType>("", plain_label);
    data["draft_types"] = enum_choices<models::MarketingDraftType>("", marketing::draft_type_label);
    data["content_types"] = enum_choices<models::ContentAssetType>("", plain_label);

    json campaign_form = form_view(refused, OverviewForm::CAMPAIGN, {"name", "campaign_type", "project_id"});
    json asset_form = form_view(refused, OverviewForm::CONTENT_ASSET, {"title", "content_type", "project_id"});
    json generate_form =
        form_view(refused, OverviewForm::GENERATE, {"project_id", "draft_type", "release_id", "campaign_id"});
    // Reads a form's value back as a string; form_view set every listed field, so the key always
    // exists.
    auto chosen = [](const json& form, const char* field) { return form["values"][field].get<std::string>(); };
    campaign_form["project_options"] = views::project_field(session, chosen(campaign_form, "project_id"));
    campaign_form["campaign_types"] =
        enum_choices<models::CampaignType>(chosen(campaign_form, "campaign_type"), plain_label);
    asset_form["project_options"] = views::project_field(session, chosen(asset_form, "project_id"));
    asset_form["content_types"] =
        enum_choices<models::ContentAssetType>(chosen(asset_form, "content_type"), plain_label);
    generate_form["project_options"] = views::project_field(session, chosen(generate_form, "project_id"));
    generate_form["draft_types"] =
        enum_choices<models::MarketingDraftType>(chosen(generate_form, "draft_type"), marketing::draft_type_label);
    json releases = json::array();
    // Releases of every project go into one list. A release titled T whose project P is known
    // shows as "T (P)"; otherwise it shows as T alone.
    for (const auto& r : db::select<models::Release>(session, "ORDER BY title, created_at")) {
        const auto* owner = choices->find(r.project_id);
        const std::string project = owner ? " (" + owner->working_title + ")" : "";
        const std::string selected = chosen(generate_form, "release_id");
        releases.push_back({{"id", r.id.str()},
                            {"name", r.title + project},
                            {"selected", !selected.empty() && (selected == r.id.str() || selected == r.id.hex())}});
    }
    generate_form["releases"] = std::move(releases);
    json campaign_list = json::array();
    // The campaign choices reuse the rows built above, whose ids are already str() text, so only
    // that form is compared.
    for (const auto& c : data["campaigns"]) {
        const std::string selected = chosen(generate_form, "campaign_id");
        campaign_list.push_back({{"id", c["id"]}, {"name", c["name"]}, {"selected", c["id"] == selected}});
    }
    generate_form["campaigns"] = std::move(campaign_list);
    data["campaign_form"] = std::move(campaign_form);
    data["asset_form"] = std::move(asset_form);
    data["generate_form"] = std::move(generate_form);
    return data;
}

// With a refused form the view is built fresh with the posted values; otherwise the remembered
// view is used.
void render_overview(Request& req, int status = 200, const Refused& refused = {}) {
    json data = req.view("Marketing");
    if (refused.posted) {
        data.update(overview_view(req.session(), refused));
        // The form's own error text is followed by a note that nothing was stored, which matches
        // the rollback in refuse.
        data["error"] = refused.posted->error_text() + " Nothing was saved.";
        return render(req, "marketing/index.html", std::move(data), status);
    }
    // Without a refused form the overview changes only with the data: written once per change
    // and read in place.
    const auto shared = req.session().remembered<json>(
        "marketing.view", [](db::Session& s) { return overview_view(s, {}); });
    // The request's own view and the remembered one go to render as two separate parts.
    render(req, "marketing/index.html", std::move(data), {shared}, status);
}

void marketing_page(Request& req) { render_overview(req); }

// Answers a refused overview form: nothing of the post is stored.
void refuse(Request& req, OverviewForm which, const Form& f) {
    // The rollback comes before the render, so anything this request wrote is dropped and the
    // overview reads the data as it was.
    req.rollback();
    render_overview(req, 400, {which, &f});
}

// An optional id field naming a row of R: none when empty; a malformed id or one of no row
// records `message`. A project field may also name its project (catalog_views::posted_project).
template <class R>
std::optional<R> optional_row(Request& req, Form& f, const std::string& field, const std::string& message,
                              bool project_field = false) {
    // A project field first goes through posted_project. Empty text gives none and records no
    // error; text that is not a UUID, or a UUID of no row, records message and gives none.
    const std::string text = project_field ? views::posted_project(req.session(), f.text(field)) : f.text(field);
    if (text.empty()) return std::nullopt;
    auto id = Uuid::parse(text);
    std::optional<R> row = id ? db::get<R>(req.session(), *id) : std::nullopt;
    if (!row) f.error(field, message);
    return row;
}

void check_length(Form& f, const std::string& field, const std::string& text, size_t limit, const std::string& what) {
    // The trimmed text is measured with text::char_count. With a limit of 200, a text of 201 gives
    // "The name may hold at most 200 characters."
    if (text::char_count(text) > limit)
        f.error(field, what + " may hold at most " + std::to_string(limit) + " characters.");
}

void create_campaign(Request& req) {
    Form f(req);
    marketing::NewCampaign c;
    c.name = text::trim(f.text("name"));
    // An empty name is not refused: the post is dropped with a plain redirect and no message.
    if (c.name.empty()) return redirect(req, "/marketing");
    check_length(f, "name", c.name, NAME_LIMIT, "The name");
    // When the choice yields no value, the type falls back to CUSTOM. Any message f.choice
    // recorded still refuses the form at f.ok().
    c.campaign_type = f.choice<models::CampaignType>("campaign_type", "Choose one of the campaign types.")
                          .value_or(models::CampaignType::CUSTOM);
    // A project is optional; only a named one is stored.
    if (auto project = optional_row<Project>(req, f, "project_id", PROJECT_CHOICE, true)) c.project_id = project->id;
    // Length, type and project are all checked before this point, so a refused form shows every
    // message at once.
    if (!f.ok()) return refuse(req, OverviewForm::CAMPAIGN, f);
    marketing::create_campaign(req.session(), c, req.user().id);
    req.flash("Campaign '" + c.name + "' created.");
    redirect(req, "/marketing");
}

void create_content_asset(Request& req) {
    Form f(req);
    marketing::NewContentAsset a;
    a.title = text::trim(f.text("title"));
    // Both the title and the type are required; if either is missing, the post is dropped with a
    // redirect and no field messages.
    if (a.title.empty() || f.text("content_type").empty()) return redirect(req, "/marketing");
    check_length(f, "title", a.title, TITLE_LIMIT, "The title");
    auto type = f.choice<models::ContentAssetType>("content_type", "Choose one of the content types.");
    // The type is set only when the choice yielded one.
    if (type) a.content_type = *type;
    if (auto project = optional_row<Project>(req, f, "project_id", PROJECT_CHOICE, true)) a.project_id = project->id;
    if (!f.ok()) return refuse(req, OverviewForm::CONTENT_ASSET, f);
    marketing::create_content_asset(req.session(), a);
    req.flash("Content asset '" + a.title + "' added.");
    redirect(req, "/marketing");
}

void generate(Request& req) {
    Form f(req);
    // Unlike in the other forms, the project is required here; it passes through posted_project
    // like the other project fields.
    const std::string project_text = views::posted_project(req.session(), f.text("project_id"));
    const std::string type_text = f.text("draft_type");
    if (project_text.empty() || type_text.empty()) return redirect(req, "/marketing");
    const auto project_id = Uuid::parse(project_text);
    std::optional<Project> project;
    // A malformed project id becomes a field message and refuses the form. A well-formed id of no
    // project ends the request at once with a flash and a redirect, and nothing is shown again.
    if (!project_id) {
        f.error("project_id", PROJECT_CHOICE);
    } else if (!(project = db::get<Project>(req.session(), *project_id))) {
        req.flash("That project no longer exists. No draft was generated.");
        return redirect(req, "/marketing");
    }
    const auto type = f.choice<models::MarketingDraftType>("draft_type", "Choose one of the draft types.");
    // A release is optional, but one belonging to another project is refused with the same message
    // as an unknown release.
    auto release = optional_row<models::Release>(req, f, "release_id", "Choose a release of the chosen project.");
    if (release && project && release->project_id != project->id)
        f.error("release_id", "Choose a release of the chosen project.");
    auto campaign = optional_row<models::MarketingCampaign>(req, f, "campaign_id", "Choose one of the campaigns.");
    // Past this check, project holds a row: a malformed id refused the form, and a missing row
    // returned earlier. Dereferencing type relies on f.choice having recorded a message whenever
    // it gave no value.
    if (!f.ok()) return refuse(req, OverviewForm::GENERATE, f);
    const std::optional<Uuid> campaign_id = campaign ? std::optional<Uuid>(campaign->id) : std::nullopt;
    // Only the release pointer and the campaign id are optional; the user is then sent to the new
    // draft's page.
    MarketingDraft draft = marketing::generate_draft(req.session(), *type, *project, release ? &*release : nullptr,
                                                     campaign_id, req.user().id);
    redirect(req, draft_url(draft.id));
}

// ---- a draft ----------------------------------------------------------------------------------

// The draft of the path: a malformed id is no page at all; an id of no draft goes back to the
// overview (nullopt).
std::optional<MarketingDraft> path_draft(Request& req) {
    // A malformed id is a 404, but a well-formed id of no draft returns nullopt, and each caller
    // sends the user back to the overview.
    auto id = Uuid::parse(req.param("draft_id"));
    if (!id) throw HttpError(404, DRAFT_NOT_FOUND);
    return db::get<MarketingDraft>(req.session(), *id);
}

void draft_page(Request& req) {
    auto draft = path_draft(req);
    if (!draft) return redirect(req, "/marketing");
    const std::string url = draft_url(draft->id);
    // edited_text is null for a draft that was never edited, so the page can show the generation
    // time alone.
    json view = {{"id", draft->id.str()},
                 {"url", url},
                 {"export_url", url + "/export"},
                 {"title", draft->title},
                 {"body", draft->body},
                 {"draft_type", db::value_str(draft->draft_type)},
                 {"type_label", marketing::draft_type_label(draft->draft_type)},
                 {"status", db::value_str(draft->status)},
                 {"status_label", plain_label(draft->status)},
                 {"status_badge", draft_badge(draft->status)},
                 {"generated_text", views::local_time_text(draft->generated_at)},
                 {"edited_text", draft->edited_at ? json(views::local_time_text(*draft->edited_at)) : json(nullptr)},
                 {"template_version", draft->template_version},
                 {"file_name", marketing::markdown_file_name(*draft)}};
    if (draft->project_id) {
        // Project and campaign details appear only while their rows exist; a removed one leaves
        // its key out and the page still renders.
        if (auto project = db::get<Project>(req.session(), *draft->project_id))
            view["project"] = {{"working_title", project->working_title},
                               {"internal_code", project->internal_code},
                               {"url", views::project_url(*project)}};
    }
    if (draft->campaign_id) {
        if (auto campaign = db::get<models::MarketingCampaign>(req.session(), *draft->campaign_id))
            view["campaign_name"] = campaign->name;
    }
    json data = req.view(draft->title);
    data["draft"] = std::move(view);
    render(req, "marketing/draft_detail.html", std::move(data));
}

// The text as the user saw it in the text box: browsers post each line break of a text box as
// CR LF, which would turn every line of a draft generated with LF into CR LF on its first save.
std::string typed_text(const std::string& posted) {
    std::string out;
    out.reserve(posted.size());
    // Each CR directly followed by LF is dropped; a lone CR, or a CR at the very end, is kept. For
    // example, "a\r\nb" becomes "a\nb", while "a\rb" stays as it is.
    for (size_t i = 0; i < posted.size(); ++i)
        if (!(posted[i] == '\r' && i + 1 < posted.size() && posted[i + 1] == '\n')) out += posted[i];
    return out;
}

void edit(Request& req) {
    auto draft = path_draft(req);
    if (!draft) return redirect(req, "/marketing");
    // Unlike the overview forms, nothing here is checked: the posted body, with CR LF turned into
    // LF, goes straight to edit_draft.
    marketing::edit_draft(req.session(), *draft, typed_text(Form(req).text("body")), req.user().id);
    req.flash("Draft saved.");
    redirect(req, draft_url(draft->id));
}

void archive(Request& req) {
    auto draft = path_draft(req);
    if (!draft) return redirect(req, "/marketing");
    marketing::archive_draft(req.session(), *draft, req.user().id);
    // The title in the flash comes from the row read before archiving.
    req.flash("Draft '" + draft->title + "' archived.");
    redirect(req, "/marketing");
}

void export_markdown(Request& req) {
    auto draft = path_draft(req);
    if (!draft) return redirect(req, "/marketing");
    // The download's file name comes from the same markdown_file_name the draft page shows, with
    // draft.md as the last argument to content_disposition.
    req.set_header("Content-Disposition",
                   content_disposition("attachment", marketing::markdown_file_name(*draft), "draft.md"));
    send_text(req, marketing::export_draft_as_markdown(*draft), "text/markdown; charset=utf-8");
}

}  // namespace

// Every route here needs a signed-in user. Each form route's second handler is a redirect: to the
// overview, or, for an edit, to the same draft's page through its {draft_id} placeholder.
void register_marketing_routes(Router& router) {
    router.group({.access = Access::SIGNED_IN, .nav = "marketing"})
        .get("/marketing", marketing_page)
        .form("/marketing/campaigns/new", create_campaign, redirect_to("/marketing"))
        .form("/marketing/content-assets/new", create_content_asset, redirect_to("/marketing"))
        .form("/marketing/drafts/generate", generate, redirect_to("/marketing"))
        .get("/marketing/drafts/{draft_id}", draft_page)
        .form("/marketing/drafts/{draft_id}/edit", edit, redirect_to("/marketing/drafts/{draft_id}"))
        .form("/marketing/drafts/{draft_id}/archive", archive, redirect_to("/marketing"))
        .get("/marketing/drafts/{draft_id}/export", export_markdown);
}

}  // namespace corvalane::web::routes
