/*
 * Gathers every table descriptor into one list and looks descriptors up by name. The list is built
 * once, on the first call to all_tables. Building it calls each table_of specialization, so it
 * also forces every descriptor into existence.
 */
#include "models/registry.hpp"

#include "models/all.hpp"

namespace corvalane::models {

const std::vector<const db::TableInfo*>& all_tables() {
    // Each const Table<T>* converts implicitly to const db::TableInfo*, which requires every
    // Table<T> to derive publicly from TableInfo. The order does not put referenced tables first;
    // users, for example, comes after tables whose columns reference it.
    static const std::vector<const db::TableInfo*> tables = {
        &db::table_of<AnalyticsSource>(),
        &db::table_of<AnalyticsImport>(),
        &db::table_of<AnalyticsMetric>(),
        &db::table_of<Asset>(),
        &db::table_of<AssetVersion>(),
        &db::table_of<AudioAnalysis>(),
        &db::table_of<Deadline>(),
        &db::table_of<Artist>(),
        &db::table_of<Tag>(),
        &db::table_of<ProjectTag>(),
        &db::table_of<Project>(),
        &db::table_of<Track>(),
        &db::table_of<ProjectVersion>(),
        &db::table_of<DeliveryPreset>(),
        &db::table_of<DeliveryPackage>(),
        &db::table_of<DeliveryManifestItem>(),
        &db::table_of<MarketingCampaign>(),
        &db::table_of<ContentAsset>(),
        &db::table_of<MarketingDraft>(),
        &db::table_of<Release>(),
        &db::table_of<ChecklistRule>(),
        &db::table_of<ChecklistResult>(),
        &db::table_of<Contributor>(),
        &db::table_of<RightsShare>(),
        &db::table_of<Clearance>(),
        &db::table_of<ScannerRoot>(),
        &db::table_of<ScannerRun>(),
        &db::table_of<ScannerFinding>(),
        &db::table_of<ApprovedFileOperation>(),
        &db::table_of<AuditEvent>(),
        &db::table_of<AppSetting>(),
        &db::table_of<BackupRecord>(),
        &db::table_of<User>(),
        &db::table_of<PairedDevice>(),
    };
    return tables;
}

// Scans all 34 descriptors linearly. If two descriptors share a name, the first in registration
// order wins. A name that matches none returns nullptr.
const db::TableInfo* find_table(std::string_view name) {
    for (const auto* t : all_tables())
        if (t->name == name) return t;
    return nullptr;
}

}  // namespace corvalane::models
