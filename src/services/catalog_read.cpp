/*
 * Reads the rows behind one project's detail view, and the artists with their project counts.
 * project_rows wraps load_project_rows in session.remembered under a key that holds the project's
 * id, so the rows are read once per change of the database and then shared. load_project_detail
 * copies that shared result, puts the caller's project object back in and adds media, which is
 * never remembered. For the artist list, only the per-artist counts are remembered; the artist
 * rows are read on every call.
 */
#include "services/catalog_read.hpp"

#include <utility>

#include "db/orm.hpp"

namespace corvalane::services::catalog {

using models::Asset;
using models::AssetVersion;
using models::AudioAnalysis;

// A linear scan of the loaded contributors that returns the first with the id. The pointer stays
// valid only while this ProjectDetail lives and its vector is unchanged.
const models::Contributor* ProjectDetail::find_contributor(const Uuid& id) const {
    for (const auto& c : contributors)
        if (c.id == id) return &c;
    return nullptr;
}

// Returns the asset inside its slot, not the slot, so the slot's versions are not reachable
// through this pointer.
const Asset* ProjectDetail::find_asset(const Uuid& id) const {
    for (const auto& slot : assets)
        if (slot.asset.id == id) return &slot.asset;
    return nullptr;
}

const AudioAnalysis* ProjectDetail::find_analysis(const Uuid& version_id) const {
    auto it = analyses.find(version_id);
    return it == analyses.end() ? nullptr : &it->second;
}

namespace {

// Everything but the media, which depends on the files as they are now.
ProjectDetail load_project_rows(db::Session& session, const models::Project& project) {
    ProjectDetail d;
    d.project = project;
    const Uuid& id = project.id;

    d.artists = db::select<models::Artist>(session, "ORDER BY name");
    // The artist is looked up among the artists already loaded, with no extra query. If no row
    // matches the id, `artist` stays empty.
    if (project.artist_id) {
        for (const auto& a : d.artists)
            if (a.id == *project.artist_id) d.artist = a;
    }
    d.tags = db::select<models::Tag>(
        session, "WHERE id IN (SELECT tag_id FROM project_tags WHERE project_id = ?) ORDER BY created_at, name", id);
    d.tracks = db::select<models::Track>(session,
                                         "WHERE project_id = ? ORDER BY track_number IS NULL, track_number, rowid", id);

    d.contributors = db::select<models::Contributor>(session, "WHERE project_id = ? ORDER BY rowid", id);
    d.rights_shares = db::select<models::RightsShare>(session, "WHERE project_id = ? ORDER BY rowid", id);
    d.clearances = db::select<models::Clearance>(session, "WHERE project_id = ? ORDER BY rowid", id);
    // The validation results are remembered together with the rows, so they only change when the
    // database does.
    d.validations = rights::validate_rights_shares(session, id);

    // Slots in storage order, each with its versions, highest number first.
    auto slots = db::select<Asset>(session, "WHERE project_id = ? ORDER BY rowid", id);
    // Maps each asset id to its slot's position in d.assets, so each version can be attached
    // without a search. The positions are taken before any move, in insertion order.
    std::unordered_map<Uuid, size_t> slot_index;
    d.assets.reserve(slots.size());
    for (auto& a : slots) {
        slot_index.emplace(a.id, d.assets.size());
        d.assets.push_back({std::move(a), {}});
    }
    // A single query for every version of the project's slots. Because it is sorted by version
    // number descending, each slot's vector ends up highest number first; ties fall back to newest
    // rowid first.
    for (auto& v : db::select<AssetVersion>(
             session,
             "WHERE asset_id IN (SELECT id FROM assets WHERE project_id = ?) ORDER BY version_number DESC, rowid DESC",
             id)) {
        auto it = slot_index.find(v.asset_id);
        // A version whose asset id has no slot is skipped rather than added.
        if (it != slot_index.end()) d.assets[it->second].versions.push_back(std::move(v));
    }
    for (auto& a :
         db::select<AudioAnalysis>(session,
                                   "WHERE asset_version_id IN (SELECT v.id FROM asset_versions v JOIN assets a"
                                   " ON a.id = v.asset_id WHERE a.project_id = ?)",
                                   id)) {
        // The key is copied out first, so it does not come from the object being moved into the
        // map. emplace keeps an existing entry, so if two analyses share a version id, the first
        // one returned wins.
        Uuid version_id = a.asset_version_id;
        d.analyses.emplace(version_id, std::move(a));
    }
    return d;
}

}  // namespace

// Each project gets its own remembered entry. The lambda reads the caller's project, so the entry
// holds the project as it was when it was first loaded.
std::shared_ptr<const ProjectDetail> project_rows(db::Session& session, const models::Project& project) {
    // Read once per change of the database.
    return session.remembered<ProjectDetail>("catalog.project_detail " + project.id.hex(),
                                             [&](db::Session& s) { return load_project_rows(s, project); });
}

ProjectDetail load_project_detail(db::Session& session, const models::Project& project,
                                  const config::Settings& settings) {
    // A copy of the remembered rows costs a fraction of reading them.
    ProjectDetail d = *project_rows(session, project);
    // The remembered copy may hold an older project object, so the caller's object replaces it.
    d.project = project;
    d.media = media::project_media(session, project, settings);
    return d;
}

std::vector<ArtistWithProjectCount> list_artists_with_project_counts(db::Session& session) {
    // Counting groups every project by artist: done once per change of the database.
    using Counts = std::unordered_map<Uuid, int64_t>;
    // Yields artist id to number of projects. Projects without an artist are excluded by the
    // query, and an artist_id text that Uuid::parse rejects is skipped.
    const auto counts = session.remembered<Counts>("catalog.artist_project_counts", [](db::Session& s) {
        Counts out;
        auto st = s.prepare("SELECT artist_id, COUNT(*) FROM projects WHERE artist_id IS NOT NULL GROUP BY artist_id");
        while (st.step()) {
            if (auto artist_id = Uuid::parse(st.column(0).getString())) out[*artist_id] = st.column(1).getInt64();
        }
        return out;
    });
    std::vector<ArtistWithProjectCount> out;
    for (auto& a : db::select<models::Artist>(session, "ORDER BY name")) {
        auto it = counts->find(a.id);
        // An artist with no projects has no entry in the map and gets 0. The output follows the
        // name order of the select.
        const int64_t n = it == counts->end() ? 0 : it->second;
        out.push_back({std::move(a), n});
    }
    return out;
}

}  // namespace corvalane::services::catalog
