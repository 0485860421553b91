#pragma once
// Delivery presets, packages and their manifest items.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "delivery_presets".
struct DeliveryPreset : db::RowBase {
    std::string name;  // not unique in the database; the seeding treats it as the preset's identity
    DeliveryPresetType preset_type{};
    // AssetType values as their value texts (for example "no_drums_version"), not their names
    db::StringList required_asset_types;
    bool is_system_default = true;
};

// Table "delivery_packages".
struct DeliveryPackage : db::RowBase {
    Uuid project_id;
    Uuid preset_id;
    std::string name;
    DeliveryPackageStatus status = DeliveryPackageStatus::DRAFT;
    std::optional<std::string> output_directory;
    std::optional<Timestamp> manifest_generated_at;
    std::optional<Uuid> approved_by;
    std::optional<Timestamp> approved_at;
    std::optional<Timestamp> completed_at;
    std::optional<std::string> notes;
};

// Table "delivery_manifest_items".
struct DeliveryManifestItem : db::RowBase {
    Uuid package_id;
    std::optional<Uuid> asset_version_id;
    std::string role_in_package;
    std::string source_path;
    std::string destination_relative_path;       // relative to the package's output directory
    std::optional<std::string> checksum_sha256;  // lower-case hexadecimal SHA-256
    bool copied = false;
};

}  // namespace corvalane::models

namespace corvalane::db {
template <>
const Table<models::DeliveryPreset>& table_of<models::DeliveryPreset>();
template <>
const Table<models::DeliveryPackage>& table_of<models::DeliveryPackage>();
template <>
const Table<models::DeliveryManifestItem>& table_of<models::DeliveryManifestItem>();
}  // namespace corvalane::db
