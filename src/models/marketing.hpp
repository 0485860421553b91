/*
 * Declares the row structs for the three marketing tables and the table_of specializations that
 * marketing.cpp defines for them. Each struct inherits from db::RowBase and lists its members in
 * the same order as its column bindings.
 */
#pragma once
// Marketing campaigns, content pieces and text drafts.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "marketing_campaigns".
struct MarketingCampaign : db::RowBase {
    std::optional<Uuid> project_id;
    std::optional<Uuid> artist_id;
    std::string name;
    CampaignType campaign_type = CampaignType::CUSTOM;
    std::optional<Date> start_date;
    std::optional<Date> end_date;
    CampaignStatus status = CampaignStatus::DRAFT;
    std::optional<std::string> goal;
    std::optional<std::string> notes;
};

// Table "content_assets".
struct ContentAsset : db::RowBase {
    std::optional<Uuid> campaign_id;
    std::optional<Uuid> project_id;
    std::string title;
    // The empty braces value-initialize the enum to zero, so a new asset gets whichever
    // ContentAssetType enumerator has the value zero until a type is set.
    ContentAssetType content_type{};
    ContentAssetStatus status = ContentAssetStatus::IDEA;
    std::optional<std::string> notes;
    std::optional<std::string> file_path;
};

// Table "marketing_drafts".
struct MarketingDraft : db::RowBase {
    std::optional<Uuid> campaign_id;
    std::optional<Uuid> project_id;
    MarketingDraftType draft_type{};
    std::string title;
    std::string body;
    DraftStatus status = DraftStatus::DRAFT;
    // Unlike edited_at, this timestamp is not optional, so every draft row carries a generation
    // time.
    Timestamp generated_at;
    std::optional<Timestamp> edited_at;
    std::string template_version = "1";  // version of the template set that produced the body
};

}  // namespace corvalane::models

namespace corvalane::db {
// These declarations must be visible before any use in other translation units. Without them,
// those units would implicitly instantiate the primary template, which the language forbids once
// an explicit specialization exists.
template <>
const Table<models::MarketingCampaign>& table_of<models::MarketingCampaign>();
template <>
const Table<models::ContentAsset>& table_of<models::ContentAsset>();
template <>
const Table<models::MarketingDraft>& table_of<models::MarketingDraft>();
}  // namespace corvalane::db
