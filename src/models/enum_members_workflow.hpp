/*
 * Continues the db::EnumTraits specializations for the content, calendar, delivery, analytics,
 * scanner, file-operation, backup and device enumerations. Each has the same shape as in
 * models/enum_members_catalog.hpp: a type_name spelled as the C++ enum name, and a fixed-size
 * array of {stored name, value text} entries in enumerator order. Every value here is simply the
 * lower-cased stored name. Splitting the members over two headers makes no difference to any
 * single type, since each specialization stands alone.
 */
#pragma once
// Stored names and values of the marketing, calendar, delivery, analytics, scanner and system
// enumerations. Included by models/enums.hpp only.
#include <array>
#include <string_view>

#include "db/enum.hpp"

namespace corvalane::db {

// Opens the workflow set. The traits of ContentAssetType, its partner, are at the end of the
// catalog header.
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
// REMIX and CLIENT_DELIVERY repeat names that ReleaseType also has. Each type keeps its own
// entries, so changing one does not change the other.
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
// Four statuses, kept in the order UPCOMING, OVERDUE, DONE, CANCELLED, which is the choice-list
// order.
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
// DeliveryPreset::preset_type is value-initialized with {}, so a preset that never sets it holds
// enumerator zero, CLIENT, the first entry here.
template <>
struct EnumTraits<models::DeliveryPresetType> {
    static constexpr std::string_view type_name = "DeliveryPresetType";
    static constexpr std::array<EnumMember, 3> members{{
        {"CLIENT", "client"},
        {"SYNC", "sync"},
        {"DISTRIBUTOR", "distributor"},
    }};
};
// DeliveryPackage starts at DRAFT, the first entry. FileOperationStatus also has PENDING_APPROVAL,
// APPROVED and FAILED, as separate members.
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
// Two members, and CALCULATED sets the declared width of 10.
template <>
struct EnumTraits<models::RawOrCalculated> {
    static constexpr std::string_view type_name = "RawOrCalculated";
    static constexpr std::array<EnumMember, 2> members{{
        {"RAW", "raw"},
        {"CALCULATED", "calculated"},
    }};
};
// Seventeen members, the longest list in either header, so the array length must read 17.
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
// Twelve finding kinds in one list. EXACT_DUPLICATE and POSSIBLE_DUPLICATE are distinct members
// with distinct values.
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
// Shares APPROVED and REJECTED with ApprovalStatus, but as a distinct type. NEW is its first
// member.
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
// Values are the plain verbs, for example "delete" for DELETE.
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
// Shares FAILED and CANCELLED with FileOperationStatus, again as separate entries.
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
// MANUAL and SCHEDULED also appear in BackupType, and SCHEDULED also in ProjectState and
// ReleaseStatus. Each type keeps its own entries.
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
// Its PENDING is separate from ApprovalStatus::PENDING and ProRegistrationStatus::PENDING.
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
// Last specialization; MANUAL and SCANNER are its only two members.
template <>
struct EnumTraits<models::AssetRegisteredVia> {
    static constexpr std::string_view type_name = "AssetRegisteredVia";
    static constexpr std::array<EnumMember, 2> members{{
        {"MANUAL", "manual"},
        {"SCANNER", "scanner"},
    }};
};

}  // namespace corvalane::db
