/*
 * Defines the table descriptors for marketing campaigns, content assets and drafts by specializing
 * db::table_of for each row struct. Each specialization builds one static Table from a table name,
 * a class name and a list of column bindings. Each binding ties a column name to a struct member,
 * with an optional size or TEXT type. The references() calls name other tables by string:
 * campaigns point to projects and artists, and assets and drafts point to both campaigns and
 * projects. Renaming any of those tables therefore means updating these strings too.
 */
#include "models/marketing.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<MarketingCampaign>& table_of<MarketingCampaign>() {
    // A function-local static is built once, on the first call, and C++ makes that initialization
    // thread-safe, so every caller shares one descriptor.
    static const Table<MarketingCampaign> t(
        "marketing_campaigns", "MarketingCampaign",
        {
            column<MarketingCampaign>("project_id", &MarketingCampaign::project_id).references("projects"),
            column<MarketingCampaign>("artist_id", &MarketingCampaign::artist_id).references("artists"),
            column<MarketingCampaign>("name", &MarketingCampaign::name, varchar(200)),
            column<MarketingCampaign>("campaign_type", &MarketingCampaign::campaign_type),
            column<MarketingCampaign>("start_date", &MarketingCampaign::start_date),
            column<MarketingCampaign>("end_date", &MarketingCampaign::end_date),
            column<MarketingCampaign>("status", &MarketingCampaign::status),
            column<MarketingCampaign>("goal", &MarketingCampaign::goal, TEXT),
            column<MarketingCampaign>("notes", &MarketingCampaign::notes, TEXT),
        });
    // The returned reference stays valid for the rest of the program because it names the static.
    return t;
}

template <>
const Table<ContentAsset>& table_of<ContentAsset>() {
    // Both campaign_id and project_id are optional in the struct, so an asset can belong to a
    // campaign, a project, both or neither. Members inherited from RowBase are not bound here.
    static const Table<ContentAsset> t(
        "content_assets", "ContentAsset",
        {
            column<ContentAsset>("campaign_id", &ContentAsset::campaign_id).references("marketing_campaigns"),
            column<ContentAsset>("project_id", &ContentAsset::project_id).references("projects"),
            column<ContentAsset>("title", &ContentAsset::title, varchar(300)),
            column<ContentAsset>("content_type", &ContentAsset::content_type),
            column<ContentAsset>("status", &ContentAsset::status),
            column<ContentAsset>("notes", &ContentAsset::notes, TEXT),
            column<ContentAsset>("file_path", &ContentAsset::file_path, varchar(1024)),
        });
    return t;
}

template <>
const Table<MarketingDraft>& table_of<MarketingDraft>() {
    // The draft's campaign_id and project_id are bound the same way as the content asset's.
    static const Table<MarketingDraft> t(
        "marketing_drafts", "MarketingDraft",
        {
            column<MarketingDraft>("campaign_id", &MarketingDraft::campaign_id).references("marketing_campaigns"),
            column<MarketingDraft>("project_id", &MarketingDraft::project_id).references("projects"),
            column<MarketingDraft>("draft_type", &MarketingDraft::draft_type),
            column<MarketingDraft>("title", &MarketingDraft::title, varchar(300)),
            column<MarketingDraft>("body", &MarketingDraft::body, TEXT),
            column<MarketingDraft>("status", &MarketingDraft::status),
            column<MarketingDraft>("generated_at", &MarketingDraft::generated_at),
            column<MarketingDraft>("edited_at", &MarketingDraft::edited_at),
            column<MarketingDraft>("template_version", &MarketingDraft::template_version, varchar(20)),
        });
    return t;
}

}  // namespace corvalane::db
