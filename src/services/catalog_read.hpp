#pragma once
// Read models of the catalog: everything known about one project, loaded in a few queries for the
// project page, the dashboard and the assistant tools, and the artists with their project counts.
// Reads only; the rows are returned as stored, and formatting is left to the caller.
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/settings.hpp"
#include "db/session.hpp"
#include "models/assets.hpp"
#include "models/catalog.hpp"
#include "models/rights.hpp"
#include "services/media.hpp"
#include "services/rights.hpp"

namespace corvalane::services::catalog {

// An asset slot with its versions, highest version number first.
struct AssetSlot {
    models::Asset asset;
    std::vector<models::AssetVersion> versions;
};

struct ProjectDetail {
    models::Project project;
    std::optional<models::Artist> artist;                      // the project's artist, when it has one
    std::vector<models::Artist> artists;                       // every artist, by name (the choice of artist)
    std::vector<models::Tag> tags;                             // by the tags' creation time, then name
    std::vector<models::Track> tracks;                         // by track number, unnumbered last, then storage order
    std::vector<models::Contributor> contributors;             // storage order
    std::vector<models::RightsShare> rights_shares;            // storage order
    std::vector<models::Clearance> clearances;                 // storage order
    std::vector<rights::RightsShareValidation> validations;    // validate_rights_shares
    std::vector<AssetSlot> assets;                             // storage order
    std::unordered_map<Uuid, models::AudioAnalysis> analyses;  // by asset version id
    media::ProjectMedia media;                                 // what the page plays and shows (project_media)

    // Lookups among the loaded rows; null when absent.
    const models::Contributor* find_contributor(const Uuid& id) const;
    const models::Asset* find_asset(const Uuid& id) const;
    const models::AudioAnalysis* find_analysis(const Uuid& version_id) const;
};

// The rows above for the project, read once per change of the database and shared until then:
// everything but `media`, which stays empty, as the files may change without the rows.
std::shared_ptr<const ProjectDetail> project_rows(db::Session& session, const models::Project& project);

// Everything above for the project; `settings` decide which files may be previewed (media).
ProjectDetail load_project_detail(db::Session& session, const models::Project& project,
                                  const config::Settings& settings);

struct ArtistWithProjectCount {
    models::Artist artist;
    int64_t project_count = 0;  // projects whose artist it is
};

// Every artist by name, each with the number of its projects.
std::vector<ArtistWithProjectCount> list_artists_with_project_counts(db::Session& session);

}  // namespace corvalane::services::catalog
