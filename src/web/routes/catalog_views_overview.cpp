// The project page's overview: the facts of the project with its tags, the tracks, and the cover
// image and audio the page shows.
#include <string>
#include <vector>

#include "web/routes/catalog_views.hpp"

namespace corvalane::web::catalog_views {

using nlohmann::json;

namespace {

// Returns null when no version is given, so the template can test for a missing file; otherwise an
// object with the version's fields and a preview URL under /asset-versions/{id}/preview.
json media_view(const services::catalog::ProjectDetail& detail, const std::optional<models::AssetVersion>& v) {
    if (!v) return nullptr;
    json view = view_object("id", v->id.str(), "original_filename", v->original_filename, "version_number",
                            v->version_number, "preview_url", "/asset-versions/" + v->id.str() + "/preview");
    const models::Asset* asset = detail.find_asset(v->asset_id);
    // The asset is looked up among the detail's assets; a version whose asset isn't found gets a
    // null label instead of failing.
    view["label"] = asset ? json(asset->label) : json(nullptr);
    std::string meta;
    if (const models::AudioAnalysis* a = detail.find_analysis(v->id)) {
        // The parts keep a fixed order (duration, sample rate, bit depth), and absent fields are
        // skipped.
        std::vector<std::string> parts;
        if (a->duration_seconds) parts.push_back(duration_text(a->duration_seconds->to_double()));
        if (a->sample_rate) parts.push_back(sample_rate_text(*a->sample_rate));
        if (a->bit_depth) parts.push_back(std::to_string(*a->bit_depth) + "-bit");
        // The " · " separator goes only between parts, never in front of the first; an analysis
        // with only a bit depth of 24 gives "24-bit".
        for (const auto& part : parts) meta += (meta.empty() ? "" : " · ") + part;
    }
    // No analysis, or one with none of the three fields, leaves meta empty, and the view then gets
    // null rather than an empty string.
    view["meta"] = meta.empty() ? json(nullptr) : json(meta);
    return view;
}

}  // namespace

// Passes the media already held in the detail; build_overview_view takes the media as its own
// argument, so a caller can pass other media.
void build_overview_section(const services::catalog::ProjectDetail& detail, json& view) {
    build_overview_view(detail, detail.media, view);
}

void build_overview_view(const services::catalog::ProjectDetail& detail, const services::media::ProjectMedia& media,
                         json& view) {
    json tags = json::array();
    for (const auto& t : detail.tags) tags.push_back(t.name);
    view["project_tags"] = std::move(tags);

    json tracks = json::array();
    for (const auto& t : detail.tracks) {
        tracks.push_back(view_object("id", t.id.str(), "title", t.title, "track_number",
                                     t.track_number ? json(std::to_string(*t.track_number)) : json(nullptr), "isrc",
                                     optional_text(t.isrc)));
    }
    // has_tracks is read before the move, because a moved-from json array is left in an
    // unspecified state.
    view["has_tracks"] = !tracks.empty();
    view["tracks"] = std::move(tracks);

    view["media"] = view_object("audio", media_view(detail, media.audio), "artwork", media_view(detail, media.artwork));
}

}  // namespace corvalane::web::catalog_views
