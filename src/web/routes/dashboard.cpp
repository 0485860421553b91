// The home page and the "more" menu of every section (the bottom bar on phones has room for four).
// The home page shows the dashboard summary: what needs attention now, the newest work, and a
// player for the most recently changed active project.
#include <algorithm>
#include <filesystem>
#include <string>

#include "services/dashboard.hpp"
#include "services/media.hpp"
#include "web/deps.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;
using services::dashboard::DashboardSummary;
using services::dashboard::SummaryNames;
namespace views = catalog_views;

// Abbreviated month names, indexed by month() - 1, so month() must lie in 1 to 12.
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Day, month abbreviation and year with no padding: day 5 of month 3 gives "5 Mar" followed by the
// year.
std::string date_text(const Date& d) {
    return std::to_string(d.day()) + " " + MONTHS[d.month() - 1] + " " + std::to_string(d.year());
}

// The difference of the two day counts: 0 gives "today", 1 gives "tomorrow", and any other count,
// e.g. 5, gives "in 5 days".
std::string relative_text(const Date& due, const Date& today) {
    const int32_t days = due.days - today.days;
    if (days == 0) return "today";
    if (days == 1) return "tomorrow";
    return "in " + std::to_string(days) + " days";
}

// Returns just the file name of the path; when the path has no file name component, such as one
// ending in a separator, the whole path is returned.
std::string file_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

// Null when there is no id or when the id isn't among the summary's project names, so templates
// get a single null test for both cases.
json project_title(const SummaryNames& names, const std::optional<Uuid>& id) {
    if (!id) return nullptr;
    auto it = names.projects.find(*id);
    return it == names.projects.end() ? json(nullptr) : json(it->second.working_title);
}

// Returns a pointer into names.artists, valid only while names lives; null when the project has no
// artist or the artist isn't in names.
const std::string* artist_of(const SummaryNames& names, const models::Project& p) {
    if (!p.artist_id) return nullptr;
    auto it = names.artists.find(*p.artist_id);
    return it == names.artists.end() ? nullptr : &it->second;
}

json summary_view(const DashboardSummary& s, const SummaryNames& names, const Date& today) {
    json v = {{"active_project_count", s.active_project_count},
              {"release_attention_count", s.release_attention_count},
              {"deadline_count", s.deadline_count},
              {"unconfirmed_rights_count", s.unconfirmed_rights_count}};

    json stages = json::array();
    // largest starts at 1, so the division below never divides by zero even when every stage count
    // is zero.
    int64_t largest = 1;
    for (const auto& [state, count] : s.projects_by_stage) largest = std::max(largest, count);
    for (const auto& [state, count] : s.projects_by_stage)
        stages.push_back({{"label", views::choice_label(state)},
                          {"total_text", std::to_string(count)},
                          {"width", std::max<int64_t>(1, count * 100 / largest)}});
    v["stage_rows"] = std::move(stages);

    json projects = json::array();
    for (const auto& p : s.active_projects) projects.push_back(views::project_summary(p, artist_of(names, p)));
    v["active_projects"] = std::move(projects);

    json releases = json::array();
    for (const auto& r : s.releases_needing_attention) {
        // Null when the release has no project or the project's name is unknown.
        json project = project_title(names, r.project_id);
        if (project == json(r.title)) project = nullptr;  // a single named after its song
        releases.push_back({{"title", r.title},
                            {"url", "/releases/" + r.id.str()},
                            {"project_title", std::move(project)},
                            {"date_text", r.release_date ? json(date_text(*r.release_date)) : json(nullptr)},
                            {"readiness_label", views::choice_label(r.readiness_status)},
                            {"readiness_badge", r.readiness_status == "blocking" ? "badge-danger" : "badge-warning"}});
    }
    v["releases"] = std::move(releases);

    json deadlines = json::array();
    for (const auto& d : s.upcoming_deadlines) {
        json line = {{"title", d.title},
                     {"due_date", d.due_date.to_string()},
                     {"due_text", date_text(d.due_date)},
                     {"month_abbr", MONTHS[d.due_date.month() - 1]},
                     {"day", d.due_date.day()},
                     {"relative", relative_text(d.due_date, today)},
                     {"type_label", views::choice_label(db::to_value(d.deadline_type))},
                     {"project_title", project_title(names, d.project_id)}};
        // project_url is added only when the deadline has a project, so the key is absent rather
        // than null, while project_title is null in that case.
        if (d.project_id) line["project_url"] = "/projects/" + d.project_id->str();
        deadlines.push_back(std::move(line));
    }
    v["deadlines"] = std::move(deadlines);

    json rights = json::array();
    for (const auto& p : s.unconfirmed_rights_projects)
        rights.push_back({{"title", p.working_title},
                          {"internal_code", p.internal_code},
                          {"url", views::project_url(p) + "#rights"},
                          {"artist_name", artist_of(names, p) ? json(*artist_of(names, p)) : json(nullptr)}});
    v["rights_projects"] = std::move(rights);

    json versions = json::array();
    for (const auto& ver : s.recent_versions) {
        json line = {{"file_name", ver.original_filename},
                     {"version_number", ver.version_number},
                     {"when", views::local_time_text(ver.created_at)}};
        // A version whose asset isn't in names gets no label, project_title or url keys at all.
        if (auto a = names.assets.find(ver.asset_id); a != names.assets.end()) {
            line["label"] = a->second.label;
            line["project_title"] = project_title(names, a->second.project_id);
            line["url"] = "/projects/" + a->second.project_id.str() + "#assets";
        }
        versions.push_back(std::move(line));
    }
    v["versions"] = std::move(versions);

    json findings = json::array();
    for (const auto& f : s.recent_findings)
        findings.push_back({{"file_name", file_name(f.path)},
                            {"path", f.path},
                            {"type_label", views::choice_label(db::to_value(f.finding_type))},
                            {"when", views::local_time_text(f.created_at)}});
    v["findings"] = std::move(findings);

    json drafts = json::array();
    for (const auto& d : s.marketing_tasks)
        drafts.push_back({{"title", d.title},
                          {"url", "/marketing/drafts/" + d.id.str()},
                          {"type_label", views::choice_label(db::to_value(d.draft_type))},
                          {"project_title", project_title(names, d.project_id)},
                          {"when", views::local_time_text(d.created_at)}});
    v["drafts"] = std::move(drafts);

    json imports = json::array();
    for (const auto& i : s.recent_analytics_imports) {
        auto source = names.sources.find(i.source_id);
        // An import whose source isn't in names is shown as "Unknown source".
        imports.push_back({{"source", source == names.sources.end() ? json("Unknown source") : json(source->second)},
                           {"period", date_text(i.reporting_period_start) + " – " + date_text(i.reporting_period_end)},
                           {"project_title", project_title(names, i.project_id)},
                           {"when", views::local_time_text(i.imported_at)}});
    }
    v["imports"] = std::move(imports);

    // The has_ flags are set after every list is built; each name must match a key set above,
    // because nlohmann's operator[] on a missing key inserts null, and an empty null would make
    // the flag false.
    for (const char* list : {"active_projects", "stage_rows", "releases", "deadlines", "rights_projects", "versions",
                             "findings", "drafts", "imports"})
        v[std::string("has_") + list] = !v[list].empty();

    // last_backup is null when there is none; its size text is null when the size is unknown.
    if (s.last_backup) {
        const auto& b = *s.last_backup;
        v["last_backup"] = {{"file_name", file_name(b.file_path)},
                            {"when", views::local_time_text(b.created_at)},
                            {"size_text", b.size_bytes ? json(views::size_text(*b.size_bytes)) : json(nullptr)},
                            {"verified", b.verified},
                            {"type_label", views::choice_label(db::to_value(b.backup_type))}};
    } else {
        v["last_backup"] = nullptr;
    }
    return v;
}

// A lighter entry than the project page's: no label or meta, and a waveform only when asked for,
// since building it reads the session and the settings.
json media_entry(Request& req, const std::optional<models::AssetVersion>& version, bool with_waveform) {
    if (!version) return nullptr;
    json entry = {{"id", version->id.str()},
                  {"original_filename", version->original_filename},
                  {"version_number", version->version_number},
                  {"preview_url", "/asset-versions/" + version->id.str() + "/preview"}};
    if (with_waveform) entry["waveform"] = views::waveform_view(req.session(), *req.settings(), *version);
    return entry;
}

void dashboard_page(Request& req) {
    auto& session = req.session();
    // today is read once, so the cache key, the relative deadline texts and the summary all use
    // the same day.
    const Date today = local_today();
    const auto current = services::dashboard::current_dashboard(session, today);
    const auto& summary = current->summary;
    const auto& names = current->names;
    // The summary's view changes only with the data and the day: written once, read in place.
    const auto shared = session.remembered<json>("dashboard.view " + today.to_string(), [&](db::Session&) {
        // featured stays null unless there is an active project; the first active project is
        // featured.
        json view = {{"summary", summary_view(summary, names, today)}, {"featured", nullptr}};
        if (!summary.active_projects.empty()) {
            const models::Project& featured = summary.active_projects.front();
            view["featured"] = views::project_summary(featured, artist_of(names, featured));
        }
        return view;
    });
    json data = req.view("Dashboard");
    // media starts as two nulls, so the template always finds both keys; it is built for each
    // request outside the remembered view.
    data["media"] = {{"audio", nullptr}, {"artwork", nullptr}};
    if (!summary.active_projects.empty()) {
        const models::Project& featured = summary.active_projects.front();
        // The same first active project as the remembered view's featured entry, so the player and
        // the featured card match.
        const auto media = services::media::project_media(session, featured, *req.settings());
        data["media"] = {{"audio", media_entry(req, media.audio, true)},
                         {"artwork", media_entry(req, media.artwork, false)}};
    }
    const auto steps = services::dashboard::first_steps(session);
    // The first-steps panel shows only while some step remains and no demo is loaded; is_new is
    // true when none of the three steps is done.
    if (!steps.all_done() && !steps.demo_loaded)
        data["first_steps"] = {{"has_artist", steps.has_artist},
                               {"has_project", steps.has_project},
                               {"has_scanner_root", steps.has_scanner_root},
                               {"is_new", !steps.has_artist && !steps.has_project && !steps.has_scanner_root}};
    // The remembered summary view is passed to render beside the per-request data instead of being
    // copied into it.
    render(req, "dashboard/index.html", std::move(data), {shared});
}

}  // namespace

void register_dashboard_routes(Router& router) {
    // The home page sits under the dashboard nav entry and /more under its own nav entry.
    router.group({.nav = "dashboard"}).get("/", dashboard_page);
    router.group({.nav = "more"}).get("/more", [](Request& req) {
        render(req, "dashboard/more.html", req.view("More"));
    });
}

}  // namespace corvalane::web::routes
