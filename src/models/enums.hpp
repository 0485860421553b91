/*
 * Declares every closed value set of the data model as a scoped enum. It then includes the two
 * headers that attach stored names and value texts through db::EnumTraits, and last it checks each
 * type's declared column width at compile time. That order is required: the enum classes must
 * exist before the traits headers name them, and the width checks need those traits to be
 * complete. DEFAULT_PROJECT_STATES repeats the ProjectState names as plain strings. It is a
 * separate literal list, so an added or renamed state has to be edited there as well.
 */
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

// No enumerator has an explicit value, so each is numbered from zero in declaration order. The
// traits entries list the members in that same order.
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
// Adding a member to any of these sets also needs a matching entry, and a larger array length, in
// the traits header.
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
// The members run from user-confirmed to estimated, and the traits list keeps that order.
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
// A value-initialized ExplicitStatus is NOT_SET, because that is enumerator zero.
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
// CLIENT, as enumerator zero, is what DeliveryPreset's value-initialized preset_type holds.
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
// Last of the enum declarations; the EnumTraits specializations are included only after this
// point.
enum class AssetRegisteredVia { MANUAL, SCANNER };

// The twelve workflow states in member order: the default set of visible states.
inline const std::vector<std::string> DEFAULT_PROJECT_STATES = {
    "IDEA",   "ARRANGEMENT",   "PRODUCTION", "VOCALS",   "EDITING", "MIX",
    "MASTER", "RELEASE_READY", "SCHEDULED",  "RELEASED", "ON_HOLD", "ARCHIVED",
};

}  // namespace corvalane::models

#include "models/enum_members_catalog.hpp"
#include "models/enum_members_workflow.hpp"

namespace corvalane::models {

// Declared column widths (the longest member name) as the schema declares them.
static_assert(db::enum_width<ProjectState>() == 13);
// Each check compares against the longest stored name: here APPROVED and REJECTED, at 8. A new,
// longer name makes the assertion fail to compile until this number and the schema's width are
// raised together.
static_assert(db::enum_width<ApprovalStatus>() == 8);
// The width 14 comes from FL_PROJECT_ZIP. The value "no_drums_version" is 16 long, which shows
// that value texts are not what is counted.
static_assert(db::enum_width<AssetType>() == 14);
static_assert(db::enum_width<MetadataConfidence>() == 14);
// STREAMING_SINGLE: 9 + 1 + 6 = 16.
static_assert(db::enum_width<ReleaseType>() == 16);
static_assert(db::enum_width<ExplicitStatus>() == 8);
// INTERPOLATION, 13 characters, is longer than ONE_STOP and SAMPLE.
static_assert(db::enum_width<ClearanceType>() == 13);
static_assert(db::enum_width<ClearanceStatus>() == 14);
static_assert(db::enum_width<ProRegistrationStatus>() == 14);
// FEATURED_ARTIST: 8 + 1 + 6 = 15.
static_assert(db::enum_width<ContributorRole>() == 15);
static_assert(db::enum_width<RightsShareType>() == 11);
static_assert(db::enum_width<ChecklistCategory>() == 9);
static_assert(db::enum_width<ChecklistSeverity>() == 11);
static_assert(db::enum_width<ChecklistStatus>() == 8);
static_assert(db::enum_width<ReleaseStatus>() == 9);
// Two names tie at 21: PRESS_RELEASE_OUTLINE and POST_RELEASE_CAMPAIGN.
static_assert(db::enum_width<MarketingDraftType>() == 21);
static_assert(db::enum_width<DraftStatus>() == 8);
static_assert(db::enum_width<CampaignType>() == 12);
static_assert(db::enum_width<CampaignStatus>() == 9);
static_assert(db::enum_width<ContentAssetType>() == 11);
static_assert(db::enum_width<ContentAssetStatus>() == 8);
// DISTRIBUTOR_SUBMISSION: 11 + 1 + 10 = 22, two more than ARRANGEMENT_COMPLETE and
// POST_RELEASE_CONTENT at 20.
static_assert(db::enum_width<DeadlineType>() == 22);
static_assert(db::enum_width<DeadlineStatus>() == 9);
static_assert(db::enum_width<DeliveryPresetType>() == 11);
// PENDING_APPROVAL: 7 + 1 + 8 = 16. FileOperationStatus gets the same width from the same name.
static_assert(db::enum_width<DeliveryPackageStatus>() == 16);
static_assert(db::enum_width<AnalyticsSourceType>() == 11);
static_assert(db::enum_width<RawOrCalculated>() == 10);
// PLAYLIST_ADDITIONS, 18 characters, is one longer than ADVERTISING_SPEND and LICENSING_REVENUE.
static_assert(db::enum_width<AnalyticsMetricType>() == 18);
// NEW_PROJECT_VERSION: 3 + 1 + 7 + 1 + 7 = 19, one more than POSSIBLE_DUPLICATE.
static_assert(db::enum_width<FindingType>() == 19);
static_assert(db::enum_width<FindingStatus>() == 8);
static_assert(db::enum_width<FileOperationType>() == 7);
static_assert(db::enum_width<FileOperationStatus>() == 16);
static_assert(db::enum_width<ScannerRunStatus>() == 9);
static_assert(db::enum_width<ScannerTrigger>() == 9);
static_assert(db::enum_width<BackupType>() == 11);
static_assert(db::enum_width<DeviceStatus>() == 7);
// SCANNER sets 7; MANUAL has 6.
static_assert(db::enum_width<AssetRegisteredVia>() == 7);

}  // namespace corvalane::models
