#pragma once
// Marketing: campaigns, content assets (planned pieces of social content, not audio files) and
// text drafts generated from the templates of marketing_drafts.hpp, then edited, archived and
// exported as Markdown. Nothing here sends or publishes anything. Every operation works in the
// caller's unit of work and commits nothing.
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/session.hpp"
#include "models/catalog.hpp"
#include "models/marketing.hpp"
#include "models/release.hpp"
#include "services/marketing_drafts.hpp"

namespace corvalane::services::marketing {

struct NewCampaign {
    std::string name;  // trimmed before it is stored
    models::CampaignType campaign_type = models::CampaignType::CUSTOM;
    std::optional<Uuid> project_id;
    std::optional<Uuid> artist_id;
    std::optional<Date> start_date;
    std::optional<Date> end_date;
    std::optional<std::string> goal;
    std::optional<std::string> notes;
};

// Stores the campaign in status draft and writes "marketing.campaign_created".
models::MarketingCampaign create_campaign(db::Session& session, const NewCampaign& campaign,
                                          const std::optional<Uuid>& user_id = std::nullopt);

// Every campaign, or the project's, newest first.
std::vector<models::MarketingCampaign> list_campaigns(db::Session& session,
                                                      const std::optional<Uuid>& project_id = std::nullopt);

struct NewContentAsset {
    std::string title;  // trimmed before it is stored
    models::ContentAssetType content_type = models::ContentAssetType::OTHER;
    std::optional<Uuid> project_id;
    std::optional<Uuid> campaign_id;
    std::optional<std::string> notes;
    std::optional<std::string> file_path;
};

// Stores the content asset in status idea; no audit event.
models::ContentAsset create_content_asset(db::Session& session, const NewContentAsset& asset);

// Every content asset, filtered by project and by campaign where an id is given, newest first.
std::vector<models::ContentAsset> list_content_assets(db::Session& session,
                                                      const std::optional<Uuid>& project_id = std::nullopt,
                                                      const std::optional<Uuid>& campaign_id = std::nullopt);

// Renders the type's template over the project (and the release, when given) and stores the
// result as a new draft; writes "marketing.draft_generated". Earlier drafts stay as they are.
models::MarketingDraft generate_draft(db::Session& session, models::MarketingDraftType draft_type,
                                      const models::Project& project, const models::Release* release = nullptr,
                                      const std::optional<Uuid>& campaign_id = std::nullopt,
                                      const std::optional<Uuid>& user_id = std::nullopt);

// Replaces the body with the text as given (the title stays), whatever the status; the draft is
// then edited. Writes "marketing.draft_edited".
void edit_draft(db::Session& session, models::MarketingDraft& draft, const std::string& body,
                const std::optional<Uuid>& user_id = std::nullopt);

// Marks the draft archived, whatever the status; writes "marketing.draft_archived".
void archive_draft(db::Session& session, models::MarketingDraft& draft,
                   const std::optional<Uuid>& user_id = std::nullopt);

// "# ", the title, an empty line, the body and a line feed.
std::string export_draft_as_markdown(const models::MarketingDraft& draft);

// The download's file name: the type's value, "-", the id in its hyphenated form, ".md".
std::string markdown_file_name(const models::MarketingDraft& draft);

// The most recently created drafts of any status, newest first.
std::vector<models::MarketingDraft> recent_drafts(db::Session& session, int limit);

}  // namespace corvalane::services::marketing
