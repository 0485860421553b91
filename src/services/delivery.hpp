#pragma once
// Delivery: the built-in presets and a project's completeness against one, and the lifecycle of a
// package (draft, dry-run manifest, approval, export into a new folder). The export copies the
// user's files only with no_clobber::copy_file_exclusive, validates every path before it creates
// anything, and keeps whatever it wrote when it fails.
//
// The export comes in three steps so that a request can copy gigabytes without holding the
// database's write lock: prepare_export (validation, reads only), run_export (the file work,
// no database at all) and record_export (one short write of the outcome). execute_package runs
// the three in the caller's unit of work.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/uuid.hpp"
#include "db/session.hpp"
#include "models/assets.hpp"
#include "models/catalog.hpp"
#include "models/delivery.hpp"
#include "models/enums.hpp"
#include "services/delivery_paths.hpp"

namespace corvalane::services::delivery {

// ---- presets and completeness -------------------------------------------------------------------

// A built-in preset, never stored as such.
struct PresetDefinition {
    std::string_view name;
    models::DeliveryPresetType preset_type;
    std::vector<models::AssetType> required_asset_types;  // in package order
};

extern const std::array<PresetDefinition, 3> DEFAULT_PRESETS;

// One required type of a preset and whether the project can supply it.
struct CompletenessCheck {
    models::AssetType asset_type;
    bool present = false;
    std::optional<Uuid> asset_version_id;  // the current version, when present
};

// Inserts the built-in presets whose names are not stored yet (matched on the exact name; a
// stored preset is never changed). Writes no audit event.
void seed_default_presets(db::Session& session);
// Whether seed_default_presets would add a preset (a read only).
bool default_presets_missing(db::Session& session);

// The current version of the project's asset of that type: the oldest asset of the type is
// consulted; none when there is no such asset or it has no current version.
std::optional<models::AssetVersion> current_version_for_type(db::Session& session, const Uuid& project_id,
                                                             models::AssetType asset_type);

// One record per required type of the preset, in its order. A stored type that is not an asset
// type raises ValueError and nothing is returned.
std::vector<CompletenessCheck> check_completeness(db::Session& session, const Uuid& project_id,
                                                  const models::DeliveryPreset& preset);

// ---- the package lifecycle ----------------------------------------------------------------------

inline constexpr const char* PRESET_OR_PROJECT_GONE =
    "Delivery package references a preset or project that no longer exists.";
inline constexpr const char* NOT_DRY_RUN = "Generate the manifest before approving a package.";
inline constexpr const char* NOT_APPROVED = "Only an approved package may be executed.";
inline constexpr const char* NO_OUTPUT = "Delivery package has no output directory set.";
inline constexpr const char* OUTPUT_EXISTS = "The output path already exists. Choose a new delivery folder.";
inline constexpr const char* PROJECT_GONE = "Delivery package references a project that no longer exists.";
inline constexpr const char* DESTINATIONS_CONFLICT = "Delivery manifest destinations conflict with each other.";
inline constexpr const char* SOURCE_NOT_OWNED = "A delivery source no longer belongs to this project's assets.";
inline constexpr const char* SOURCE_DIFFERS = "A delivery source is missing or differs from its registered asset.";
inline constexpr const char* DESTINATION_OUTSIDE = "A delivery destination is outside its folder or equals its source.";
inline constexpr const char* EXPORT_UNFINISHED =
    "Delivery export could not finish. Any partial new files were kept; review them and choose a new output folder "
    "before retrying.";
inline constexpr const char* MANIFEST_FILENAME = "manifest.json";

// Adds a draft package with the trimmed name and the output folder text as given (its rules are
// applied at execution); writes "delivery.package_created".
models::DeliveryPackage create_package(db::Session& session, const models::Project& project,
                                       const models::DeliveryPreset& preset, const std::string& name,
                                       const std::string& output_directory, const std::optional<Uuid>& user_id);

// The dry run: reads and writes no file. Replaces the package's items with one per required type
// that the project can supply, sets it to dry_run with approval and completion cleared, and writes
// "delivery.manifest_generated". Allowed from every status.
models::DeliveryPackage& generate_manifest(db::Session& session, models::DeliveryPackage& package,
                                           const std::optional<Uuid>& user_id);

// dry_run -> approved by the user; any other status raises ValueError NOT_DRY_RUN.
models::DeliveryPackage& approve_package(db::Session& session, models::DeliveryPackage& package,
                                         const Uuid& approved_by);

// The package's items in the order they were stored (the preset's type order).
std::vector<models::DeliveryManifestItem> package_items(db::Session& session, const Uuid& package_id);

// ---- the export ---------------------------------------------------------------------------------

// Counters of a running export, read by the progress page while the copy runs.
struct ExportProgress {
    std::atomic<std::uint64_t> files_total{0};
    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> bytes_total{0};
    std::atomic<std::uint64_t> bytes_done{0};
    // Called after each file has been copied and its folder checked again.
    std::function<void(std::uint64_t files_done)> after_file;
};

struct PlannedCopy {
    Uuid item_id;
    std::string role;
    std::string source;                     // absolute, in normal form
    std::string destination;                // absolute, inside the output folder
    std::string destination_relative_path;  // as stored
    std::uint64_t size_bytes = 0;
};

// Everything the file work needs, validated: built by prepare_export.
struct ExportPlan {
    std::string output_directory;  // absolute, in normal form
    std::string package_name;
    std::string project_title;
    std::string internal_code;
    std::string revision_notes;
    std::vector<PlannedCopy> copies;
    paths::FolderRecord folders;  // the existing folders above the output folder
};

struct CopiedItem {
    Uuid item_id;
    std::string checksum_sha256;
};

struct ExportOutcome {
    std::string output_directory;    // as the plan has it (empty when preparation failed)
    std::vector<CopiedItem> copied;  // in copy order, also after a failure
    std::exception_ptr error;        // what stopped the export; null when it completed
};

// Raises ValueError NOT_APPROVED unless the package is approved.
void require_approved(const models::DeliveryPackage& package);

// Validates every rule before anything is created (reads the database and file statuses only).
// Raises the refusal of the first rule that fails.
ExportPlan prepare_export(db::Session& session, const models::DeliveryPackage& package);

// Creates the output folder, copies each planned file (hashing the bytes as they are written)
// with the folder checks before and after each copy, and writes "manifest.json" last. Touches no
// database; never throws: a failure is returned in the outcome with the items copied before it.
ExportOutcome run_export(const ExportPlan& plan, ExportProgress* progress = nullptr);

// Stores the outcome in one short write. Completed: the items' checksums, status completed and
// "delivery.package_completed". Failed: the items copied before the failure, status failed and
// "delivery.package_failed", then raises the error (an operating-system error other than
// "already exists" reworded as ValueError EXPORT_UNFINISHED).
models::DeliveryPackage& record_export(db::Session& session, models::DeliveryPackage& package,
                                       const ExportOutcome& outcome, const std::optional<Uuid>& executed_by);

// The whole export in the caller's unit of work: require_approved, then preparation, file work
// and record_export (a failure of the preparation is recorded the same way).
models::DeliveryPackage& execute_package(db::Session& session, models::DeliveryPackage& package,
                                         const std::optional<Uuid>& executed_by, ExportProgress* progress = nullptr);

// True for an error the pages show as a refusal: a ValueError, or the "already exists" error.
bool is_refusal(const std::exception& error);

// ---- exports running in this process ------------------------------------------------------------

// Holds a package's export for as long as it runs, so that a second export, a new manifest or an
// approval of the same package waits for it to end instead of racing it.
class ExportClaim {
public:
    // Empty (no progress) when an export of the package runs already.
    static std::unique_ptr<ExportClaim> try_claim(const Uuid& package_id);
    ~ExportClaim();
    ExportClaim(const ExportClaim&) = delete;
    ExportClaim& operator=(const ExportClaim&) = delete;
    ExportProgress& progress() { return *progress_; }

    explicit ExportClaim(Uuid package_id, std::shared_ptr<ExportProgress> progress)
        : package_id_(package_id), progress_(std::move(progress)) {}

private:
    Uuid package_id_;
    std::shared_ptr<ExportProgress> progress_;
};

// The counters of the package's running export, or null when none runs.
std::shared_ptr<const ExportProgress> running_export(const Uuid& package_id);

}  // namespace corvalane::services::delivery
