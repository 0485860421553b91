#pragma once
// The closed value sets of the data model. Each member has a stored name (the upper-case
// identifier written to the database) and a value (its text in forms, pages, JSON and audit
// metadata). Members are listed in their fixed order, which is the order of choice lists.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "db/enum.hpp"

namespace corvalane::models {

enum class ProjectState {
    IDEA,
    ARRANGEMENT,
    PRODUCTION,
    VOCALS,
    EDITING,
    MIX,
    MASTER,
    RELEASE_READY,
    SCHEDULED,
    RELEASED,
    ON_HOLD,
    ARCHIVED,
};
enum class ApprovalStatus { PENDING, APPROVED, REJECTED };
enum class AssetType {
    FL_PROJECT,
    FL_PROJECT_ZIP,
    MIX,
    MASTER,
    INSTRUMENTAL,
    ACAPELLA,
    CLEAN_VERSION,
    NO_DRUMS,
    NO_VOCALS,
    STEMS,
    ARTWORK,
    LYRICS,
    DOCUMENT,
    VIDEO,
    OTHER,
};
enum class MetadataConfidence { USER_CONFIRMED, EMBEDDED, MEASURED, ESTIMATED };
enum class ReleaseType {
    STREAMING_SINGLE,
    EP,
    ALBUM,
    INSTRUMENTAL,
    REMIX,
    CLIENT_DELIVERY,
    BEAT_LICENSE,
    SYNC_PITCH,
    SOCIAL_ONLY,
};
enum class ExplicitStatus { NOT_SET, EXPLICIT, CLEAN };
enum class ClearanceType { SAMPLE, ONE_STOP, INTERPOLATION, OTHER };
enum class ClearanceStatus { UNRESOLVED, CLEARED, DENIED, NOT_APPLICABLE };
enum class ProRegistrationStatus { NOT_REGISTERED, PENDING, REGISTERED, NOT_APPLICABLE };
enum class ContributorRole { WRITER, PRODUCER, PERFORMER, PUBLISHER, ENGINEER, FEATURED_ARTIST, OTHER };
enum class RightsShareType { MASTER, COMPOSITION };
enum class ChecklistCategory { AUDIO, METADATA, RIGHTS, MARKETING };
enum class ChecklistSeverity { BLOCKING, RECOMMENDED, WARNING };
enum class ChecklistStatus { PASSED, FAILED, WARNING, WAIVED, BLOCKING };
enum class ReleaseStatus { DRAFT, SCHEDULED, RELEASED };
enum class MarketingDraftType {
    RELEASE_ANNOUNCEMENT,
    INSTAGRAM_CAPTION,
    TIKTOK_CAPTION,
    YOUTUBE_DESCRIPTION,
    SHORT_VIDEO_HOOK,
    BEHIND_THE_SCENES,
    PRODUCTION_BREAKDOWN,
    EMAIL_ANNOUNCEMENT,
    CREATOR_OUTREACH,
    DJ_OUTREACH,
    PLAYLIST_OUTREACH,
    SYNC_PITCH,
    PRESS_RELEASE_OUTLINE,
    FOUR_WEEK_CAMPAIGN,
    SIX_WEEK_CAMPAIGN,
    POST_RELEASE_CAMPAIGN,
};
enum class DraftStatus { DRAFT, EDITED, ARCHIVED };
enum class CampaignType { FOUR_WEEK, SIX_WEEK, POST_RELEASE, CUSTOM };
enum class CampaignStatus { DRAFT, ACTIVE, COMPLETED, ARCHIVED };
enum class ContentAssetType { SHORT_VIDEO, IMAGE, CAROUSEL, STORY, OTHER };
enum class ContentAssetStatus { IDEA, DRAFTED, READY, ARCHIVED };
enum class DeadlineType {
    ARRANGEMENT_COMPLETE,
    RECORDING,
    MIX_DELIVERY,
    MIX_APPROVAL,
    MASTER_DELIVERY,
    MASTER_APPROVAL,
    ARTWORK,
    DISTRIBUTOR_SUBMISSION,
    PLAYLIST_PITCH,
    CONTENT_CREATION,
    RELEASE,
    POST_RELEASE_CONTENT,
    REMIX,
    CLIENT_DELIVERY,
};
enum class DeadlineStatus { UPCOMING, OVERDUE, DONE, CANCELLED };
enum class DeliveryPresetType { CLIENT, SYNC, DISTRIBUTOR };
enum class DeliveryPackageStatus { DRAFT, DRY_RUN, PENDING_APPROVAL, APPROVED, COMPLETED, FAILED };
enum class AnalyticsSourceType { STREAMING, SOCIAL, EMAIL, ADVERTISING, SALES, OTHER };
enum class RawOrCalculated { RAW, CALCULATED };
enum class AnalyticsMetricType {
    STREAMS,
    LISTENERS,
    SAVES,
    FOLLOWERS,
    PLAYLIST_ADDITIONS,
    VIDEO_VIEWS,
    WATCH_TIME,
    LIKES,
    SHARES,
    COMMENTS,
    LINK_CLICKS,
    EMAIL_SIGNUPS,
    ADVERTISING_SPEND,
    REVENUE,
    BEAT_SALES,
    LICENSING_REVENUE,
    SYNC_INQUIRIES,
};
enum class FindingType {
    NEW_FILE,
    CHANGED_FILE,
    MISSING_FILE,
    EXACT_DUPLICATE,
    POSSIBLE_DUPLICATE,
    NEW_PROJECT_VERSION,
    NEW_MIX_VERSION,
    NEW_MASTER_VERSION,
    UNEXPECTED_FILE,
    INVALID_PATH,
    OUTSIDE_ROOT,
    LOCKED_FILE,
};
enum class FindingStatus { NEW, APPROVED, REJECTED, IGNORED };
enum class FileOperationType { RENAME, MOVE, DELETE, COPY, REPLACE };
enum class FileOperationStatus { PENDING_APPROVAL, APPROVED, EXECUTED, FAILED, CANCELLED };
enum class ScannerRunStatus { RUNNING, COMPLETED, FAILED, CANCELLED };
enum class ScannerTrigger { MANUAL, SCHEDULED };
enum class BackupType { MANUAL, SCHEDULED, PRE_RESTORE };
enum class DeviceStatus { PENDING, ACTIVE, REVOKED, EXPIRED };
enum class AssetRegisteredVia { MANUAL, SCANNER };

// The twelve workflow states in member order: the default set of visible states.
inline const std::vector<std::string> DEFAULT_PROJECT_STATES = {
    "IDEA", "ARRANGEMENT", "PRODUCTION", "VOCALS", "EDITING", "MIX",
    "MASTER", "RELEASE_READY", "SCHEDULED", "RELEASED", "ON_HOLD", "ARCHIVED",
};

}  // namespace corvalane::models

namespace corvalane::db {

template <>
struct EnumTraits<models::ProjectState> {
    static constexpr std::string_view type_name = "ProjectState";
    static constexpr std::array<EnumMember, 12> members{{
        {"IDEA", "IDEA"},
        {"ARRANGEMENT", "ARRANGEMENT"},
        {"PRODUCTION", "PRODUCTION"},
        {"VOCALS", "VOCALS"},
        {"EDITING", "EDITING"},
        {"MIX", "MIX"},
        {"MASTER", "MASTER"},
        {"RELEASE_READY", "RELEASE_READY"},
        {"SCHEDULED", "SCHEDULED"},
        {"RELEASED", "RELEASED"},
        {"ON_HOLD", "ON_HOLD"},
        {"ARCHIVED", "ARCHIVED"},
    }};
};
template <>
struct EnumTraits<models::ApprovalStatus> {
    static constexpr std::string_view type_name = "ApprovalStatus";
    static constexpr std::array<EnumMember, 3> members{{
        {"PENDING", "pending"},
        {"APPROVED", "approved"},
        {"REJECTED", "rejected"},
    }};
};
template <>
struct EnumTraits<models::AssetType> {
    static constexpr std::string_view type_name = "AssetType";
    static constexpr std::array<EnumMember, 15> members{{
        {"FL_PROJECT", "fl_project"},
        {"FL_PROJECT_ZIP", "fl_project_zip"},
        {"MIX", "mix"},
        {"MASTER", "master"},
        {"INSTRUMENTAL", "instrumental"},
        {"ACAPELLA", "acapella"},
        {"CLEAN_VERSION", "clean_version"},
        {"NO_DRUMS", "no_drums_version"},
        {"NO_VOCALS", "no_vocals_version"},
        {"STEMS", "stems"},
        {"ARTWORK", "artwork"},
        {"LYRICS", "lyrics"},
        {"DOCUMENT", "document"},
        {"VIDEO", "video"},
        {"OTHER", "other"},
    }};
};
template <>
struct EnumTraits<models::MetadataConfidence> {
    static constexpr std::string_view type_name = "MetadataConfidence";
    static constexpr std::array<EnumMember, 4> members{{
        {"USER_CONFIRMED", "user_confirmed"},
        {"EMBEDDED", "embedded"},
        {"MEASURED", "measured"},
        {"ESTIMATED", "estimated"},
    }};
};
template <>
struct EnumTraits<models::ReleaseType> {
    static constexpr std::string_view type_name = "ReleaseType";
    static constexpr std::array<EnumMember, 9> members{{
        {"STREAMING_SINGLE", "streaming_single"},
        {"EP", "ep"},
        {"ALBUM", "album"},
        {"INSTRUMENTAL", "instrumental"},
        {"REMIX", "remix"},
        {"CLIENT_DELIVERY", "client_delivery"},
        {"BEAT_LICENSE", "beat_license"},
        {"SYNC_PITCH", "sync_pitch"},
        {"SOCIAL_ONLY", "social_only"},
    }};
};
template <>
struct EnumTraits<models::ExplicitStatus> {
    static constexpr std::string_view type_name = "ExplicitStatus";
    static constexpr std::array<EnumMember, 3> members{{
        {"NOT_SET", "not_set"},
        {"EXPLICIT", "explicit"},
        {"CLEAN", "clean"},
    }};
};
template <>
struct EnumTraits<models::ClearanceType> {
    static constexpr std::string_view type_name = "ClearanceType";
    static constexpr std::array<EnumMember, 4> members{{
        {"SAMPLE", "sample"},
        {"ONE_STOP", "one_stop"},
        {"INTERPOLATION", "interpolation"},
        {"OTHER", "other"},
    }};
};
template <>
struct EnumTraits<models::ClearanceStatus> {
    static constexpr std::string_view type_name = "ClearanceStatus";
    static constexpr std::array<EnumMember, 4> members{{
        {"UNRESOLVED", "unresolved"},
        {"CLEARED", "cleared"},
        {"DENIED", "denied"},
        {"NOT_APPLICABLE", "not_applicable"},
    }};
};
template <>
struct EnumTraits<models::ProRegistrationStatus> {
    static constexpr std::string_view type_name = "ProRegistrationStatus";
    static constexpr std::array<EnumMember, 4> members{{
        {"NOT_REGISTERED", "not_registered"},
        {"PENDING", "pending"},
        {"REGISTERED", "registered"},
        {"NOT_APPLICABLE", "not_applicable"},
    }};
};
template <>
struct EnumTraits<models::ContributorRole> {
    static constexpr std::string_view type_name = "ContributorRole";
    static constexpr std::array<EnumMember, 7> members{{
        {"WRITER", "writer"},
        {"PRODUCER", "producer"},
        {"PERFORMER", "performer"},
        {"PUBLISHER", "publisher"},
        {"ENGINEER", "engineer"},
        {"FEATURED_ARTIST", "featured_artist"},
        {"OTHER", "other"},
    }};
};
template <>
struct EnumTraits<models::RightsShareType> {
    static constexpr std::string_view type_name = "RightsShareType";
    static constexpr std::array<EnumMember, 2> members{{
        {"MASTER", "master"},
        {"COMPOSITION", "composition"},
    }};
};
template <>
struct EnumTraits<models::ChecklistCategory> {
    static constexpr std::string_view type_name = "ChecklistCategory";
    static constexpr std::array<EnumMember, 4> members{{
        {"AUDIO", "audio"},
        {"METADATA", "metadata"},
        {"RIGHTS", "rights"},
        {"MARKETING", "marketing"},
    }};
};
template <>
struct EnumTraits<models::ChecklistSeverity> {
    static constexpr std::string_view type_name = "ChecklistSeverity";
    static constexpr std::array<EnumMember, 3> members{{
        {"BLOCKING", "blocking"},
        {"RECOMMENDED", "recommended"},
        {"WARNING", "warning"},
    }};
};
template <>
struct EnumTraits<models::ChecklistStatus> {
    static constexpr std::string_view type_name = "ChecklistStatus";
    static constexpr std::array<EnumMember, 5> members{{
        {"PASSED", "passed"},
        {"FAILED", "failed"},
        {"WARNING", "warning"},
        {"WAIVED", "waived"},
        {"BLOCKING", "blocking"},
    }};
};
template <>
struct EnumTraits<models::ReleaseStatus> {
    static constexpr std::string_view type_name = "ReleaseStatus";
    static constexpr std::array<EnumMember, 3> members{{
        {"DRAFT", "draft"},
        {"SCHEDULED", "scheduled"},
        {"RELEASED", "released"},
    }};
};
template <>
struct EnumTraits<models::MarketingDraftType> {
    static constexpr std::string_view type_name = "MarketingDraftType";
    static constexpr std::array<EnumMember, 16> members{{
        {"RELEASE_ANNOUNCEMENT", "release_announcement"},
        {"INSTAGRAM_CAPTION", "instagram_caption"},
        {"TIKTOK_CAPTION", "tiktok_caption"},
        {"YOUTUBE_DESCRIPTION", "youtube_description"},
        {"SHORT_VIDEO_HOOK", "short_video_hook"},
        {"BEHIND_THE_SCENES", "behind_the_scenes"},
        {"PRODUCTION_BREAKDOWN", "production_breakdown"},
        {"EMAIL_ANNOUNCEMENT", "email_announcement"},
        {"CREATOR_OUTREACH", "creator_outreach"},
        {"DJ_OUTREACH", "dj_outreach"},
        {"PLAYLIST_OUTREACH", "playlist_outreach"},
        {"SYNC_PITCH", "sync_pitch"},
        {"PRESS_RELEASE_OUTLINE", "press_release_outline"},
        {"FOUR_WEEK_CAMPAIGN", "four_week_campaign"},
        {"SIX_WEEK_CAMPAIGN", "six_week_campaign"},
        {"POST_RELEASE_CAMPAIGN", "post_release_campaign"},
    }};
};
template <>
struct EnumTraits<models::DraftStatus> {
    static constexpr std::string_view type_name = "DraftStatus";
    static constexpr std::array<EnumMember, 3> members{{
        {"DRAFT", "draft"},
        {"EDITED", "edited"},
        {"ARCHIVED", "archived"},
    }};
};
template <>
struct EnumTraits<models::CampaignType> {
    static constexpr std::string_view type_name = "CampaignType";
    static constexpr std::array<EnumMember, 4> members{{
        {"FOUR_WEEK", "four_week"},
        {"SIX_WEEK", "six_week"},
        {"POST_RELEASE", "post_release"},
        {"CUSTOM", "custom"},
    }};
};
template <>
struct EnumTraits<models::CampaignStatus> {
    static constexpr std::string_view type_name = "CampaignStatus";
    static constexpr std::array<EnumMember, 4> members{{
        {"DRAFT", "draft"},
        {"ACTIVE", "active"},
        {"COMPLETED", "completed"},
        {"ARCHIVED", "archived"},
    }};
};
template <>
struct EnumTraits<models::ContentAssetType> {
    static constexpr std::string_view type_name = "ContentAssetType";
    static constexpr std::array<EnumMember, 5> members{{
        {"SHORT_VIDEO", "short_video"},
        {"IMAGE", "image"},
        {"CAROUSEL", "carousel"},
        {"STORY", "story"},
        {"OTHER", "other"},
    }};
};
template <>
struct EnumTraits<models::ContentAssetStatus> {
    static constexpr std::string_view type_name = "ContentAssetStatus";
    static constexpr std::array<EnumMember, 4> members{{
        {"IDEA", "idea"},
        {"DRAFTED", "drafted"},
        {"READY", "ready"},
        {"ARCHIVED", "archived"},
    }};
};
template <>
struct EnumTraits<models::DeadlineType> {
    static constexpr std::string_view type_name = "DeadlineType";
    static constexpr std::array<EnumMember, 14> members{{
        {"ARRANGEMENT_COMPLETE", "arrangement_complete"},
        {"RECORDING", "recording"},
        {"MIX_DELIVERY", "mix_delivery"},
        {"MIX_APPROVAL", "mix_approval"},
        {"MASTER_DELIVERY", "master_delivery"},
        {"MASTER_APPROVAL", "master_approval"},
        {"ARTWORK", "artwork"},
        {"DISTRIBUTOR_SUBMISSION", "distributor_submission"},
        {"PLAYLIST_PITCH", "playlist_pitch"},
        {"CONTENT_CREATION", "content_creation"},
        {"RELEASE", "release"},
        {"POST_RELEASE_CONTENT", "post_release_content"},
        {"REMIX", "remix"},
        {"CLIENT_DELIVERY", "client_delivery"},
    }};
};
template <>
struct EnumTraits<models::DeadlineStatus> {
    static constexpr std::string_view type_name = "DeadlineStatus";
    static constexpr std::array<EnumMember, 4> members{{
        {"UPCOMING", "upcoming"},
        {"OVERDUE", "overdue"},
        {"DONE", "done"},
        {"CANCELLED", "cancelled"},
    }};
};
template <>
struct EnumTraits<models::DeliveryPresetType> {
    static constexpr std::string_view type_name = "DeliveryPresetType";
    static constexpr std::array<EnumMember, 3> members{{
        {"CLIENT", "client"},
        {"SYNC", "sync"},
        {"DISTRIBUTOR", "distributor"},
    }};
};
template <>
struct EnumTraits<models::DeliveryPackageStatus> {
    static constexpr std::string_view type_name = "DeliveryPackageStatus";
    static constexpr std::array<EnumMember, 6> members{{
        {"DRAFT", "draft"},
        {"DRY_RUN", "dry_run"},
        {"PENDING_APPROVAL", "pending_approval"},
        {"APPROVED", "approved"},
        {"COMPLETED", "completed"},
        {"FAILED", "failed"},
    }};
};
template <>
struct EnumTraits<models::AnalyticsSourceType> {
    static constexpr std::string_view type_name = "AnalyticsSourceType";
    static constexpr std::array<EnumMember, 6> members{{
        {"STREAMING", "streaming"},
        {"SOCIAL", "social"},
        {"EMAIL", "email"},
        {"ADVERTISING", "advertising"},
        {"SALES", "sales"},
        {"OTHER", "other"},
    }};
};
template <>
struct EnumTraits<models::RawOrCalculated> {
    static constexpr std::string_view type_name = "RawOrCalculated";
    static constexpr std::array<EnumMember, 2> members{{
        {"RAW", "raw"},
        {"CALCULATED", "calculated"},
    }};
};
template <>
struct EnumTraits<models::AnalyticsMetricType> {
    static constexpr std::string_view type_name = "AnalyticsMetricType";
    static constexpr std::array<EnumMember, 17> members{{
        {"STREAMS", "streams"},
        {"LISTENERS", "listeners"},
        {"SAVES", "saves"},
        {"FOLLOWERS", "followers"},
        {"PLAYLIST_ADDITIONS", "playlist_additions"},
        {"VIDEO_VIEWS", "video_views"},
        {"WATCH_TIME", "watch_time"},
        {"LIKES", "likes"},
        {"SHARES", "shares"},
        {"COMMENTS", "comments"},
        {"LINK_CLICKS", "link_clicks"},
        {"EMAIL_SIGNUPS", "email_signups"},
        {"ADVERTISING_SPEND", "advertising_spend"},
        {"REVENUE", "revenue"},
        {"BEAT_SALES", "beat_sales"},
        {"LICENSING_REVENUE", "licensing_revenue"},
        {"SYNC_INQUIRIES", "sync_inquiries"},
    }};
};
template <>
struct EnumTraits<models::FindingType> {
    static constexpr std::string_view type_name = "FindingType";
    static constexpr std::array<EnumMember, 12> members{{
        {"NEW_FILE", "new_file"},
        {"CHANGED_FILE", "changed_file"},
        {"MISSING_FILE", "missing_file"},
        {"EXACT_DUPLICATE", "exact_duplicate"},
        {"POSSIBLE_DUPLICATE", "possible_duplicate"},
        {"NEW_PROJECT_VERSION", "new_project_version"},
        {"NEW_MIX_VERSION", "new_mix_version"},
        {"NEW_MASTER_VERSION", "new_master_version"},
        {"UNEXPECTED_FILE", "unexpected_file"},
        {"INVALID_PATH", "invalid_path"},
        {"OUTSIDE_ROOT", "outside_root"},
        {"LOCKED_FILE", "locked_file"},
    }};
};
template <>
struct EnumTraits<models::FindingStatus> {
    static constexpr std::string_view type_name = "FindingStatus";
    static constexpr std::array<EnumMember, 4> members{{
        {"NEW", "new"},
        {"APPROVED", "approved"},
        {"REJECTED", "rejected"},
        {"IGNORED", "ignored"},
    }};
};
template <>
struct EnumTraits<models::FileOperationType> {
    static constexpr std::string_view type_name = "FileOperationType";
    static constexpr std::array<EnumMember, 5> members{{
        {"RENAME", "rename"},
        {"MOVE", "move"},
        {"DELETE", "delete"},
        {"COPY", "copy"},
        {"REPLACE", "replace"},
    }};
};
template <>
struct EnumTraits<models::FileOperationStatus> {
    static constexpr std::string_view type_name = "FileOperationStatus";
    static constexpr std::array<EnumMember, 5> members{{
        {"PENDING_APPROVAL", "pending_approval"},
        {"APPROVED", "approved"},
        {"EXECUTED", "executed"},
        {"FAILED", "failed"},
        {"CANCELLED", "cancelled"},
    }};
};
template <>
struct EnumTraits<models::ScannerRunStatus> {
    static constexpr std::string_view type_name = "ScannerRunStatus";
    static constexpr std::array<EnumMember, 4> members{{
        {"RUNNING", "running"},
        {"COMPLETED", "completed"},
        {"FAILED", "failed"},
        {"CANCELLED", "cancelled"},
    }};
};
template <>
struct EnumTraits<models::ScannerTrigger> {
    static constexpr std::string_view type_name = "ScannerTrigger";
    static constexpr std::array<EnumMember, 2> members{{
        {"MANUAL", "manual"},
        {"SCHEDULED", "scheduled"},
    }};
};
template <>
struct EnumTraits<models::BackupType> {
    static constexpr std::string_view type_name = "BackupType";
    static constexpr std::array<EnumMember, 3> members{{
        {"MANUAL", "manual"},
        {"SCHEDULED", "scheduled"},
        {"PRE_RESTORE", "pre_restore"},
    }};
};
template <>
struct EnumTraits<models::DeviceStatus> {
    static constexpr std::string_view type_name = "DeviceStatus";
    static constexpr std::array<EnumMember, 4> members{{
        {"PENDING", "pending"},
        {"ACTIVE", "active"},
        {"REVOKED", "revoked"},
        {"EXPIRED", "expired"},
    }};
};
template <>
struct EnumTraits<models::AssetRegisteredVia> {
    static constexpr std::string_view type_name = "AssetRegisteredVia";
    static constexpr std::array<EnumMember, 2> members{{
        {"MANUAL", "manual"},
        {"SCANNER", "scanner"},
    }};
};

}  // namespace corvalane::db

namespace corvalane::models {

// Declared column widths (the longest member name) as the schema declares them.
static_assert(db::enum_width<ProjectState>() == 13);
static_assert(db::enum_width<ApprovalStatus>() == 8);
static_assert(db::enum_width<AssetType>() == 14);
static_assert(db::enum_width<MetadataConfidence>() == 14);
static_assert(db::enum_width<ReleaseType>() == 16);
static_assert(db::enum_width<ExplicitStatus>() == 8);
static_assert(db::enum_width<ClearanceType>() == 13);
static_assert(db::enum_width<ClearanceStatus>() == 14);
static_assert(db::enum_width<ProRegistrationStatus>() == 14);
static_assert(db::enum_width<ContributorRole>() == 15);
static_assert(db::enum_width<RightsShareType>() == 11);
static_assert(db::enum_width<ChecklistCategory>() == 9);
static_assert(db::enum_width<ChecklistSeverity>() == 11);
static_assert(db::enum_width<ChecklistStatus>() == 8);
static_assert(db::enum_width<ReleaseStatus>() == 9);
static_assert(db::enum_width<MarketingDraftType>() == 21);
static_assert(db::enum_width<DraftStatus>() == 8);
static_assert(db::enum_width<CampaignType>() == 12);
static_assert(db::enum_width<CampaignStatus>() == 9);
static_assert(db::enum_width<ContentAssetType>() == 11);
static_assert(db::enum_width<ContentAssetStatus>() == 8);
static_assert(db::enum_width<DeadlineType>() == 22);
static_assert(db::enum_width<DeadlineStatus>() == 9);
static_assert(db::enum_width<DeliveryPresetType>() == 11);
static_assert(db::enum_width<DeliveryPackageStatus>() == 16);
static_assert(db::enum_width<AnalyticsSourceType>() == 11);
static_assert(db::enum_width<RawOrCalculated>() == 10);
static_assert(db::enum_width<AnalyticsMetricType>() == 18);
static_assert(db::enum_width<FindingType>() == 19);
static_assert(db::enum_width<FindingStatus>() == 8);
static_assert(db::enum_width<FileOperationType>() == 7);
static_assert(db::enum_width<FileOperationStatus>() == 16);
static_assert(db::enum_width<ScannerRunStatus>() == 9);
static_assert(db::enum_width<ScannerTrigger>() == 9);
static_assert(db::enum_width<BackupType>() == 11);
static_assert(db::enum_width<DeviceStatus>() == 7);
static_assert(db::enum_width<AssetRegisteredVia>() == 7);

}  // namespace corvalane::models
