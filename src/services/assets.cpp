/*
 * Registers files as numbered versions of a project's asset slots. examine_asset_file reads the
 * file without touching the database: hash, size, modification time and audio metadata.
 * record_asset_version then finds or creates the slot through get_or_create_asset and numbers the
 * new version one past the slot's highest. It stores the fields parsed from the filename and, for
 * types other than "other", an analysis row. set_current_version clears the slot's other current
 * flags and approves the chosen version, and approve_finding_as_asset registers a scanner
 * finding's file and resolves the finding; each write path ends with an audit event.
 */
#include "services/assets.hpp"

#include <vector>

#include "audio/metadata.hpp"
#include "audio/user_file.hpp"
#include "core/errors.hpp"
#include "db/orm.hpp"
#include "scanners/filename_parser.hpp"
#include "scanners/hashing.hpp"
#include "services/audit.hpp"

namespace corvalane::services::assets {

using models::ApprovalStatus;
using models::Asset;
using models::AssetType;
using models::AssetVersion;
using models::AudioAnalysis;
using models::MetadataConfidence;

namespace {

using audit::about;

#ifdef _WIN32
// On Windows both slash kinds count as separators, and rebuilt paths join parts with a backslash.
constexpr char SEP = '\\';
bool is_sep(char c) { return c == '/' || c == '\\'; }
#else
// Elsewhere only '/' separates, so a backslash stays part of a name.
constexpr char SEP = '/';
bool is_sep(char c) { return c == '/'; }
#endif

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns the text after the last separator, so "/a/b.wav" gives "b.wav" and a path with no
// separator is its own name. "." is normalize_path's form of an empty path and gives an empty
// name.
std::string last_component(const std::string& normal) {
    if (normal == ".") return "";
    size_t pos = normal.find_last_of(SEP);
    return pos == std::string::npos ? normal : normal.substr(pos + 1);
}

// MAX over no rows still yields one row holding NULL, so a slot's first version is 1; when the
// highest existing number is 3, the next is 4.
int64_t next_version_number(db::Session& session, const Uuid& asset_id) {
    auto st = session.prepare("SELECT MAX(version_number) FROM asset_versions WHERE asset_id = ?");
    db::bind_all(st.raw(), asset_id);
    st.step();
    auto col = st.column(0);
    return col.isNull() ? 1 : col.getInt64() + 1;
}

}  // namespace

// A letter is capitalised only when the previous character was not a letter, and later letters of
// a word are lowered: "STEM_a" gives "Stem A". Digits and blanks also start a new word.
std::string default_label(AssetType asset_type) {
    std::string label = db::value_str(asset_type);
    bool after_letter = false;
    for (char& c : label) {
        // The underscore is replaced before the letter test, so it ends the current word like any
        // other non-letter.
        if (c == '_') c = ' ';
        if (is_letter(c)) {
            if (after_letter) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            } else if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
            after_letter = true;
        } else {
            after_letter = false;
        }
    }
    return label;
}

std::string normalize_path(const std::string& path) {
    std::string prefix;
#ifndef _WIN32
    // Exactly two leading separators keep their own meaning in POSIX; more collapse to one.
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/' && (path.size() == 2 || path[2] != '/'))
        prefix = "//";
    else if (!path.empty() && path[0] == '/')
        prefix = "/";
#else
    // On Windows any leading separator becomes one backslash prefix. A drive like "C:" is kept as
    // an ordinary part.
    if (!path.empty() && is_sep(path[0])) prefix = "\\";
#endif
    std::vector<std::string> parts;
    std::string part;
    // Empty parts (from doubled or trailing separators) and "." parts are dropped. ".." is kept,
    // so nothing is resolved.
    auto flush = [&] {
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    };
    for (char c : path) {
        if (is_sep(c))
            flush();
        else
            part += c;
    }
    flush();
    // Traces: "a//./b/" gives parts "a" and "b" and so "a/b"; "/" has a prefix and no parts,
    // giving "/". Only an empty or all-"." relative path ends empty and becomes ".".
    std::string out = prefix;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += SEP;
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

Asset get_or_create_asset(db::Session& session, const Uuid& project_id, AssetType asset_type,
                          const std::optional<std::string>& label, const std::optional<Uuid>& track_id) {
    // Without track_id the query has no track condition, so a slot bound to some track can match
    // too. ORDER BY rowid makes the oldest matching slot win when there are several.
    std::optional<Asset> found =
        track_id
            ? db::select_one<Asset>(session, "WHERE project_id = ? AND asset_type = ? AND track_id = ? ORDER BY rowid",
                                    project_id, asset_type, *track_id)
            : db::select_one<Asset>(session, "WHERE project_id = ? AND asset_type = ? ORDER BY rowid", project_id,
                                    asset_type);
    if (found) return *found;
    Asset asset;
    asset.project_id = project_id;
    asset.track_id = track_id;
    asset.asset_type = asset_type;
    // A given label is kept even when empty; only an absent one falls back to the default.
    asset.label = label ? *label : default_label(asset_type);
    db::insert(session, asset);
    return asset;
}

ExaminedFile examine_asset_file(const std::string& file_path, AssetType asset_type) {
    ExaminedFile examined;
    examined.path = normalize_path(file_path);
    std::optional<audio::UserFile> file;
    try {
        // A missing path returns the ExaminedFile with only its path set; every other open failure
        // is rethrown.
        file = audio::open_user_file(examined.path);
    } catch (const audio::FileOpenError& e) {
        if (e.names_no_file()) return examined;
        throw;
    }
    // Size, time and hash all come from the one opened descriptor, so they describe the same file.
    const struct stat& st = file->status;
    examined.content_hash = scanners::hash_file(*file);
    examined.size_bytes = static_cast<int64_t>(st.st_size);
    // Modification time is stored in microseconds, with nanoseconds rounded half up: 1,500 ns
    // gives (1500 + 500) / 1000 = 2 µs.
    examined.modified_at = Timestamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 +
                                     (static_cast<int64_t>(st.st_mtim.tv_nsec) + 500) / 1000};
    if (asset_type != AssetType::OTHER) {
        audio::ExtractedAudioMetadata meta = audio::extract_metadata(*file);
        // Metadata is kept only for audio or when extraction warned, so images and documents get
        // none.
        if (meta.is_audio || !meta.warnings.empty()) examined.metadata = std::move(meta);
    }
    return examined;
}

AssetVersion record_asset_version(db::Session& session, const models::Project& project, AssetType asset_type,
                                  const ExaminedFile& file, const RegisterOptions& options) {
    const std::string& path = file.path;
    const std::string filename = last_component(path);
    const scanners::ParsedFilename parsed = scanners::parse_filename(filename);
    // The type is checked again here, so an ExaminedFile made for another type brings no analysis
    // row into an "other" slot.
    const audio::ExtractedAudioMetadata* meta =
        asset_type != AssetType::OTHER && file.metadata ? &*file.metadata : nullptr;

    // No label is passed, so a newly created slot gets the default label.
    Asset asset = get_or_create_asset(session, project.id, asset_type, std::nullopt, options.track_id);

    AssetVersion version;
    version.asset_id = asset.id;
    version.version_number = next_version_number(session, asset.id);
    version.original_filename = filename;
    version.full_path = path;
    version.content_hash = file.content_hash;
    version.size_bytes = file.size_bytes;
    version.modified_at = file.modified_at;
    version.parsed_artist = parsed.artist;
    version.parsed_track = parsed.track;
    version.parsed_mix_or_master = parsed.mix_or_master;
    version.parsed_version_label = parsed.version_label;
    version.parsed_date = parsed.parsed_date;
    if (parsed.bpm) version.parsed_bpm = Decimal::from_double(*parsed.bpm, 2);
    version.parsed_key = parsed.musical_key;
    version.parsed_metadata = scanners::as_metadata_dict(parsed);
    version.approval_status = options.approval_status;
    version.registered_via = options.registered_via;
    // Versions are inserted not current; only set_current_version sets the flag. Its event is
    // therefore written before "asset.version_registered".
    version.is_current = false;
    db::insert(session, version);

    if (meta) {
        AudioAnalysis analysis;
        analysis.asset_version_id = version.id;
        analysis.file_type = meta->file_type;
        if (meta->duration_seconds) analysis.duration_seconds = Decimal::from_double(*meta->duration_seconds, 3);
        analysis.sample_rate = meta->sample_rate;
        if (meta->bit_depth) analysis.bit_depth = *meta->bit_depth;
        if (meta->channels) analysis.channels = *meta->channels;
        analysis.file_size_bytes = meta->file_size_bytes;
        analysis.embedded_title = meta->embedded_title;
        analysis.embedded_artist = meta->embedded_artist;
        analysis.embedded_album = meta->embedded_album;
        analysis.embedded_track_number = meta->embedded_track_number;
        analysis.warnings = meta->warnings;
        if (parsed.bpm && *parsed.bpm != 0.0) analysis.bpm_source = MetadataConfidence::EMBEDDED;
        if (parsed.musical_key && !parsed.musical_key->empty()) analysis.key_source = MetadataConfidence::EMBEDDED;
        analysis.analyzed_at = utcnow();
        db::insert(session, analysis);
    }

    // set_current_version updates this version through the reference, so the returned copy carries
    // is_current and APPROVED.
    if (options.mark_current) set_current_version(session, asset, version, options.user_id);

    audit::log_event(session, "asset.version_registered",
                     "Registered '" + version.original_filename + "' as " + db::value_str(asset_type) + " v" +
                         std::to_string(version.version_number) + " for '" + project.working_title + "'.",
                     about(options.user_id, "AssetVersion", version.id));
    return version;
}

AssetVersion register_asset_version(db::Session& session, const models::Project& project, AssetType asset_type,
                                    const std::string& file_path, const RegisterOptions& options) {
    return record_asset_version(session, project, asset_type, examine_asset_file(file_path, asset_type), options);
}

AssetVersion& set_current_version(db::Session& session, const Asset& asset, AssetVersion& version,
                                  const std::optional<Uuid>& user_id) {
    // The check runs before any write, so a mismatch changes nothing.
    if (version.asset_id != asset.id) throw ValueError("Version does not belong to this asset.");
    // Only rows flagged current are touched, and the version itself is skipped here and saved
    // below. Calling this on the already current version still writes the event.
    for (auto& other : db::select<AssetVersion>(session, "WHERE asset_id = ? AND is_current = 1", asset.id)) {
        if (other.id == version.id) continue;
        other.is_current = false;
        db::update(session, other);
    }
    version.is_current = true;
    // Marking current also approves, replacing a PENDING or other status.
    version.approval_status = ApprovalStatus::APPROVED;
    db::update(session, version);
    audit::log_event(session, "asset.version_marked_current",
                     "'" + version.original_filename + "' marked current for asset '" + asset.label + "'.",
                     about(user_id, "AssetVersion", version.id));
    return version;
}

AssetVersion approve_finding_as_asset(db::Session& session, models::ScannerFinding& finding,
                                      const models::Project& project, AssetType asset_type,
                                      const std::optional<Uuid>& user_id, bool mark_current) {
    // Reads the file in the caller's context, which may hold an open transaction, then delegates.
    return approve_finding_as_asset(session, finding, project, asset_type, examine_asset_file(finding.path, asset_type),
                                    user_id, mark_current);
}

AssetVersion approve_finding_as_asset(db::Session& session, models::ScannerFinding& finding,
                                      const models::Project& project, AssetType asset_type, const ExaminedFile& file,
                                      const std::optional<Uuid>& user_id, bool mark_current) {
    // The options are fixed for findings: scanner source, approved, no track, so the version goes
    // to the untracked lookup of its type's slot.
    AssetVersion version = record_asset_version(session, project, asset_type, file,
                                                {.registered_via = models::AssetRegisteredVia::SCANNER,
                                                 .approval_status = ApprovalStatus::APPROVED,
                                                 .mark_current = mark_current,
                                                 .user_id = user_id,
                                                 .track_id = std::nullopt});
    // The finding is updated only after the version is inserted, so related_asset_version_id names
    // a stored row.
    finding.status = models::FindingStatus::APPROVED;
    finding.resolved_at = utcnow();
    finding.resolved_by = user_id;
    finding.related_asset_version_id = version.id;
    db::update(session, finding);
    audit::log_event(session, "scanner.finding_approved",
                     "Finding for '" + finding.path + "' approved and registered as asset version.",
                     about(user_id, "ScannerFinding", finding.id));
    return version;
}

}  // namespace corvalane::services::assets
