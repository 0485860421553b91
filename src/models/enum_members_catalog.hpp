/*
 * Specializes db::EnumTraits for the catalog, asset, rights, release, checklist and marketing
 * enumerations, pairing each enumerator with its stored name and its value text. Each
 * specialization gives the type's name and a fixed-size array of {name, value} entries, listed in
 * the same order as the enumerators of the matching enum class in models/enums.hpp. The header
 * needs those enum types to be declared already, which is why models/enums.hpp includes it only
 * after all of its enum definitions.
 */
#pragma once
// Stored names and values of the catalog, asset, rights, release and checklist enumerations.
// Included by models/enums.hpp only.
#include <array>
#include <string_view>

#include "db/enum.hpp"

namespace corvalane::db {

// The only enumeration whose values equal its stored names, upper case on both sides. The first
// entry, IDEA, is also the default of Project::state.
template <>
struct EnumTraits<models::ProjectState> {
    static constexpr std::string_view type_name = "ProjectState";
    // The array length must match the listed entries, because a length smaller than the list does
    // not compile. Adding a state means raising 12, and also the width check in models/enums.hpp
    // if the new name is longer than RELEASE_READY.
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
// Project::approval_status stores these same lower-case texts as a plain string, defaulting to
// "pending", so that field does not go through these entries.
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
    // NO_DRUMS and NO_VOCALS are the only entries whose value is more than the lower-cased name,
    // so those values cannot be derived from the names. Value texts such as "no_drums_version" are
    // what DeliveryPreset::required_asset_types holds.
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
// INSTRUMENTAL and SYNC_PITCH also appear in other enumerations. Each EnumTraits specialization is
// its own table, so a name repeated across types does not clash.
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
// Project::explicit_status starts at NOT_SET, the first entry.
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
// Project starts both its sample and its one-stop clearance status at NOT_APPLICABLE, which is the
// last entry here, not the first.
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
// Project::pro_registration_status starts at NOT_REGISTERED. PENDING here is a separate member
// from ApprovalStatus::PENDING, although it has the same name and value.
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
// Severity and ChecklistStatus below share the names BLOCKING and WARNING, but they are separate
// types with separate entries.
template <>
struct EnumTraits<models::ChecklistSeverity> {
    static constexpr std::string_view type_name = "ChecklistSeverity";
    static constexpr std::array<EnumMember, 3> members{{
        {"BLOCKING", "blocking"},
        {"RECOMMENDED", "recommended"},
        {"WARNING", "warning"},
    }};
};
// Five statuses. The order of this list, with WAIVED and BLOCKING after the pass/fail pair, is the
// choice-list order.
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
// Sixteen entries, the longest list in this header. The last three match the CampaignType members
// in wording, but not in name.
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
// Names are shorter than the matching MarketingDraftType members: FOUR_WEEK here,
// FOUR_WEEK_CAMPAIGN there.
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
// Pairs with ContentAssetStatus, whose traits open models/enum_members_workflow.hpp.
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

}  // namespace corvalane::db
