#pragma once
// Artists, projects with their tracks and checkpoints, and tags.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "artists".
struct Artist : db::RowBase {
    std::string name;
    std::optional<std::string> alias;
    std::optional<std::string> bio;
    std::optional<std::string> contact_email;
    std::optional<std::string> notes;
};

// Table "projects".
struct Project : db::RowBase {
    std::string internal_code;
    std::string working_title;
    std::optional<std::string> final_title;
    std::optional<Uuid> artist_id;
    std::optional<std::string> producer_name;
    db::StringList featured_artists;  // list of names
    db::StringList alternate_titles;  // list of titles
    std::optional<std::string> description;
    std::optional<Decimal> bpm;  // decimal(6,2)
    std::optional<std::string> musical_key;
    std::string time_signature = "4/4";
    std::optional<std::string> genre;
    std::optional<std::string> subgenre;
    std::optional<std::string> mood;
    std::optional<int64_t> energy;
    std::optional<std::string> language;
    db::StringList instruments;  // list of instrument names
    std::optional<std::string> vocal_style;
    db::StringList similar_artists;  // list of names
    std::optional<std::string> notes;
    ProjectState state = ProjectState::IDEA;         // workflow state
    std::optional<std::string> fl_project_path;      // path of the project's FL Studio project file
    std::optional<std::string> fl_project_zip_path;  // path of its zipped project
    // the project's own folder; also an allowed root of the media preview
    std::optional<std::string> project_root_path;
    // pointer to an "asset_versions" row; not a foreign key, so the media preview verifies that it
    // belongs to the project before using it
    std::optional<Uuid> current_mix_asset_version_id;
    std::optional<Uuid> current_master_asset_version_id;  // pointer, same rule
    std::string approval_status = "pending";              // plain text, not an enumeration
    std::optional<std::string> revision_notes;
    bool split_confirmed = false;  // the rights split has been confirmed
    ClearanceStatus sample_clearance_status = ClearanceStatus::NOT_APPLICABLE;
    ClearanceStatus one_stop_clearance_status = ClearanceStatus::NOT_APPLICABLE;
    ProRegistrationStatus pro_registration_status = ProRegistrationStatus::NOT_REGISTERED;
    std::optional<std::string> master_owner;
    std::optional<std::string> composition_owner;
    std::optional<ReleaseType> release_type;
    std::optional<Date> release_date;
    std::optional<std::string> distributor;
    std::optional<std::string> isrc;
    std::optional<std::string> upc;
    ExplicitStatus explicit_status = ExplicitStatus::NOT_SET;
    // pointer to the cover image's "asset_versions" row, not a foreign key
    std::optional<Uuid> artwork_asset_version_id;
    std::optional<std::string> release_description;
    std::string release_readiness_status = "not_started";  // plain text
};

// Table "tracks".
struct Track : db::RowBase {
    Uuid project_id;
    std::string title;
    std::optional<int64_t> track_number;
    std::optional<Decimal> duration_seconds;  // decimal(8,2)
    std::optional<std::string> isrc;
    std::optional<std::string> notes;
};

// Table "project_versions".
struct ProjectVersion : db::RowBase {
    Uuid project_id;
    int64_t version_number = 0;
    std::optional<std::string> version_label;
    std::optional<std::string> description;
    std::optional<Uuid> fl_project_asset_version_id;  // pointer to an "asset_versions" row, not a foreign key
    bool created_by_scan = false;
    Timestamp occurred_at;
};

// Table "tags".
struct Tag : db::RowBase {
    std::string name;
    std::optional<std::string> category;
};

// Table "project_tags".
struct ProjectTag : db::RowBase {
    Uuid project_id;
    Uuid tag_id;
};

}  // namespace corvalane::models

namespace corvalane::db {
template <>
const Table<models::Artist>& table_of<models::Artist>();
template <>
const Table<models::Project>& table_of<models::Project>();
template <>
const Table<models::Track>& table_of<models::Track>();
template <>
const Table<models::ProjectVersion>& table_of<models::ProjectVersion>();
template <>
const Table<models::Tag>& table_of<models::Tag>();
template <>
const Table<models::ProjectTag>& table_of<models::ProjectTag>();
}  // namespace corvalane::db
