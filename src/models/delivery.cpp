/*
 * Builds the column maps for the three delivery tables. Each table_of specialization constructs
 * one static Table on its first call and returns a reference to that same object on every later
 * call. A column ties a database column name to a member pointer, optionally with a text width,
 * and links to other tables are given by table name as a string. The package table also registers
 * the manifest-item table as an owned child, linked through the item's package_id column.
 */
#include "models/delivery.hpp"

namespace corvalane::db {

using namespace corvalane::models;

// Presets reference no other table; delivery_packages.preset_id is what points here.
template <>
const Table<DeliveryPreset>& table_of<DeliveryPreset>() {
    // A function-local static is initialized exactly once, even when several threads make the
    // first call together, and every caller then shares this object.
    static const Table<DeliveryPreset> t(
        "delivery_presets", "DeliveryPreset",
        {
            column<DeliveryPreset>("name", &DeliveryPreset::name, varchar(200)),
            column<DeliveryPreset>("preset_type", &DeliveryPreset::preset_type),
            column<DeliveryPreset>("required_asset_types", &DeliveryPreset::required_asset_types),
            column<DeliveryPreset>("is_system_default", &DeliveryPreset::is_system_default),
        });
    return t;
}

template <>
const Table<DeliveryPackage>& table_of<DeliveryPackage>() {
    // Built inside an immediately invoked lambda so the child link can be added to the table
    // before it becomes the const static.
    static const Table<DeliveryPackage> t = [] {
        Table<DeliveryPackage> t(
            "delivery_packages", "DeliveryPackage",
            {
                column<DeliveryPackage>("project_id", &DeliveryPackage::project_id).references("projects"),
                column<DeliveryPackage>("preset_id", &DeliveryPackage::preset_id).references("delivery_presets"),
                column<DeliveryPackage>("name", &DeliveryPackage::name, varchar(200)),
                column<DeliveryPackage>("status", &DeliveryPackage::status),
                column<DeliveryPackage>("output_directory", &DeliveryPackage::output_directory, varchar(1024)),
                column<DeliveryPackage>("manifest_generated_at", &DeliveryPackage::manifest_generated_at),
                column<DeliveryPackage>("approved_by", &DeliveryPackage::approved_by).references("users"),
                column<DeliveryPackage>("approved_at", &DeliveryPackage::approved_at),
                column<DeliveryPackage>("completed_at", &DeliveryPackage::completed_at),
                column<DeliveryPackage>("notes", &DeliveryPackage::notes, TEXT),
            });
        // The child table is reached through a lambda that only runs when called, so building this
        // table does not build delivery_manifest_items. "package_id" is the item column that
        // references delivery_packages.
        t.owned_children.push_back(
            {[]() -> const TableInfo& { return table_of<DeliveryManifestItem>(); }, "package_id"});
        return t;
    }();
    return t;
}

template <>
const Table<DeliveryManifestItem>& table_of<DeliveryManifestItem>() {
    static const Table<DeliveryManifestItem> t(
        "delivery_manifest_items", "DeliveryManifestItem",
        {
            column<DeliveryManifestItem>("package_id", &DeliveryManifestItem::package_id)
                .references("delivery_packages"),
            column<DeliveryManifestItem>("asset_version_id", &DeliveryManifestItem::asset_version_id)
                .references("asset_versions"),
            column<DeliveryManifestItem>("role_in_package", &DeliveryManifestItem::role_in_package, varchar(200)),
            column<DeliveryManifestItem>("source_path", &DeliveryManifestItem::source_path, varchar(2048)),
            column<DeliveryManifestItem>("destination_relative_path", &DeliveryManifestItem::destination_relative_path,
                                         varchar(1024)),
            column<DeliveryManifestItem>("checksum_sha256", &DeliveryManifestItem::checksum_sha256, varchar(64)),
            column<DeliveryManifestItem>("copied", &DeliveryManifestItem::copied),
        });
    return t;
}

}  // namespace corvalane::db
