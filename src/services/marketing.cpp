/*
 * Service calls for marketing records. Each one builds or changes a model row, writes it with
 * db::insert or db::update in the given session and logs an audit event; creating a content asset
 * is the one exception and logs nothing. Draft text comes from render applied to
 * build_project_context, both declared in marketing_drafts.hpp, and the draft stores the current
 * TEMPLATE_VERSION. All listings share the same newest-first ordering.
 */
#include "services/marketing.hpp"

#include "core/text.hpp"
#include "db/orm.hpp"
#include "services/audit.hpp"

namespace corvalane::services::marketing {

using models::ContentAsset;
using models::MarketingCampaign;
using models::MarketingDraft;

namespace {

// Newest first; rows of the same instant in the reverse order of their insertion.
constexpr const char* NEWEST_FIRST = "ORDER BY created_at DESC, rowid DESC";

}  // namespace

MarketingCampaign create_campaign(db::Session& session, const NewCampaign& c, const std::optional<Uuid>& user_id) {
    MarketingCampaign campaign;
    // Only the name is trimmed; the other text fields are stored as given.
    campaign.name = text::trim(c.name);
    campaign.campaign_type = c.campaign_type;
    campaign.project_id = c.project_id;
    campaign.artist_id = c.artist_id;
    campaign.start_date = c.start_date;
    campaign.end_date = c.end_date;
    campaign.goal = c.goal;
    campaign.notes = c.notes;
    // A new campaign always starts as a draft, whatever the caller supplied.
    campaign.status = models::CampaignStatus::DRAFT;
    db::insert(session, campaign);
    audit::log_event(session, "marketing.campaign_created", "Marketing campaign '" + campaign.name + "' created.",
                     audit::about(user_id, "MarketingCampaign", campaign.id));
    return campaign;
}

std::vector<MarketingCampaign> list_campaigns(db::Session& session, const std::optional<Uuid>& project_id) {
    // The project filter is placed before the shared ordering clause.
    if (project_id)
        return db::select<MarketingCampaign>(session, std::string("WHERE project_id = ? ") + NEWEST_FIRST, *project_id);
    return db::select<MarketingCampaign>(session, NEWEST_FIRST);
}

ContentAsset create_content_asset(db::Session& session, const NewContentAsset& a) {
    ContentAsset asset;
    // Only the title is trimmed; the file path and notes are stored as given.
    asset.title = text::trim(a.title);
    asset.content_type = a.content_type;
    asset.project_id = a.project_id;
    asset.campaign_id = a.campaign_id;
    asset.notes = a.notes;
    asset.file_path = a.file_path;
    // Always starts as an idea.
    asset.status = models::ContentAssetStatus::IDEA;
    db::insert(session, asset);
    return asset;
}

// Each optional is bound twice, once for the IS NULL test and once for the comparison, so the four
// arguments must stay in placeholder order; with neither id given, every row is returned.
std::vector<ContentAsset> list_content_assets(db::Session& session, const std::optional<Uuid>& project_id,
                                              const std::optional<Uuid>& campaign_id) {
    // Each filter applies only when its id is given.
    return db::select<ContentAsset>(
        session, std::string("WHERE (? IS NULL OR project_id = ?) AND (? IS NULL OR campaign_id = ?) ") + NEWEST_FIRST,
        project_id, project_id, campaign_id, campaign_id);
}

MarketingDraft generate_draft(db::Session& session, models::MarketingDraftType draft_type,
                              const models::Project& project, const models::Release* release,
                              const std::optional<Uuid>& campaign_id, const std::optional<Uuid>& user_id) {
    // The text is rendered from the project and release as they are now; later edits to them do
    // not change a stored draft.
    RenderedDraft rendered = render(draft_type, build_project_context(session, project, release));
    MarketingDraft draft;
    draft.campaign_id = campaign_id;
    draft.project_id = project.id;
    draft.draft_type = draft_type;
    draft.title = std::move(rendered.title);
    draft.body = std::move(rendered.body);
    draft.status = models::DraftStatus::DRAFT;
    // The generation time and template version are recorded so the draft's origin can be told
    // apart from later edits.
    draft.generated_at = utcnow();
    draft.template_version = std::string(TEMPLATE_VERSION);
    db::insert(session, draft);
    // The summary names the project by its working title, even when the draft itself uses the
    // final title.
    audit::log_event(session, "marketing.draft_generated",
                     "Generated " + db::value_str(draft_type) + " draft for '" + project.working_title + "'.",
                     audit::about(user_id, "MarketingDraft", draft.id));
    return draft;
}

void edit_draft(db::Session& session, MarketingDraft& draft, const std::string& body,
                const std::optional<Uuid>& user_id) {
    // Edit time is recorded here; archive_draft leaves it untouched.
    draft.body = body;
    draft.status = models::DraftStatus::EDITED;
    draft.edited_at = utcnow();
    db::update(session, draft);
    audit::log_event(session, "marketing.draft_edited", "Draft '" + draft.title + "' edited.",
                     audit::about(user_id, "MarketingDraft", draft.id));
}

void archive_draft(db::Session& session, MarketingDraft& draft, const std::optional<Uuid>& user_id) {
    // Body and edit time stay as they are, so an archived draft can still be exported.
    draft.status = models::DraftStatus::ARCHIVED;
    db::update(session, draft);
    audit::log_event(session, "marketing.draft_archived", "Draft '" + draft.title + "' archived.",
                     audit::about(user_id, "MarketingDraft", draft.id));
}

std::string export_draft_as_markdown(const MarketingDraft& draft) {
    std::string out;
    // The 5 extra bytes cover "# ", the blank-line pair and the final line feed.
    out.reserve(draft.title.size() + draft.body.size() + 5);
    out += "# ";
    out += draft.title;
    out += "\n\n";
    out += draft.body;
    out += "\n";
    return out;
}

std::string markdown_file_name(const MarketingDraft& draft) {
    // The type's stored value and the id make the name unique per draft.
    return db::value_str(draft.draft_type) + "-" + draft.id.str() + ".md";
}

std::vector<MarketingDraft> recent_drafts(db::Session& session, int limit) {
    // The limit is bound as a parameter rather than spliced into the SQL.
    return db::select<MarketingDraft>(session, std::string(NEWEST_FIRST) + " LIMIT ?", limit);
}

}  // namespace corvalane::services::marketing
