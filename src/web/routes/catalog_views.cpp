#include "web/routes/catalog_views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "core/time.hpp"
#include "db/orm.hpp"
#include "models/assets.hpp"
#include "models/rights.hpp"
#include "services/media.hpp"
#include "services/rights.hpp"
#include "web/deps.hpp"

namespace corvalane::web::catalog_views {

using models::Asset;
using models::AssetVersion;
using models::AudioAnalysis;
using models::Project;
using models::ProjectState;
using nlohmann::json;

namespace {

json opt(const std::optional<std::string>& v) { return v && !v->empty() ? json(*v) : json(nullptr); }

// The text for an input's value attribute: the stored text or nothing.
std::string input_text(const std::optional<std::string>& v) { return v ? *v : std::string(); }

std::string join(const std::vector<std::string>& items, const std::string& sep = ", ") {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += sep;
        out += item;
    }
    return out;
}

std::string local_time_text(const Timestamp& ts) {
    std::string iso = format_local_iso_offset(ts.to_system());
    if (iso.size() < 16) return ts.to_db().substr(0, 16);
    return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

std::string size_text(int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* UNITS[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1000.0 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, value < 10 ? "%.2f %s" : (value < 100 ? "%.1f %s" : "%.0f %s"), value, UNITS[unit]);
    return buf;
}

std::string duration_text(double seconds) {
    if (seconds < 60.0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
        return buf;
    }
    const long total = std::lround(seconds);
    char buf[32];
    if (total >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
    return buf;
}

std::string sample_rate_text(int64_t hz) {
    if (hz % 1000 == 0) return std::to_string(hz / 1000) + " kHz";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f kHz", static_cast<double>(hz) / 1000.0);
    return buf;
}

std::string channels_text(int64_t channels) {
    if (channels == 1) return "Mono";
    if (channels == 2) return "Stereo";
    return std::to_string(channels) + " channels";
}

std::string approval_badge(models::ApprovalStatus status) {
    switch (status) {
        case models::ApprovalStatus::APPROVED:
            return "badge-success";
        case models::ApprovalStatus::REJECTED:
            return "badge-danger";
        default:
            return "badge-neutral";
    }
}

std::string clearance_badge(models::ClearanceStatus status) {
    switch (status) {
        case models::ClearanceStatus::CLEARED:
            return "badge-success";
        case models::ClearanceStatus::DENIED:
            return "badge-danger";
        case models::ClearanceStatus::UNRESOLVED:
            return "badge-warning";
        default:
            return "badge-neutral";
    }
}

std::string preview_url(const AssetVersion& v) { return "/asset-versions/" + v.id.str() + "/preview"; }

// "Label: value" items joined by " · ", or null when there are none.
json facts_text(const std::vector<std::string>& facts) {
    return facts.empty() ? json(nullptr) : json(join(facts, " · "));
}

void add_fact(std::vector<std::string>& facts, const char* label, const std::optional<std::string>& value) {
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

    std::string meta = "Registered " + local_time_text(v.created_at) +
                       (v.registered_via == models::AssetRegisteredVia::SCANNER ? " by the scanner" : " by hand");
    if (v.size_bytes) meta += " · " + size_text(*v.size_bytes);
    if (v.modified_at) meta += " · modified " + local_time_text(*v.modified_at);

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
    };
    if (v.content_hash && v.content_hash->size() > 12) {
        view["content_hash"] = *v.content_hash;
        view["hash_short"] = v.content_hash->substr(0, 8) + "…" + v.content_hash->substr(v.content_hash->size() - 4);
    }
    if (analysis) {
        const AudioAnalysis& a = *analysis;
        std::vector<std::string> audio;
        if (a.file_type && !a.file_type->empty()) {
            std::string type = *a.file_type;
            for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            audio.push_back("Format: " + type);
        }
        if (a.duration_seconds) audio.push_back("Duration: " + duration_text(a.duration_seconds->to_double()));
        if (a.sample_rate) audio.push_back("Sample rate: " + sample_rate_text(*a.sample_rate));
        if (a.bit_depth) audio.push_back("Bit depth: " + std::to_string(*a.bit_depth) + "-bit");
        if (a.channels) audio.push_back("Channels: " + channels_text(*a.channels));
        if (a.integrated_loudness_lufs)
            audio.push_back("Loudness: " + plain_decimal(*a.integrated_loudness_lufs) + " LUFS");
        if (a.true_peak_dbfs) audio.push_back("True peak: " + plain_decimal(*a.true_peak_dbfs) + " dBFS");
        add_fact(audio, "Codec", a.codec_info);
        std::vector<std::string> tags;
        add_fact(tags, "Title", a.embedded_title);
        add_fact(tags, "Artist", a.embedded_artist);
        add_fact(tags, "Album", a.embedded_album);
        add_fact(tags, "Track", a.embedded_track_number);
        view["audio"] = facts_text(audio);
        view["embedded"] = facts_text(tags);
        if (!a.warnings.empty()) view["warnings"] = a.warnings;
    }
    return view;
}

json media_view(const std::optional<AssetVersion>& v, const std::unordered_map<Uuid, const Asset*>& assets,
                const std::unordered_map<Uuid, const AudioAnalysis*>& analyses) {
    if (!v) return nullptr;
    json view = {{"id", v->id.str()},
                 {"original_filename", v->original_filename},
                 {"version_number", v->version_number},
                 {"preview_url", preview_url(*v)}};
    auto asset = assets.find(v->asset_id);
    view["label"] = asset != assets.end() ? json(asset->second->label) : json(nullptr);
    std::vector<std::string> meta;
    auto a = analyses.find(v->id);
    if (a != analyses.end()) {
        if (a->second->duration_seconds) meta.push_back(duration_text(a->second->duration_seconds->to_double()));
        if (a->second->sample_rate) meta.push_back(sample_rate_text(*a->second->sample_rate));
        if (a->second->bit_depth) meta.push_back(std::to_string(*a->second->bit_depth) + "-bit");
    }
    view["meta"] = meta.empty() ? json(nullptr) : json(join(meta, " · "));
    return view;
}

}  // namespace

std::string choice_label(std::string_view value) {
    static const std::map<std::string_view, std::string_view> SPECIAL = {
        {"fl_project", "FL Studio project"},
        {"fl_project_zip", "FL Studio project (zip)"},
        {"one_stop", "One-stop"},
        {"acapella", "A cappella"},
    };
    if (auto it = SPECIAL.find(value); it != SPECIAL.end()) return std::string(it->second);
    std::string out;
    for (char c : value) {
        if (c == '_')
            c = ' ';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::string state_badge(ProjectState state) {
    switch (state) {
        case ProjectState::IDEA:
        case ProjectState::ARCHIVED:
            return "badge-neutral";
        case ProjectState::MIX:
        case ProjectState::MASTER:
            return "badge-accent";
        case ProjectState::RELEASE_READY:
        case ProjectState::SCHEDULED:
        case ProjectState::RELEASED:
            return "badge-success";
        case ProjectState::ON_HOLD:
            return "badge-warning";
        default:
            return "badge-info";
    }
}

std::string plain_decimal(const Decimal& value) { return value.to_plain_string(); }

std::string project_url(const Project& project) { return "/projects/" + project.id.str(); }

json project_summary(const Project& p, const std::string* artist_name) {
    std::string state(db::to_value(p.state));
    return {
        {"id", p.id.str()},
        {"url", project_url(p)},
        {"internal_code", p.internal_code},
        {"working_title", p.working_title},
        {"final_title", opt(p.final_title)},
        {"artist_name", artist_name ? json(*artist_name) : json(nullptr)},
        {"state", state},
        {"state_label", choice_label(state)},
        {"state_badge", state_badge(p.state)},
        {"genre", opt(p.genre)},
        {"bpm_text", p.bpm ? json(plain_decimal(*p.bpm)) : json(nullptr)},
        {"musical_key", opt(p.musical_key)},
        {"updated_text", local_time_text(p.updated_at)},
    };
}

json project_page(Request& req, const models::User& user, const Project& p) {
    auto& session = req.session();
    json data = base_context(req, &user, "projects");

    // Artists for the artist choice, and the project's own artist.
    json artists = json::array();
    const models::Artist* own_artist = nullptr;
    const auto artist_rows = db::select<models::Artist>(session, "ORDER BY name");
    for (const auto& a : artist_rows) {
        const bool mine = p.artist_id && *p.artist_id == a.id;
        if (mine) own_artist = &a;
        artists.push_back({{"id", a.id.str()}, {"name", a.name}, {"selected", mine}});
    }

    json tags = json::array();
    std::vector<std::string> tag_names;
    for (const auto& t : db::select<models::Tag>(
             session, "WHERE id IN (SELECT tag_id FROM project_tags WHERE project_id = ?) ORDER BY created_at, name",
             p.id)) {
        tags.push_back(t.name);
        tag_names.push_back(t.name);
    }

    std::string state(db::to_value(p.state));
    json project = {
        {"id", p.id.str()},
        {"url", project_url(p)},
        {"internal_code", p.internal_code},
        {"working_title", p.working_title},
        {"state", state},
        {"state_label", choice_label(state)},
        {"state_badge", state_badge(p.state)},
        {"artist_id", p.artist_id ? json(p.artist_id->str()) : json(nullptr)},
        {"artist_name", own_artist ? json(own_artist->name) : json(nullptr)},
        {"bpm", p.bpm ? json(p.bpm->to_string()) : json(nullptr)},
        {"bpm_text", p.bpm ? json(plain_decimal(*p.bpm)) : json(nullptr)},
        {"energy", p.energy ? json(std::to_string(*p.energy)) : json(nullptr)},
        {"time_signature", p.time_signature},
        {"split_confirmed", p.split_confirmed},
        {"featured_artists", join(p.featured_artists)},
        {"alternate_titles", join(p.alternate_titles)},
        {"instruments", join(p.instruments)},
        {"similar_artists", join(p.similar_artists)},
        {"tags_text", join(tag_names)},
        {"created_text", local_time_text(p.created_at)},
        {"updated_text", local_time_text(p.updated_at)},
        {"explicit_label", choice_label(db::to_value(p.explicit_status))},
        {"pro_label", choice_label(db::to_value(p.pro_registration_status))},
        {"sample_clearance_label", choice_label(db::to_value(p.sample_clearance_status))},
        {"one_stop_clearance_label", choice_label(db::to_value(p.one_stop_clearance_status))},
        {"release_date", p.release_date ? json(p.release_date->to_string()) : json(nullptr)},
        {"release_type_label", p.release_type ? json(choice_label(db::to_value(*p.release_type))) : json(nullptr)},
    };
    // Optional texts: the value when set (for display) and the raw text (for inputs).
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"final_title", &p.final_title},
        {"producer_name", &p.producer_name},
        {"description", &p.description},
        {"musical_key", &p.musical_key},
        {"genre", &p.genre},
        {"subgenre", &p.subgenre},
        {"mood", &p.mood},
        {"language", &p.language},
        {"vocal_style", &p.vocal_style},
        {"notes", &p.notes},
        {"fl_project_path", &p.fl_project_path},
        {"fl_project_zip_path", &p.fl_project_zip_path},
        {"project_root_path", &p.project_root_path},
        {"revision_notes", &p.revision_notes},
        {"master_owner", &p.master_owner},
        {"composition_owner", &p.composition_owner},
        {"distributor", &p.distributor},
        {"isrc", &p.isrc},
        {"upc", &p.upc},
        {"release_description", &p.release_description},
    };
    for (const auto& [name, value] : texts) {
        project[name] = opt(*value);
        project[std::string(name) + "_input"] = input_text(*value);
    }
    data["project"] = std::move(project);
    data["title"] = p.working_title;
    data["project_tags"] = std::move(tags);
    data["artists"] = std::move(artists);

    // Tracks.
    json tracks = json::array();
    for (const auto& t : db::select<models::Track>(
             session, "WHERE project_id = ? ORDER BY track_number IS NULL, track_number, rowid", p.id)) {
        tracks.push_back({{"id", t.id.str()},
                          {"title", t.title},
                          {"track_number", t.track_number ? json(std::to_string(*t.track_number)) : json(nullptr)},
                          {"isrc", opt(t.isrc)}});
    }
    data["has_tracks"] = !tracks.empty();
    data["tracks"] = std::move(tracks);

    // Rights.
    json contributors = json::array();
    std::unordered_map<Uuid, std::string> contributor_names;
    for (const auto& c : db::select<models::Contributor>(session, "WHERE project_id = ? ORDER BY rowid", p.id)) {
        std::string role(db::to_value(c.role));
        contributor_names.emplace(c.id, c.name);
        contributors.push_back({{"id", c.id.str()},
                                {"name", c.name},
                                {"role", role},
                                {"role_label", choice_label(role)},
                                {"email", opt(c.email)},
                                {"pro_affiliation", opt(c.pro_affiliation)},
                                {"ipi_number", opt(c.ipi_number)},
                                {"approved", c.approved},
                                {"approve_url", project_url(p) + "/contributors/" + c.id.str() + "/approve"}});
    }
    json shares = json::array();
    for (const auto& s : db::select<models::RightsShare>(session, "WHERE project_id = ? ORDER BY rowid", p.id)) {
        std::string type(db::to_value(s.share_type));
        json view = {{"id", s.id.str()},
                     {"holder_name", s.holder_name},
                     {"share_type", type},
                     {"share_type_label", choice_label(type)},
                     {"percentage", s.percentage.to_string()},
                     {"percentage_text", plain_decimal(s.percentage) + "%"},
                     {"confirmed", s.confirmed},
                     {"contributor_name", nullptr},
                     {"update_url", "/rights-shares/" + s.id.str() + "/update"}};
        if (s.contributor_id) {
            auto it = contributor_names.find(*s.contributor_id);
            if (it != contributor_names.end()) view["contributor_name"] = it->second;
        }
        shares.push_back(std::move(view));
    }
    json clearances = json::array();
    for (const auto& c : db::select<models::Clearance>(session, "WHERE project_id = ? ORDER BY rowid", p.id)) {
        std::string type(db::to_value(c.clearance_type));
        std::string status(db::to_value(c.status));
        clearances.push_back({{"id", c.id.str()},
                              {"description", c.description},
                              {"clearance_type", type},
                              {"type_label", choice_label(type)},
                              {"status", status},
                              {"status_label", choice_label(status)},
                              {"status_badge", clearance_badge(c.status)},
                              {"rights_holder_contact", opt(c.rights_holder_contact)},
                              {"resolved_text", c.resolved_at ? json(local_time_text(*c.resolved_at)) : json(nullptr)},
                              {"status_choices", choices<models::ClearanceStatus>(c.status)},
                              {"resolve_url", "/clearances/" + c.id.str() + "/resolve"}});
    }
    json validations = json::array();
    json warnings = json::array();
    for (const auto& v : services::rights::validate_rights_shares(session, p.id)) {
        std::string type(db::to_value(v.share_type));
        json view = {{"share_type", type},
                     {"share_type_label", choice_label(type)},
                     {"total_percentage", v.total_percentage},
                     {"total_text", plain_decimal(Decimal::from_double(v.total_percentage, 3)) + "%"},
                     {"is_exactly_100", v.is_exactly_100},
                     {"all_confirmed", v.all_confirmed},
                     {"settled", v.is_exactly_100 && v.all_confirmed},
                     {"warning", v.warning ? json(*v.warning) : json(nullptr)}};
        if (v.warning) warnings.push_back(*v.warning);
        validations.push_back(std::move(view));
    }
    data["has_contributors"] = !contributors.empty();
    data["has_rights_shares"] = !shares.empty();
    data["has_clearances"] = !clearances.empty();
    data["contributors"] = std::move(contributors);
    data["rights_shares"] = std::move(shares);
    data["clearances"] = std::move(clearances);
    data["validations"] = std::move(validations);
    data["rights_warnings"] = std::move(warnings);

    // Assets: slots in storage order, each with its versions, highest number first.
    const auto asset_rows = db::select<Asset>(session, "WHERE project_id = ? ORDER BY rowid", p.id);
    std::unordered_map<Uuid, const Asset*> asset_by_id;
    for (const auto& a : asset_rows) asset_by_id.emplace(a.id, &a);
    const auto version_rows = db::select<AssetVersion>(
        session,
        "WHERE asset_id IN (SELECT id FROM assets WHERE project_id = ?) ORDER BY version_number DESC, rowid DESC",
        p.id);
    const auto analysis_rows = db::select<AudioAnalysis>(
        session,
        "WHERE asset_version_id IN (SELECT v.id FROM asset_versions v JOIN assets a ON a.id = v.asset_id"
        " WHERE a.project_id = ?)",
        p.id);
    std::unordered_map<Uuid, const AudioAnalysis*> analysis_by_version;
    for (const auto& a : analysis_rows) analysis_by_version.emplace(a.asset_version_id, &a);

    std::unordered_map<Uuid, json> versions_by_asset;
    std::unordered_map<Uuid, int64_t> current_by_asset;
    for (const auto& v : version_rows) {
        auto a = analysis_by_version.find(v.id);
        auto& list = versions_by_asset[v.asset_id];
        if (list.is_null()) list = json::array();
        list.push_back(version_view(v, a == analysis_by_version.end() ? nullptr : a->second));
        if (v.is_current) current_by_asset[v.asset_id] = v.version_number;
    }
    // The slots, and per slot (in the same order) its versions; the page iterates the latter.
    json assets = json::array();
    json asset_versions = json::array();
    for (const auto& a : asset_rows) {
        json versions = std::move(versions_by_asset[a.id]);
        if (versions.is_null()) versions = json::array();
        std::string type(db::to_value(a.asset_type));
        const size_t count = versions.size();
        auto current = current_by_asset.find(a.id);
        json slot = {
            {"id", a.id.str()}, {"label", a.label}, {"asset_type", type}, {"asset_type_label", choice_label(type)}};
        assets.push_back(slot);
        slot["version_count_text"] = std::to_string(count) + (count == 1 ? " version" : " versions");
        slot["current_text"] = current != current_by_asset.end()
                                   ? json("v" + std::to_string(current->second) + " current")
                                   : json(nullptr);
        slot["versions"] = std::move(versions);
        asset_versions.push_back(std::move(slot));
    }
    data["assets"] = std::move(assets);
    data["asset_versions"] = std::move(asset_versions);

    // What the page plays and shows.
    auto media = services::media::project_media(session, p, *req.settings());
    data["media"] = {{"audio", media_view(media.audio, asset_by_id, analysis_by_version)},
                     {"artwork", media_view(media.artwork, asset_by_id, analysis_by_version)}};

    // Choice lists in declared order.
    data["asset_types"] = choices<models::AssetType>();
    data["contributor_roles"] = choices<models::ContributorRole>();
    data["share_types"] = choices<models::RightsShareType>();
    data["clearance_types"] = choices<models::ClearanceType>();
    data["clearance_statuses"] = choices<models::ClearanceStatus>();
    data["explicit_statuses"] = choices<models::ExplicitStatus>(p.explicit_status);
    data["pro_statuses"] = choices<models::ProRegistrationStatus>(p.pro_registration_status);
    data["sample_clearance_choices"] = choices<models::ClearanceStatus>(p.sample_clearance_status);
    data["one_stop_clearance_choices"] = choices<models::ClearanceStatus>(p.one_stop_clearance_status);
    data["states"] = choices<ProjectState>(p.state);
    data["csrf_token"] = get_csrf_token(req);
    return data;
}

}  // namespace corvalane::web::catalog_views
