// The delivery pages: the packages with the form for a new one, and a package's page with its
// completeness, manifest items and the three steps (dry run, approval, export), plus the
// progress of a running export.
#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "models/assets.hpp"
#include "models/catalog.hpp"
#include "models/delivery.hpp"
#include "services/catalog.hpp"
#include "services/delivery.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using models::DeliveryPackage;
using models::DeliveryPackageStatus;
using models::DeliveryPreset;
using models::Project;
using nlohmann::json;
namespace delivery = services::delivery;
namespace catalog = services::catalog;
namespace views = catalog_views;

// Messages shown to the user, either in a 404 or as the package page's error.
constexpr const char* PACKAGE_NOT_FOUND = "Delivery package not found.";
constexpr const char* EXPORT_RUNNING = "This package is being exported. Wait until the export has finished.";
constexpr const char* CHANGED_SINCE_REGISTERED = "The file changed since it was registered.";

// Limits of the columns the form writes.
constexpr size_t NAME_LIMIT = 200;
// Both limits are counted in characters with char_count, not in bytes.
constexpr size_t OUTPUT_LIMIT = 1024;

std::string package_url(const Uuid& id) { return "/delivery/packages/" + id.str(); }

// The message travels in the query string; package_page reads the error parameter and shows it.
void redirect_with_error(Request& req, const Uuid& id, const std::string& message) {
    redirect(req, package_url(id) + "?error=" + text::url_query_value(message, "/"));
}

// Completed gets success, failed gets danger, approved gets info, dry run and pending approval get
// warning, and draft falls through to neutral.
std::string status_badge(DeliveryPackageStatus status) {
    switch (status) {
        case DeliveryPackageStatus::COMPLETED:
            return "badge-success";
        case DeliveryPackageStatus::FAILED:
            return "badge-danger";
        case DeliveryPackageStatus::APPROVED:
            return "badge-info";
        case DeliveryPackageStatus::DRY_RUN:
        case DeliveryPackageStatus::PENDING_APPROVAL:
            return "badge-warning";
        case DeliveryPackageStatus::DRAFT:
            break;
    }
    return "badge-neutral";
}

// Null when the time is absent, so the template can hide that line.
json time_or_null(const std::optional<Timestamp>& ts) { return ts ? json(views::local_time_text(*ts)) : json(nullptr); }

// Shared by the overview's rows and the package page; an unset output directory becomes an empty
// string.
json package_view(const DeliveryPackage& p) {
    const std::string status = db::value_str(p.status);
    return {
        {"id", p.id.str()},
        {"url", package_url(p.id)},
        {"name", p.name},
        {"status", status},
        {"status_label", views::choice_label(status)},
        {"status_badge", status_badge(p.status)},
        {"output_directory", p.output_directory.value_or("")},
        {"created_text", views::local_time_text(p.created_at)},
        {"manifest_generated_text", time_or_null(p.manifest_generated_at)},
        {"approved_text", time_or_null(p.approved_at)},
        {"completed_text", time_or_null(p.completed_at)},
        {"is_completed", p.status == DeliveryPackageStatus::COMPLETED},
        {"is_failed", p.status == DeliveryPackageStatus::FAILED},
    };
}

// A package id of the path: a malformed one is no page at all.
Uuid path_package_id(Request& req) {
    // A malformed id ends in 404, whereas a well-formed id with no package behind it is redirected
    // by the callers.
    auto id = Uuid::parse(req.param("package_id"));
    if (!id) throw HttpError(404, PACKAGE_NOT_FOUND);
    return *id;
}

// ---- the overview -------------------------------------------------------------------------------

// Everything the overview shows that follows from the data, with a refused form's choices.
json index_view(db::Session& session, const Form* refused) {
    // Presets are listed in rowid order; preset_names maps each preset's hex id to its name, so
    // that package rows can name their preset without a query per row.
    json presets = json::array();
    json preset_names = json::object();
    // Only a refused form marks a preset as selected, keeping the user's choice when the page
    // comes back with errors.
    const std::string chosen_preset = refused ? refused->text("preset_id") : "";
    for (const auto& p : db::select<DeliveryPreset>(session, "ORDER BY rowid")) {
        std::string required;
        for (const auto& t : p.required_asset_types)
            required += (required.empty() ? "" : ", ") + views::choice_label(t);
        presets.push_back({{"id", p.id.str()},
                           {"name", p.name},
                           {"type_label", views::choice_label(db::value_str(p.preset_type))},
                           {"required_text", required.empty() ? "No required files" : required},
                           {"selected", p.id.str() == chosen_preset}});
        preset_names[p.id.hex()] = p.name;
    }
    // One set of project choices serves both the row titles and has_projects.
    const auto choices = catalog::project_choices(session);
    json packages = json::array();
    // Packages newest first, with rowid breaking ties between equal creation times.
    for (const auto& p : db::select<DeliveryPackage>(session, "ORDER BY created_at DESC, rowid DESC")) {
        json row = package_view(p);
        const auto* project = choices->find(p.project_id);
        // A package whose project isn't among the choices gets an empty title.
        row["project_title"] = project ? project->working_title : "";
        // value returns "" when the package's preset id has no entry.
        row["preset_name"] = preset_names.value(p.preset_id.hex(), "");
        packages.push_back(std::move(row));
    }

    json data = json::object();
    data["has_packages"] = !packages.empty();
    data["packages"] = std::move(packages);
    data["presets"] = std::move(presets);
    data["has_projects"] = !choices->list.empty();
    data["project_options"] = views::project_field(session, refused ? refused->text("project_id") : "");
    data["project_datalist"] = views::project_datalist(session);
    return data;
}

void render_index(Request& req, const Form* refused = nullptr) {
    json data = req.view("Delivery");
    if (!refused) {
        // Without a refused form the overview changes only with the data: written once per change
        // and read in place.
        const auto shared = req.session().remembered<json>(
            "delivery.view", [](db::Session& s) { return index_view(s, nullptr); });
        // The remembered path has no submitted values, so the form is empty.
        data["form"] = json::object();
        return render(req, "delivery/index.html", std::move(data), {shared});
    }
    // A refused form changes the view (selected choices, typed values), so it is built for this
    // request alone and answered with status 400.
    data.update(index_view(req.session(), refused));
    data["form"] = {{"output_directory", refused->text("output_directory")}, {"name", refused->text("name")}};
    data["field_errors"] = refused->error_view();
    // The error says that nothing was saved, which matches the rollback done by the caller.
    data["error"] = refused->error_text() + " Nothing was saved.";
    render(req, "delivery/index.html", std::move(data), 400);
}

void index_page(Request& req) {
    // The built-in presets are seeded by the first view; every later view only reads.
    if (delivery::default_presets_missing(req.session())) {
        req.session().commit();  // ends this request's snapshot, so that it sees the seeded presets
        // Seeding runs in its own session and is committed, so the render that follows, in a fresh
        // snapshot, lists the presets.
        db::Session writer(req.app().engine, true);
        delivery::seed_default_presets(writer);
        writer.commit();
    }
    render_index(req);
}

void create(Request& req) {
    Form f(req);
    const std::string project_text = views::posted_project(req.session(), text::trim(f.text("project_id")));
    const std::string preset_text = text::trim(f.text("preset_id"));
    const std::string output = f.text("output_directory");
    const std::string name = text::trim(f.text("name"));
    // Missing project, missing preset or a blank output folder sends the user back to the overview
    // with no error; the name may be empty.
    if (project_text.empty() || preset_text.empty() || text::is_blank(output)) return redirect(req, "/delivery");

    auto project_id = Uuid::parse(project_text);
    // Every check runs before the result is tested, so one refusal reports all the field errors at
    // once.
    if (!project_id) f.error("project_id", "Choose one of the projects.");
    auto preset_id = Uuid::parse(preset_text);
    if (!preset_id) f.error("preset_id", "Choose one of the presets.");
    if (text::char_count(output) > OUTPUT_LIMIT)
        f.error("output_directory", "The output folder may hold at most 1024 characters.");
    if (text::char_count(name) > NAME_LIMIT) f.error("name", "The name may hold at most 200 characters.");
    if (!f.ok()) {
        // The rollback discards anything the post wrote; the presets are seeded again in the same
        // session so that the refused page built from it still lists them.
        req.rollback();
        delivery::seed_default_presets(req.session());  // the post's own writing session
        return render_index(req, &f);
    }
    auto project = db::get<Project>(req.session(), *project_id);
    auto preset = db::get<DeliveryPreset>(req.session(), *preset_id);
    // Well-formed ids that match no project or preset send the user back to the overview without
    // an error.
    if (!project || !preset) return redirect(req, "/delivery");
    // An empty name falls back to the title and the preset: "Night Drive" with preset "Streaming"
    // gives "Night Drive -- Streaming".
    const std::string package_name = name.empty() ? project->working_title + " -- " + preset->name : name;
    const DeliveryPackage package =
        delivery::create_package(req.session(), *project, *preset, package_name, output, req.user().id);
    redirect(req, package_url(package.id));
}

// ---- a package ----------------------------------------------------------------------------------

void package_page(Request& req) {
    // Builds the package page from the package, its preset and project, the completeness checks,
    // the manifest items and the in-process export state.
    auto& session = req.session();
    const Uuid id = path_package_id(req);
    auto package = db::get<DeliveryPackage>(session, id);
    // A missing package or a missing preset sends the user to the overview.
    if (!package) return redirect(req, "/delivery");
    auto preset = db::get<DeliveryPreset>(session, package->preset_id);
    if (!preset) return redirect(req, "/delivery");

    json data = req.view(package->name);
    json view = package_view(*package);
    // A package whose project no longer exists gets no project key.
    if (auto project = db::get<Project>(session, package->project_id)) {
        data["project"] = {{"url", views::project_url(*project)},
                           {"working_title", project->working_title},
                           {"internal_code", project->internal_code}};
    }
    data["preset"] = {{"name", preset->name}, {"type_label", views::choice_label(db::value_str(preset->preset_type))}};

    json completeness = json::array();
    int missing = 0;
    // A ValueError from the checks becomes the page's completeness error; the list and the missing
    // count then hold only the checks made before the throw.
    try {
        for (const auto& check : delivery::check_completeness(session, package->project_id, *preset)) {
            const std::string type = db::value_str(check.asset_type);
            completeness.push_back({{"label", views::choice_label(type)}, {"present", check.present}});
            if (!check.present) ++missing;
        }
    } catch (const ValueError& e) {
        data["completeness_error"] = e.what();
    }
    data["completeness"] = std::move(completeness);
    data["missing_count"] = missing;
    data["has_missing"] = missing > 0;

    json items = json::array();
    for (const auto& item : delivery::package_items(session, package->id)) {
        bool changed = false;
        // Only copied items with a recorded checksum are compared; a missing version id or a
        // version that no longer exists counts as changed, as does a content hash that differs
        // from the checksum.
        if (item.copied && item.checksum_sha256) {
            std::optional<models::AssetVersion> version;
            if (item.asset_version_id) version = db::get<models::AssetVersion>(session, *item.asset_version_id);
            changed = !version || version->content_hash != item.checksum_sha256;
        }
        items.push_back({{"role", item.role_in_package},
                         {"source_path", item.source_path},
                         {"destination", item.destination_relative_path},
                         {"checksum", views::optional_text(item.checksum_sha256)},
                         {"copied", item.copied},
                         {"changed", changed},
                         {"changed_text", CHANGED_SINCE_REGISTERED}});
    }
    view["has_items"] = !items.empty();
    view["items"] = std::move(items);
    // Approval is offered only after a dry run, and export only once the package is approved.
    view["can_approve"] = package->status == DeliveryPackageStatus::DRY_RUN;
    view["can_execute"] = package->status == DeliveryPackageStatus::APPROVED;
    view["has_manifest"] = package->manifest_generated_at.has_value();
    // The export state comes from the in-process running export, not from the database.
    view["exporting"] = delivery::running_export(package->id) != nullptr;
    data["package"] = std::move(view);
    // The error parameter set by redirect_with_error is shown only when it is non-empty.
    if (auto error = req.query("error"); error && !error->empty()) data["error"] = *error;
    render(req, "delivery/detail.html", std::move(data));
}

// The counters of the package's running export: {"running", "done", "total", "text"} with the
// files and bytes copied so far.
void progress(Request& req) {
    const Uuid id = path_package_id(req);
    auto running = delivery::running_export(id);
    // No running export answers with running false and zero counters, so the client polling this
    // route can stop.
    if (!running) return send_json(req, {{"running", false}, {"done", 0}, {"total", 0}, {"text", ""}});
    // The counters are read once into locals, so the text and the JSON numbers come from the same
    // reads.
    const std::uint64_t files_done = running->files_done, files_total = running->files_total;
    const std::uint64_t bytes_done = running->bytes_done, bytes_total = running->bytes_total;
    const std::string text = std::to_string(files_done) + " of " + std::to_string(files_total) + " files, " +
                             views::size_text(static_cast<int64_t>(bytes_done)) + " of " +
                             views::size_text(static_cast<int64_t>(bytes_total)) + " copied";
    // done and total carry the byte counts; the same values appear again as bytes_done and
    // bytes_total beside the file counts.
    send_json(req, {{"running", true},
                    {"done", bytes_done},
                    {"total", bytes_total},
                    {"files_done", files_done},
                    {"files_total", files_total},
                    {"bytes_done", bytes_done},
                    {"bytes_total", bytes_total},
                    {"text", text}});
}

// Runs a step of the package (a new manifest, the approval) unless its export runs; a refusal
// changes nothing and comes back as the page's error.
template <class Step>
void package_step(Request& req, Step&& step, const std::string& done) {
    const Uuid id = path_package_id(req);
    auto package = db::get<DeliveryPackage>(req.session(), id);
    // A well-formed id with no package redirects to its own URL, where package_page then sends the
    // user to the overview.
    if (!package) return redirect(req, package_url(id));
    // The running-export check comes before the step, so no manifest or approval is written while
    // files are being copied.
    if (delivery::running_export(id)) return redirect_with_error(req, id, EXPORT_RUNNING);
    try {
        step(*package);
    } catch (const ValueError& e) {
        // The rollback discards anything the step wrote before it refused, and the refusal's
        // message becomes the page's error.
        req.rollback();
        return redirect_with_error(req, id, e.what());
    }
    // The flash is shown only after the step has succeeded.
    req.flash(done);
    redirect(req, package_url(id));
}

void generate(Request& req) {
    // The manifest step is a dry run: the flash states that nothing was copied.
    package_step(
        req, [&](DeliveryPackage& p) { delivery::generate_manifest(req.session(), p, req.user().id); },
        "Manifest generated (dry run). Nothing was copied.");
}

void approve(Request& req) {
    // The approval step; package_page offers it only for a package in dry run.
    package_step(
        req, [&](DeliveryPackage& p) { delivery::approve_package(req.session(), p, req.user().id); },
        "Package approved for copying.");
}

// The export. Validation runs in the request's transaction; the copying runs after it has been
// committed, outside any transaction, so that gigabytes of copies never hold the write lock; the
// outcome is recorded in a new, short transaction that the frame commits, a failure included.
void execute(Request& req) {
    const Uuid id = path_package_id(req);
    auto package = db::get<DeliveryPackage>(req.session(), id);
    if (!package) return redirect(req, package_url(id));
    // The claim is taken before any check, so a second execute of the same package is refused with
    // EXPORT_RUNNING while the first holds it.
    auto claim = delivery::ExportClaim::try_claim(id);
    if (!claim) return redirect_with_error(req, id, EXPORT_RUNNING);
    try {
        // The approval check runs before anything is written, so a refusal needs no rollback.
        delivery::require_approved(*package);
    } catch (const ValueError& e) {
        return redirect_with_error(req, id, e.what());
    }
    delivery::ExportOutcome outcome;
    std::optional<delivery::ExportPlan> plan;
    try {
        plan = delivery::prepare_export(req.session(), *package);
    } catch (...) {
        // Any failure in preparation is stored in the outcome instead of thrown, so the failure is
        // still recorded below.
        outcome.error = std::current_exception();
    }
    if (plan) {
        req.commit();
        // The claim's progress is passed to the copy, and that is what the progress route reads
        // while the copy runs.
        outcome = delivery::run_export(*plan, &claim->progress());
    }
    try {
        // Records both success and failure, including a preparation failure, in which case no
        // copying ran.
        delivery::record_export(req.session(), *package, outcome, req.user().id);
    } catch (const std::exception& e) {
        // A refusal redirects with its message and is not committed.
        if (delivery::is_refusal(e)) return redirect_with_error(req, id, e.what());
        // Any other error still leaves the failed status and its audit event on record.
        req.commit();
        throw;
    }
    // The flash names the folder that the outcome reports.
    req.flash("Delivery copied to '" + outcome.output_directory + "'.");
    redirect(req, package_url(id));
}

}  // namespace

void register_delivery_routes(Router& router) {
    // Every delivery route needs a signed-in user; the form routes are also given a redirect_to
    // target, built from the package's own page where there is one.
    router
        .group({.access = Access::SIGNED_IN, .nav = "delivery"})
        .get("/delivery", index_page)
        .form("/delivery/packages/new", create, redirect_to("/delivery"))
        .get("/delivery/packages/{package_id}", package_page)
        .get("/delivery/packages/{package_id}/progress", progress)
        .form("/delivery/packages/{package_id}/generate-manifest", generate,
              redirect_to("/delivery/packages/{package_id}"))
        .form("/delivery/packages/{package_id}/approve", approve, redirect_to("/delivery/packages/{package_id}"))
        .form("/delivery/packages/{package_id}/execute", execute, redirect_to("/delivery/packages/{package_id}"));
}

}  // namespace corvalane::web::routes
