// Presets, completeness and the package lifecycle up to approval; the export is in
// delivery_export.cpp.
#include "services/delivery.hpp"

#include <unordered_set>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "services/assets.hpp"
#include "services/audit.hpp"

namespace corvalane::services::delivery {

using models::AssetType;
using models::AssetVersion;
using models::DeliveryManifestItem;
using models::DeliveryPackage;
using models::DeliveryPackageStatus;
using models::DeliveryPreset;
using models::DeliveryPresetType;
using models::Project;

// The three built-in presets. Each list gives the required asset types in package order, and
// seed_default_presets stores them as the types' stored value strings.
const std::array<PresetDefinition, 3> DEFAULT_PRESETS = {{
    {"Client Package",
     DeliveryPresetType::CLIENT,
     {AssetType::MIX, AssetType::MASTER, AssetType::INSTRUMENTAL, AssetType::ACAPELLA, AssetType::STEMS}},
    {"Sync Package",
     DeliveryPresetType::SYNC,
     {AssetType::MASTER, AssetType::INSTRUMENTAL, AssetType::CLEAN_VERSION, AssetType::NO_DRUMS, AssetType::NO_VOCALS,
      AssetType::STEMS, AssetType::LYRICS}},
    {"Distributor Package", DeliveryPresetType::DISTRIBUTOR, {AssetType::MASTER, AssetType::ARTWORK}},
}};

namespace {

// Entity name attached to every audit event written about a package in this file.
constexpr const char* ENTITY = "DeliveryPackage";

// Turns a stored type string back into the enum. A string the enum does not know raises ValueError
// quoting it, so one bad stored type stops a whole completeness check or manifest.
AssetType asset_type_of(const std::string& value) {
    auto type = db::from_value<AssetType>(value);
    if (!type) throw ValueError("'" + value + "' is not an asset type.");
    return *type;
}

// The last component of a "/"-separated path.
std::string final_component(const std::string& path) {
    // For example "takes/final.wav" gives "final.wav". A path with no slash is returned whole, and
    // one ending in a slash gives an empty string.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

// One query collects every stored preset name into a set, so both checks below match names exactly
// without a query per preset.
std::unordered_set<std::string> preset_names(db::Session& session) {
    std::unordered_set<std::string> stored;
    auto st = session.prepare("SELECT name FROM delivery_presets");
    while (st.step()) stored.insert(st.column(0).getString());
    return stored;
}

}  // namespace

// Stops at the first built-in name not stored. It returns false once all three names exist, even
// when their stored contents differ from the definitions.
bool default_presets_missing(db::Session& session) {
    const auto stored = preset_names(session);
    for (const auto& d : DEFAULT_PRESETS)
        if (!stored.count(std::string(d.name))) return true;
    return false;
}

// Names are read once before any insert. A stored preset with a built-in's name is skipped and
// left unchanged.
void seed_default_presets(db::Session& session) {
    const auto stored = preset_names(session);
    for (const auto& d : DEFAULT_PRESETS) {
        if (stored.count(std::string(d.name))) continue;
        DeliveryPreset preset;
        preset.name = d.name;
        preset.preset_type = d.preset_type;
        // Types are stored as value strings, which asset_type_of converts back when the preset is
        // used.
        for (auto type : d.required_asset_types) preset.required_asset_types.push_back(db::value_str(type));
        preset.is_system_default = true;
        db::insert(session, preset);
    }
}

std::optional<AssetVersion> current_version_for_type(db::Session& session, const Uuid& project_id,
                                                     AssetType asset_type) {
    // With several assets of the type, the oldest by created_at is chosen, and rowid breaks ties
    // between equal timestamps so the choice stays stable.
    auto asset = db::select_one<models::Asset>(
        session, "WHERE project_id = ? AND asset_type = ? ORDER BY created_at, rowid", project_id, asset_type);
    if (!asset) return std::nullopt;
    // Only the chosen asset's versions are searched, so a newer asset of the same type is never
    // consulted. If several versions are flagged current, the highest version number wins.
    return db::select_one<AssetVersion>(session, "WHERE asset_id = ? AND is_current = 1 ORDER BY version_number DESC",
                                        asset->id);
}

std::vector<CompletenessCheck> check_completeness(db::Session& session, const Uuid& project_id,
                                                  const DeliveryPreset& preset) {
    // All types are converted before any lookup, so an unknown type raises before any query and no
    // partial list is returned.
    std::vector<AssetType> types;
    for (const auto& value : preset.required_asset_types) types.push_back(asset_type_of(value));
    std::vector<CompletenessCheck> checks;
    for (auto type : types) {
        // A check starts absent with no version id, and both are set only when a current version
        // is found. A type listed twice in the preset gives two checks.
        CompletenessCheck check{type};
        if (auto version = current_version_for_type(session, project_id, type)) {
            check.present = true;
            check.asset_version_id = version->id;
        }
        checks.push_back(check);
    }
    return checks;
}

DeliveryPackage create_package(db::Session& session, const Project& project, const DeliveryPreset& preset,
                               const std::string& name, const std::string& output_directory,
                               const std::optional<Uuid>& user_id) {
    // Only the listed fields are set. The output folder text is stored unvalidated, because
    // prepare_export applies its rules.
    DeliveryPackage package;
    package.project_id = project.id;
    package.preset_id = preset.id;
    package.name = text::trim(name);
    package.status = DeliveryPackageStatus::DRAFT;
    package.output_directory = output_directory;
    // The insert comes before the audit event so that the event can carry the new package's id.
    db::insert(session, package);
    audit::log_event(
        session, "delivery.package_created",
        "Delivery package '" + package.name + "' created for '" + project.working_title + "' (" + preset.name + ").",
        audit::about(user_id, ENTITY, package.id));
    return package;
}

DeliveryPackage& generate_manifest(db::Session& session, DeliveryPackage& package, const std::optional<Uuid>& user_id) {
    // Preset and project are loaded fresh by id. If either is gone, ValueError is raised before
    // any stored item is deleted.
    auto preset = db::get<DeliveryPreset>(session, package.preset_id);
    auto project = db::get<Project>(session, package.project_id);
    if (!preset || !project) throw ValueError(PRESET_OR_PROJECT_GONE);
    std::vector<AssetType> types;
    // Types are converted before the delete, so an unknown type leaves the existing items in
    // place.
    for (const auto& value : preset->required_asset_types) types.push_back(asset_type_of(value));

    // Old items are removed first, so regenerating replaces the manifest instead of appending to
    // it.
    db::execute(session, "DELETE FROM delivery_manifest_items WHERE package_id = ?", package.id);
    for (auto type : types) {
        auto version = current_version_for_type(session, project->id, type);
        // A type the project cannot supply is skipped without error; check_completeness is what
        // reports it as missing.
        if (!version) continue;
        DeliveryManifestItem item;
        item.package_id = package.id;
        item.asset_version_id = version->id;
        item.role_in_package = assets::default_label(type);
        item.source_path = version->full_path;
        // The destination is the type's stored value as a folder plus the last component of the
        // original filename: value "X" with "takes/final.wav" gives "X/final.wav".
        item.destination_relative_path = db::value_str(type) + "/" + final_component(version->original_filename);
        // Stays false until record_export stores a copy of the item.
        item.copied = false;
        db::insert(session, item);
    }
    package.status = DeliveryPackageStatus::DRY_RUN;
    package.approved_by.reset();
    package.approved_at.reset();
    package.completed_at.reset();
    package.manifest_generated_at = utcnow();
    // Approval and completion are cleared on every regeneration, including after a completed
    // export, so the new manifest must be approved again.
    db::update(session, package);
    audit::log_event(session, "delivery.manifest_generated",
                     "Manifest generated (dry run) for package '" + package.name + "'.",
                     audit::about(user_id, ENTITY, package.id));
    return package;
}

DeliveryPackage& approve_package(db::Session& session, DeliveryPackage& package, const Uuid& approved_by) {
    // Only dry_run is accepted, so an approval always follows a manifest. An already approved
    // package must be regenerated before it can be approved again.
    if (package.status != DeliveryPackageStatus::DRY_RUN) throw ValueError(NOT_DRY_RUN);
    package.status = DeliveryPackageStatus::APPROVED;
    package.approved_by = approved_by;
    package.approved_at = utcnow();
    db::update(session, package);
    audit::log_event(session, "delivery.package_approved",
                     "Delivery package '" + package.name + "' approved for copying.",
                     audit::about(approved_by, ENTITY, package.id));
    return package;
}

std::vector<DeliveryManifestItem> package_items(db::Session& session, const Uuid& package_id) {
    // Ordering by rowid returns insertion order, which generate_manifest made the preset's type
    // order.
    return db::select<DeliveryManifestItem>(session, "WHERE package_id = ? ORDER BY rowid", package_id);
}

}  // namespace corvalane::services::delivery
