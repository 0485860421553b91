// The scanner page: the scanner roots, starting a scan (with a small progress answer that the
// page polls while the scan's own post is on its way), the recent runs, and the open findings,
// each approved into a project as an asset version or rejected. Every form post answers with a
// redirect back to "/scanner", or with the page and its message when the post is refused.
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/uuid.hpp"
#include "db/orm.hpp"
#include "models/catalog.hpp"
#include "models/scanner.hpp"
#include "services/catalog.hpp"
#include "services/assets.hpp"
#include "services/scanner.hpp"
#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

namespace {

using models::FindingType;
using models::ScannerFinding;
using models::ScannerRoot;
using models::ScannerRun;
using nlohmann::json;
namespace scanner = services::scanner;
namespace catalog = services::catalog;
namespace views = catalog_views;

// The target of every redirect in this file.
constexpr const char* SCANNER_URL = "/scanner";
// Findings are paged in memory: the whole open list is loaded and then sliced into pages of this
// size.
constexpr int64_t FINDINGS_PER_PAGE = 100;
// Measured with std::string::size(), so in bytes.
constexpr size_t MAX_ROOT_PATH_LENGTH = 1024;
constexpr size_t MAX_ROOT_LABEL_LENGTH = 200;

// An id in the path; a malformed one is refused outright.
Uuid path_id(Request& req, const std::string& name, const std::string& what) {
    // A malformed id gives 400 here. A well-formed id of no row is handled by each caller.
    auto id = Uuid::parse(req.param(name));
    if (!id) throw HttpError(400, "The " + what + " id in the address is not valid.");
    return *id;
}

// The asset type a finding most likely is, preselected in its approval form.
std::optional<models::AssetType> suggested_type(const ScannerFinding& f) {
    switch (f.finding_type) {
        case FindingType::NEW_MIX_VERSION:
            return models::AssetType::MIX;
        case FindingType::NEW_MASTER_VERSION:
            return models::AssetType::MASTER;
        case FindingType::NEW_PROJECT_VERSION:
            return f.path.size() >= 4 && f.path.compare(f.path.size() - 4, 4, ".zip") == 0
                       ? models::AssetType::FL_PROJECT_ZIP
                       : models::AssetType::FL_PROJECT;
        default:
            // No suggestion, so nothing is preselected.
            return std::nullopt;
    }
}

std::string finding_badge(FindingType type) {
    switch (type) {
        case FindingType::NEW_FILE:
        case FindingType::NEW_MIX_VERSION:
        case FindingType::NEW_MASTER_VERSION:
        case FindingType::NEW_PROJECT_VERSION:
            return "badge-info";
        case FindingType::CHANGED_FILE:
        case FindingType::EXACT_DUPLICATE:
        case FindingType::POSSIBLE_DUPLICATE:
        case FindingType::UNEXPECTED_FILE:
            return "badge-warning";
        default:
            // Reached by every finding type not listed above.
            return "badge-danger";
    }
}

json root_view(const ScannerRoot& r) {
    return {{"id", r.id.str()},
            {"path", r.path},
            {"label", views::optional_text(r.label)},
            {"is_active", r.is_active},
            {"status_label", r.is_active ? "Active" : "Inactive"},
            {"status_class", r.is_active ? "badge-success" : "badge-neutral"}};
}

json run_view(const ScannerRun& r) {
    // A run status other than the three checked below keeps the neutral badge.
    std::string status_class = "badge-neutral";
    if (r.status == models::ScannerRunStatus::COMPLETED) status_class = "badge-success";
    if (r.status == models::ScannerRunStatus::FAILED) status_class = "badge-danger";
    if (r.status == models::ScannerRunStatus::RUNNING) status_class = "badge-warning";
    return {{"id", r.id.str()},
            {"started_text", views::local_time_text(r.started_at)},
            {"started_iso", r.started_at.to_iso()},
            {"status", db::value_str(r.status)},
            {"status_label", views::choice_label(db::value_str(r.status))},
            {"status_class", status_class},
            {"files_scanned", r.files_scanned},
            {"findings_count", r.findings_count},
            {"error_message", views::optional_text(r.error_message)}};
}

json finding_view(const ScannerFinding& f) {
    const std::string type = db::value_str(f.finding_type);
    json v = {{"id", f.id.str()},
              {"type", type},
              {"type_label", views::choice_label(type)},
              {"type_class", finding_badge(f.finding_type)},
              {"path", f.path},
              {"detail", views::optional_text(f.detail)},
              {"found_text", views::local_time_text(f.created_at)},
              {"size_text", f.size_bytes ? json(views::size_text(*f.size_bytes)) : json(nullptr)},
              {"hash_short",
               f.content_hash && f.content_hash->size() > 12
                   ? json(f.content_hash->substr(0, 8) + "…" + f.content_hash->substr(f.content_hash->size() - 4))
                   : json(nullptr)},
              {"can_approve", scanner::is_new_version_type(f.finding_type)}};
    // Only findings that can be approved get type choices, matching can_approve above.
    if (scanner::is_new_version_type(f.finding_type))
        v["asset_type_choices"] = views::choices<models::AssetType>(suggested_type(f));
    return v;
}

// Builds the whole page from the database. Both the plain page and refuse() use it.
json scanner_view(Request& req) {
    auto& session = req.session();
    json data = req.view("Scanner");
    json roots = json::array();
    for (const auto& r : scanner::list_roots(session)) roots.push_back(root_view(r));
    json runs = json::array();
    // The ten most recent runs.
    for (const auto& r : scanner::recent_runs(session, 10)) runs.push_back(run_view(r));

    const int64_t page = page_number(req);
    const auto open = scanner::list_findings(session, std::nullopt, models::FindingStatus::NEW);
    const int64_t total = static_cast<int64_t>(open.size());
    // Page 3 starts at index 200. With 250 open findings it shows indices 200 to 249; a page past
    // the end shows none.
    const int64_t first = (page - 1) * FINDINGS_PER_PAGE;
    json findings = json::array();
    for (int64_t i = first; i < total && i < first + FINDINGS_PER_PAGE; ++i) findings.push_back(finding_view(open[i]));

    const auto projects = catalog::project_choices(session);
    json new_version_types = json::array();
    for (auto t : scanner::NEW_VERSION_FINDING_TYPES) new_version_types.push_back(db::value_str(t));

    data["has_roots"] = !roots.empty();
    data["roots"] = std::move(roots);
    data["has_runs"] = !runs.empty();
    data["runs"] = std::move(runs);
    data["has_findings"] = !findings.empty();
    data["findings"] = std::move(findings);
    data["findings_total"] = total;
    // Shown only when the findings need more than one page. For 250 findings on page 3 the text is
    // "Showing 201–250 of 250 …", with a link to page 2 and no older link, since 300 is not below
    // 250.
    if (total > FINDINGS_PER_PAGE) {
        data["findings_range"] = "Showing " + std::to_string(std::min(first + 1, total)) + "–" +
                                 std::to_string(std::min(first + FINDINGS_PER_PAGE, total)) + " of " +
                                 std::to_string(total) + " open findings, newest first.";
        if (page > 1) data["newer_page_url"] = "/scanner?page=" + std::to_string(page - 1) + "#findings";
        if (first + FINDINGS_PER_PAGE < total)
            data["older_page_url"] = "/scanner?page=" + std::to_string(page + 1) + "#findings";
    }
    data["has_projects"] = !projects->list.empty();
    data["project_options"] = views::project_field(session, "", false);
    data["project_datalist"] = views::project_datalist(session);
    data["asset_types"] = views::choices<models::AssetType>();
    data["new_version_types"] = std::move(new_version_types);
    // Read from the scanner's process-wide status, not from the database.
    data["scan_running"] = scanner::scan_status().running;
    return data;
}

void scanner_page(Request& req) { render(req, "scanner/index.html", scanner_view(req)); }

// Answers a refused post with the page and its message; whatever the request wrote is undone.
void refuse(Request& req, const std::string& message) {
    // The rollback comes first, so the page built next shows the state from before this post.
    req.rollback();
    json data = scanner_view(req);
    data["error"] = message;
    render(req, "scanner/index.html", std::move(data), 400);
}

void progress(Request& req) {
    const auto s = scanner::scan_status();
    // A phase outside 0 to 3 is reported as "idle".
    static const char* PHASES[] = {"idle", "walking", "hashing", "recording"};
    send_json(req, {{"running", s.running},
                    {"phase", PHASES[s.phase >= 0 && s.phase <= 3 ? s.phase : 0]},
                    {"files_found", s.files_found},
                    {"files_to_read", s.files_to_read},
                    {"files_read", s.files_read},
                    {"bytes_to_read", s.bytes_to_read},
                    {"bytes_read", s.bytes_read}});
}

void add_root(Request& req) {
    Form f(req);
    const std::string path = f.text("path");
    const std::string label = f.text("label");
    // An empty path is ignored by a plain redirect, with no message.
    if (path.empty()) return redirect(req, SCANNER_URL);
    if (path.size() > MAX_ROOT_PATH_LENGTH)
        return refuse(req,
                      "The folder path is too long: at most " + std::to_string(MAX_ROOT_PATH_LENGTH) + " characters.");
    if (path.find('\0') != std::string::npos) return refuse(req, "The folder path cannot contain a null character.");
    if (label.size() > MAX_ROOT_LABEL_LENGTH)
        return refuse(req, "The label is too long: at most " + std::to_string(MAX_ROOT_LABEL_LENGTH) + " characters.");
    // Duplicates are found by the exact text of the path.
    if (db::select_one<ScannerRoot>(req.session(), "WHERE path = ?", path))
        return refuse(req, "'" + path + "' is a scanner root already.");
    // An empty label is stored as no label.
    scanner::add_root(req.session(), path, label.empty() ? std::nullopt : std::optional<std::string>(label));
    redirect(req, SCANNER_URL);
}

void deactivate_root(Request& req) {
    auto root = db::get<ScannerRoot>(req.session(), path_id(req, "root_id", "scanner root"));
    // A well-formed id that matches no root changes nothing and still redirects.
    if (root) scanner::deactivate_root(req.session(), *root);
    redirect(req, SCANNER_URL);
}

void start_scan(Request& req) {
    // A scan reads every file below the roots, which can take minutes; the request's transaction
    // (begun by the login check, with the write lock) ends here, so that other writers go on
    // while the files are read. The run is recorded in a new, short transaction.
    req.commit();
    try {
        // The scan runs within this request, and the run it returns gives the counts for the
        // flash.
        const ScannerRun run = scanner::trigger_scan(req.session(), {.user_id = req.user().id});
        req.flash("Scan completed: " + std::to_string(run.files_scanned) + " files scanned, " +
                  std::to_string(run.findings_count) + " findings.");
    } catch (const scanner::ScanAlreadyRunning& e) {
        // A second scan while one runs gets the page with a 400 and the exception's message.
        return refuse(req, e.what());
    } catch (const scanner::ScanFailed& e) {
        // A failed scan still ends in the redirect, with its reason in the flash.
        req.flash(std::string("The scan failed: ") + e.what());
    }
    redirect(req, SCANNER_URL);
}

void approve_finding(Request& req) {
    auto& session = req.session();
    auto finding = db::get<ScannerFinding>(session, path_id(req, "finding_id", "finding"));
    Form f(req);
    const std::string project_text = views::posted_project(session, f.text("project_id"));
    const std::string type_text = f.text("asset_type");
    // A missing finding or an empty project or type field goes back to the page without a message.
    if (!finding || project_text.empty() || type_text.empty()) return redirect(req, SCANNER_URL);
    auto project_id = Uuid::parse(project_text);
    // Project text that does not parse as an id gets the page with a 400.
    if (!project_id) return refuse(req, "Choose a project from the list.");
    auto type = f.choice<models::AssetType>("asset_type", "'" + type_text + "' is not an asset type.");
    // An asset type outside the enum is refused with the message given to choice above.
    if (!f.ok()) return refuse(req, f.error_text());
    auto project = db::get<models::Project>(session, *project_id);
    // A parsed project id with no project goes back to the page without a message.
    if (!project) return redirect(req, SCANNER_URL);
    try {
        // The file is read outside the write transaction, then recorded in a short one.
        req.commit();
        const auto examined = services::assets::examine_asset_file(finding->path, *type);
        services::assets::approve_finding_as_asset(req.session(), *finding, *project, *type, examined, req.user().id);
    } catch (const ValueError& e) {
        return refuse(req, e.what());
    } catch (const OSError& e) {
        return refuse(req, std::string("The file could not be registered: ") + e.what());
    }
    // Uses the finding and project loaded before the commit.
    req.flash("'" + finding->path + "' added to '" + project->working_title + "'.");
    redirect(req, SCANNER_URL);
}

void reject_finding(Request& req) {
    auto finding = db::get<ScannerFinding>(req.session(), path_id(req, "finding_id", "finding"));
    if (finding) scanner::reject_finding(req.session(), *finding, req.user().id);
    redirect(req, SCANNER_URL);
}

// A refused post changes nothing and goes back to the page (a malformed id is still refused).
Refusal back_to_scanner(const char* param = nullptr, const char* what = nullptr) {
    // The names are captured as pointers, so each must outlive the handler; the call sites pass
    // string literals.
    return [param, what](Request& req) {
        // path_id is called only to throw a 400 on a malformed id; its result is not used.
        if (param) path_id(req, param, what);
        redirect(req, SCANNER_URL);
    };
}

}  // namespace

void register_scanner_routes(Router& router) {
    // The page polls "/scanner/progress" while a scan's post is on its way. Each form route whose
    // path has an id passes that id's name to its refusal, so a malformed id is still refused.
    router.group({.nav = "scanner"})
        .get("/scanner", scanner_page)
        .get("/scanner/progress", progress)
        .form("/scanner/roots/new", add_root, back_to_scanner())
        .form("/scanner/roots/{root_id}/deactivate", deactivate_root, back_to_scanner("root_id", "scanner root"))
        .form("/scanner/scan", start_scan, back_to_scanner())
        .form("/scanner/findings/{finding_id}/approve", approve_finding, back_to_scanner("finding_id", "finding"))
        .form("/scanner/findings/{finding_id}/reject", reject_finding, back_to_scanner("finding_id", "finding"));
}

}  // namespace corvalane::web::routes
