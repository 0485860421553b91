// The project page's assets: the slots, each with its versions (highest number first), what was
// read from each file, and the choice of asset type for registering a file.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "web/routes/catalog_views.hpp"

namespace corvalane::web::catalog_views {

using models::AssetVersion;
using models::AudioAnalysis;
using nlohmann::json;

std::string size_text(int64_t bytes) {
    // Below 1000 the count is exact ("812 bytes", or "-5 bytes" for negatives). From there the
    // value is divided by 1000 per unit.
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* UNITS[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // The unit index is capped at TB, so larger sizes print as thousands of TB instead of indexing
    // past UNITS.
    while (value >= 1000.0 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    char buf[32];
    // Precision falls as the value grows: 4200000 becomes 4.2 and prints "4.20 MB"; 123456 becomes
    // 123.456 and prints "123 kB".
    std::snprintf(buf, sizeof buf, value < 10 ? "%.2f %s" : (value < 100 ? "%.1f %s" : "%.0f %s"), value, UNITS[unit]);
    return buf;
}

namespace {

std::string channels_text(int64_t channels) {
    if (channels == 1) return "Mono";
    if (channels == 2) return "Stereo";
    // Counts other than 1 and 2, zero included, print as a number: 6 gives "6 channels".
    return std::to_string(channels) + " channels";
}

std::string approval_badge(models::ApprovalStatus status) {
    switch (status) {
        case models::ApprovalStatus::APPROVED:
            return "badge-success";
        case models::ApprovalStatus::REJECTED:
            return "badge-danger";
        // Any other approval status gets the neutral badge.
        default:
            return "badge-neutral";
    }
}

// "Label: value" items joined by " · ", or null when there are none.
json facts_text(const std::vector<std::string>& facts) {
    if (facts.empty()) return nullptr;
    std::string out;
    // With no facts the key is null instead of "", so templates can leave the line out.
    for (const auto& fact : facts) out += (out.empty() ? "" : " · ") + fact;
    return out;
}

void add_fact(std::vector<std::string>& facts, const char* label, const std::optional<std::string>& value) {
    // Absent and empty values are both skipped, so no "Label: " appears without a value.
    if (value && !value->empty()) facts.push_back(std::string(label) + ": " + *value);
}

// Kept flat (texts rather than nested lists and maps): the page lists up to hundreds of versions.
json version_view(const AssetVersion& v, const AudioAnalysis* analysis) {
    std::vector<std::string> parsed;
    add_fact(parsed, "Artist", v.parsed_artist);
    add_fact(parsed, "Track", v.parsed_track);
    add_fact(parsed, "Stage", v.parsed_mix_or_master);
    add_fact(parsed, "Version", v.parsed_version_label);
    if (v.parsed_date) parsed.push_back("Date: " + v.parsed_date->to_string());
    if (v.parsed_bpm) parsed.push_back("BPM: " + plain_decimal(*v.parsed_bpm));
    add_fact(parsed, "Key", v.parsed_key);

    // This reads as "Registered <time> by hand", followed by " · size" and " · modified <time>"
    // when those are known.
    std::string meta = "Registered " + local_time_text(v.created_at) +
                       (v.registered_via == models::AssetRegisteredVia::SCANNER ? " by the scanner" : " by hand");
    if (v.size_bytes) meta += " · " + size_text(*v.size_bytes);
    if (v.modified_at) meta += " · modified " + local_time_text(*v.modified_at);

    // "missing" is true exactly when the version has no content hash.
    json view = {
        {"version_number", v.version_number},
        {"original_filename", v.original_filename},
        {"full_path", v.full_path},
        {"is_current", v.is_current},
        {"approval_label", choice_label(db::to_value(v.approval_status))},
        {"approval_badge", approval_badge(v.approval_status)},
        {"meta", std::move(meta)},
        {"missing", !v.content_hash.has_value()},
        {"parsed", facts_text(parsed)},
        {"set_current_url", "/asset-versions/" + v.id.str() + "/set-current"},
        {"loudness_url", "/asset-versions/" + v.id.str() + "/measure-loudness"},
    };
    // Hashes of 12 characters or fewer get neither key. Longer ones are shortened to the first 8
    // and last 4 characters around an ellipsis; substr counts bytes.
    if (v.content_hash && v.content_hash->size() > 12) {
        view["content_hash"] = *v.content_hash;
        view["hash_short"] = v.content_hash->substr(0, 8) + "…" + v.content_hash->substr(v.content_hash->size() - 4);
    }
    if (analysis) {
        const AudioAnalysis& a = *analysis;
        std::vector<std::string> audio;
        if (a.file_type && !a.file_type->empty()) {
            std::string type = *a.file_type;
            // Uppercases with unsigned char conversion, so "wav" shows as "WAV".
            for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            audio.push_back("Format: " + type);
        }
        if (a.duration_seconds) audio.push_back("Duration: " + duration_text(a.duration_seconds->to_double()));
        if (a.sample_rate) audio.push_back("Sample rate: " + sample_rate_text(*a.sample_rate));
        if (a.bit_depth) audio.push_back("Bit depth: " + std::to_string(*a.bit_depth) + "-bit");
        if (a.channels) audio.push_back("Channels: " + channels_text(*a.channels));
        add_fact(audio, "Codec", a.codec_info);
        // The loudness line exists only with an integrated value; the true peak and range are
        // appended only when measured.
        if (a.integrated_loudness_lufs) {
            std::vector<std::string> loudness = {"Integrated " + plain_decimal(*a.integrated_loudness_lufs) + " LUFS"};
            if (a.true_peak_dbfs) loudness.push_back("true peak " + plain_decimal(*a.true_peak_dbfs) + " dBFS");
            if (a.loudness_range_lu) loudness.push_back("range " + plain_decimal(*a.loudness_range_lu) + " LU");
            view["loudness"] = facts_text(loudness);
        }
        // Only versions with an analysis get "measurable": true when the sample rate or duration
        // is known.
        view["measurable"] = a.sample_rate.has_value() || a.duration_seconds.has_value();
        std::vector<std::string> tags;
        add_fact(tags, "Title", a.embedded_title);
        add_fact(tags, "Artist", a.embedded_artist);
        add_fact(tags, "Album", a.embedded_album);
        add_fact(tags, "Track", a.embedded_track_number);
        view["audio"] = facts_text(audio);
        view["embedded"] = facts_text(tags);
        // Warnings are left out entirely when there are none.
        if (!a.warnings.empty()) view["warnings"] = a.warnings;
    }
    return view;
}

}  // namespace

// Writes assets, asset_versions and asset_types into the view. Each slot appears twice: once in
// "assets" as id, label and type, and once in "asset_versions" with counts and version views
// added, in the same order.
void build_assets_section(const services::catalog::ProjectDetail& detail, json& view) {
    // The slots, and per slot (in the same order) its versions; the page iterates the latter.
    json assets = json::array();
    json asset_versions = json::array();
    for (const auto& [a, versions] : detail.assets) {
        std::string type(db::to_value(a.asset_type));
        json slot = {
            {"id", a.id.str()}, {"label", a.label}, {"asset_type", type}, {"asset_type_label", choice_label(type)}};
        // Pushed before the counts and versions are added, so entries in "assets" carry only id,
        // label and type.
        assets.push_back(slot);

        json version_views = json::array();
        const AssetVersion* current = nullptr;
        for (const auto& v : versions) {
            version_views.push_back(version_view(v, detail.find_analysis(v.id)));
            // If more than one version is marked current, the last one in the list is used.
            if (v.is_current) current = &v;
        }
        const size_t count = versions.size();
        // Singular only for exactly one: "1 version", "0 versions", "3 versions".
        slot["version_count_text"] = std::to_string(count) + (count == 1 ? " version" : " versions");
        slot["current_text"] =
            current ? json("v" + std::to_string(current->version_number) + " current") : json(nullptr);
        slot["versions"] = std::move(version_views);
        asset_versions.push_back(std::move(slot));
    }
    view["assets"] = std::move(assets);
    view["asset_versions"] = std::move(asset_versions);
    // The type list has nothing selected, as it is used when registering a new file.
    view["asset_types"] = choices<models::AssetType>();
}

}  // namespace corvalane::web::catalog_views
