// The export of an approved package: preparation (every rule checked before anything is
// created), the file work (folders, exclusive copies hashed as they are written, "manifest.json"
// last) and the record of the outcome.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "core/no_clobber.hpp"
#include "db/orm.hpp"
#include "services/audit.hpp"
#include "services/delivery.hpp"

namespace corvalane::services::delivery {

using models::AssetVersion;
using models::DeliveryManifestItem;
using models::DeliveryPackage;
using models::DeliveryPackageStatus;
using no_clobber::FileSystemError;

namespace {

// The same entity name the lifecycle functions use, so export events attach to the same package
// record.
constexpr const char* ENTITY = "DeliveryPackage";

// Used to give the manifest's original_filename from the source path.
std::string final_component(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Case-folds each component to form a comparison key, so destinations that differ only in letter
// case count as the same path.
std::vector<std::string> folded(const std::vector<std::string>& components) {
    std::vector<std::string> out;
    for (const auto& c : components) out.push_back(paths::casefold(c));
    return out;
}

// True when a is a leading part of b, equal lists included. For example ["x"] against ["x","y"] is
// true.
bool is_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// One entry of the manifest's "items" array, in copy order.
struct ManifestEntry {
    std::string role;
    std::string original_filename;
    std::string destination;
    std::string sha256;
};

// "manifest.json": the members in their fixed order, indented by two spaces, ": " after keys,
// everything outside ASCII as \u escapes, no newline after the closing brace.
std::string manifest_text(const ExportPlan& plan, const std::vector<ManifestEntry>& entries) {
    // The text is built by hand so that member order and layout are fixed.
    std::string out = "{\n";
    // The last flag decides between a trailing comma and a bare newline.
    auto member = [&out](const char* indent, const char* key, const std::string& value, bool last) {
        out += indent;
        json_out::append_quoted(out, key);
        out += ": ";
        json_out::append_quoted(out, value);
        out += last ? "\n" : ",\n";
    };
    member("  ", "package_name", plan.package_name, false);
    member("  ", "project", plan.project_title, false);
    member("  ", "internal_code", plan.internal_code, false);
    // The timestamp is taken when the text is built, which is after every copy, not when the plan
    // was made.
    member("  ", "generated_at", utcnow().to_iso(), false);
    // With no items, the array is written as "[]" on one line.
    if (entries.empty()) {
        out += "  \"items\": [],\n";
    } else {
        out += "  \"items\": [\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            out += "    {\n";
            member("      ", "role", e.role, false);
            member("      ", "original_filename", e.original_filename, false);
            member("      ", "destination", e.destination, false);
            member("      ", "sha256", e.sha256, true);
            // Every item but the last is followed by a comma.
            out += i + 1 < entries.size() ? "    },\n" : "    }\n";
        }
        out += "  ],\n";
    }
    member("  ", "revision_notes", plan.revision_notes, true);
    out += "}";
    return out;
}

// lstat does not follow a final symlink, so a link to a file is not counted as a regular file.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    // Gives 0 when lstat fails. The size only feeds the progress totals.
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Rethrows to read the message. Anything that is not a std::exception gets fixed text for the
// audit event.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}

}  // namespace

void require_approved(const DeliveryPackage& package) {
    if (package.status != DeliveryPackageStatus::APPROVED) throw ValueError(NOT_APPROVED);
}

ExportPlan prepare_export(db::Session& session, const DeliveryPackage& package) {
    // A missing or empty output folder is refused before any path work.
    if (!package.output_directory || package.output_directory->empty()) throw ValueError(NO_OUTPUT);
    ExportPlan plan;
    plan.output_directory = paths::absolute_local_path(*package.output_directory);
    paths::assert_no_links(plan.output_directory);
    struct stat st {};
    // Anything at the output path, whether folder, file or link, is refused as EEXIST, which
    // is_refusal treats as a refusal.
    if (::lstat(plan.output_directory.c_str(), &st) == 0) throw FileSystemError(EEXIST, OUTPUT_EXISTS);
    // ENOENT and ENOTDIR both mean nothing is there. Any other lstat failure is raised with the
    // path. errno is read straight after the lstat call.
    if (errno != ENOENT && errno != ENOTDIR) throw FileSystemError::at(errno, plan.output_directory);

    auto project = db::get<models::Project>(session, package.project_id);
    if (!project) throw ValueError(PROJECT_GONE);
    plan.package_name = package.name;
    plan.project_title = project->working_title;
    plan.internal_code = project->internal_code;
    plan.revision_notes = project->revision_notes.value_or("");

    // Folded component lists of the items accepted so far. Each new item is compared with all of
    // them.
    std::vector<std::vector<std::string>> accepted;
    for (const auto& item : package_items(session, package.id)) {
        const std::vector<std::string> components = paths::relative_destination(item.destination_relative_path);
        const std::vector<std::string> key = folded(components);
        for (const auto& other : accepted)
            if (is_prefix(key, other) || is_prefix(other, key)) throw ValueError(DESTINATIONS_CONFLICT);
        accepted.push_back(key);

        std::optional<AssetVersion> version;
        if (item.asset_version_id) version = db::get<AssetVersion>(session, *item.asset_version_id);
        std::optional<models::Asset> asset;
        if (version) asset = db::get<models::Asset>(session, version->asset_id);
        // A missing version id, a deleted version or asset, and an asset of another project are
        // all refused with the same message.
        if (!asset || asset->project_id != project->id) throw ValueError(SOURCE_NOT_OWNED);

        const std::string source = paths::absolute_local_path(item.source_path);
        const std::string registered = paths::absolute_local_path(version->full_path);
        paths::assert_no_links(source);
        paths::assert_no_links(registered);
        // The item's stored source must still match the version's registered path after
        // normalising, and must be a regular file, not a link.
        if (source != registered || !is_regular_file(source)) throw ValueError(SOURCE_DIFFERS);

        std::string destination = plan.output_directory == "/" ? "" : plan.output_directory;
        for (const auto& c : components) destination += "/" + c;
        // The built destination must begin with the output folder plus a slash and must not be the
        // source itself.
        if (destination.rfind(plan.output_directory + "/", 0) != 0 || destination == source)
            throw ValueError(DESTINATION_OUTSIDE);
        paths::assert_no_links(destination);
        // The size is read here for the progress totals; the copy does not use it.
        plan.copies.push_back(
            {item.id, item.role_in_package, source, destination, item.destination_relative_path, file_size(source)});
    }
    // Records the existing folders above the output, so run_export can check them again while it
    // copies.
    paths::record_ancestors(plan.output_directory, plan.folders);
    return plan;
}

ExportOutcome run_export(const ExportPlan& plan, ExportProgress* progress) {
    ExportOutcome outcome;
    outcome.output_directory = plan.output_directory;
    try {
        // Totals are set before any folder is created, so the progress page sees them from the
        // start.
        if (progress) {
            progress->files_total = plan.copies.size();
            std::uint64_t total = 0;
            for (const auto& c : plan.copies) total += c.size_bytes;
            progress->bytes_total = total;
        }
        // A local copy, because the plan is const and create_directories adds the folders it
        // makes.
        paths::FolderRecord folders = plan.folders;
        paths::create_directories(plan.output_directory, folders);
        std::vector<ManifestEntry> entries;
        for (const auto& copy : plan.copies) {
            // Each destination's parent is created on demand and recorded, so later checks also
            // cover the new folders.
            paths::create_directories(paths::parent_of(copy.destination), folders);
            paths::check_directories(folders);
            paths::assert_no_links(copy.source);
            paths::assert_no_links(copy.destination);
            // The checksum is taken of the very bytes written to the copy, as they are written: each
            // source is read once.
            crypto::Sha256 hash;
            // The callback receives each chunk as it is written, feeding the hash and the byte
            // counter in the same pass.
            no_clobber::copy_file_exclusive(copy.source, copy.destination, [&](const unsigned char* data, size_t size) {
                hash.update(data, size);
                if (progress) progress->bytes_done += size;
            });
            paths::check_directories(folders);
            paths::assert_no_links(copy.destination);
            const std::string checksum = hash.finish_hex();
            // An item is recorded only after the checks that follow its copy pass. A file that
            // fails them stays on disk but is not in outcome.copied.
            outcome.copied.push_back({copy.item_id, checksum});
            entries.push_back({copy.role, final_component(copy.source), copy.destination_relative_path, checksum});
            if (progress) {
                // The counter is incremented first, and the callback gets the new count.
                const std::uint64_t done = ++progress->files_done;
                if (progress->after_file) progress->after_file(done);
            }
        }
        // The manifest is written only after every copy succeeded, and write_new_file is used for
        // it as for the copies.
        const std::string text = manifest_text(plan, entries);
        paths::check_directories(folders);
        no_clobber::write_new_file(plan.output_directory + "/" + MANIFEST_FILENAME, text);
    } catch (...) {
        // Everything is caught here, so run_export never throws. outcome.copied keeps the items
        // copied before the failure.
        outcome.error = std::current_exception();
    }
    return outcome;
}

DeliveryPackage& record_export(db::Session& session, DeliveryPackage& package, const ExportOutcome& outcome,
                               const std::optional<Uuid>& executed_by) {
    // Copied items are stored whether the export completed or failed. An item deleted in the
    // meantime is skipped.
    for (const auto& copied : outcome.copied) {
        auto item = db::get<DeliveryManifestItem>(session, copied.item_id);
        if (!item) continue;
        item->checksum_sha256 = copied.checksum_sha256;
        item->copied = true;
        db::update(session, *item);
    }
    if (!outcome.error) {
        package.status = DeliveryPackageStatus::COMPLETED;
        package.completed_at = utcnow();
        db::update(session, package);
        audit::log_event(session, "delivery.package_completed",
                         "Delivery package '" + package.name + "' copied to '" + outcome.output_directory + "'.",
                         audit::about(executed_by, ENTITY, package.id));
        return package;
    }
    package.status = DeliveryPackageStatus::FAILED;
    db::update(session, package);
    audit::log_event(session, "delivery.package_failed",
                     "Delivery package '" + package.name + "' execution failed: " + error_text(outcome.error),
                     audit::about(executed_by, ENTITY, package.id));
    try {
        // Rethrows to choose by type. A FileSystemError with EEXIST and a ValueError are raised
        // unchanged, another FileSystemError or an OSError is wrapped, and any other type
        // propagates from this line.
        std::rethrow_exception(outcome.error);
    } catch (const FileSystemError& e) {
        if (e.error_number() == EEXIST) throw;
        // std::throw_with_nested throws a type derived from ValueError that holds the original, so
        // is_refusal also treats EXPORT_UNFINISHED as a refusal.
        std::throw_with_nested(ValueError(EXPORT_UNFINISHED));
    } catch (const ValueError&) {
        throw;
    } catch (const OSError&) {
        std::throw_with_nested(ValueError(EXPORT_UNFINISHED));
    }
    return package;  // not reached: every error above is raised again
}

DeliveryPackage& execute_package(db::Session& session, DeliveryPackage& package, const std::optional<Uuid>& executed_by,
                                 ExportProgress* progress) {
    // Checked outside the try, so an unapproved package raises without being marked failed.
    require_approved(package);
    ExportOutcome outcome;
    try {
        const ExportPlan plan = prepare_export(session, package);
        outcome = run_export(plan, progress);
    } catch (...) {
        // Preparation refusals are recorded like file errors. In that case output_directory is
        // empty and nothing is copied.
        outcome.error = std::current_exception();
    }
    return record_export(session, package, outcome, executed_by);
}

bool is_refusal(const std::exception& error) {
    // Besides plain ValueErrors, this also matches the wrapped EXPORT_UNFINISHED errors that
    // record_export raises.
    if (dynamic_cast<const ValueError*>(&error)) return true;
    auto os = dynamic_cast<const FileSystemError*>(&error);
    return os && os->error_number() == EEXIST;
}

// ---- exports running in this process -------------------------------------------------------------

namespace {

// One mutex guards every access to the registry map.
std::mutex running_mutex;
std::map<Uuid, std::shared_ptr<ExportProgress>>& running() {
    // A function-local static, built on first use.
    static std::map<Uuid, std::shared_ptr<ExportProgress>> exports;
    return exports;
}

}  // namespace

std::unique_ptr<ExportClaim> ExportClaim::try_claim(const Uuid& package_id) {
    std::lock_guard lock(running_mutex);
    // emplace leaves an existing entry in place and reports fresh as false. The new progress
    // object is built anyway and then dropped.
    auto [it, fresh] = running().emplace(package_id, std::make_shared<ExportProgress>());
    if (!fresh) return nullptr;
    // The claim and the registry share one progress object, which running_export hands to readers.
    return std::make_unique<ExportClaim>(package_id, it->second);
}

ExportClaim::~ExportClaim() {
    std::lock_guard lock(running_mutex);
    // Removing the entry lets the next claim succeed. Readers that already hold the progress keep
    // it alive through their shared_ptr.
    running().erase(package_id_);
}

std::shared_ptr<const ExportProgress> running_export(const Uuid& package_id) {
    std::lock_guard lock(running_mutex);
    auto it = running().find(package_id);
    // Lookup and copy happen under the lock, so the pointer returned stays valid after the claim
    // ends.
    return it == running().end() ? nullptr : it->second;
}

}  // namespace corvalane::services::delivery
