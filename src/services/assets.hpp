#pragma once
// Asset slots of a project and the numbered versions of each slot: one concrete file per
// version, identified by its path and content hash, at most one version current per slot. The
// user's files are only read (hashed, examined), never changed.
#include <optional>
#include <string>

#include "audio/metadata.hpp"
#include "core/time.hpp"
#include "db/session.hpp"
#include "models/assets.hpp"
#include "models/catalog.hpp"
#include "models/enums.hpp"
#include "models/scanner.hpp"

namespace corvalane::services::assets {

// The type's value with "_" as blanks and every word capitalised: "no_drums_version" gives
// "No Drums Version".
std::string default_label(models::AssetType asset_type);

// The path in normal form: doubled separators and "." parts dropped, a trailing separator
// removed; neither made absolute nor resolved through links ("." for an empty path).
std::string normalize_path(const std::string& path);

// The project's slot of that type (and, when given, that track; without a track any slot of the
// type matches), or a new one with the label (default label when none) and the track.
models::Asset get_or_create_asset(db::Session& session, const Uuid& project_id, models::AssetType asset_type,
                                  const std::optional<std::string>& label = std::nullopt,
                                  const std::optional<Uuid>& track_id = std::nullopt);

struct RegisterOptions {
    models::AssetRegisteredVia registered_via = models::AssetRegisteredVia::MANUAL;
    models::ApprovalStatus approval_status = models::ApprovalStatus::PENDING;
    bool mark_current = false;
    std::optional<Uuid> user_id;
    std::optional<Uuid> track_id;
};

// What registration reads from a file, gathered before any database work.
struct ExaminedFile {
    std::string path;  // in normal form (normalize_path)
    // All three absent when nothing readable as a file of its own is at the path.
    std::optional<std::string> content_hash;
    std::optional<int64_t> size_bytes;
    std::optional<Timestamp> modified_at;
    // The technical metadata to attach as the version's analysis; absent for type "other", for a
    // missing file, and for a file that is neither audio nor gave a warning (images, documents).
    std::optional<audio::ExtractedAudioMetadata> metadata;
};

// The slow part of a registration, which needs no database: opens the file once
// (audio::open_user_file: without blocking, without following a link in the last component,
// only a regular file) and reads the content hash, the WAV header and the tags from that one
// descriptor. Callers run it outside any write transaction, so that hashing a large file never
// holds the write lock. Missing files (and links) give an ExaminedFile without file facts;
// something that exists but cannot be read as a file (a folder, a pipe or device, an unreadable
// file) throws OSError. `asset_type` is the type the version will be recorded as.
ExaminedFile examine_asset_file(const std::string& file_path, models::AssetType asset_type);

// The short part: records the examined file as the next version of the project's slot of that
// type, with its analysis row. Writes "asset.version_registered" (after
// "asset.version_marked_current" when marking it current).
models::AssetVersion record_asset_version(db::Session& session, const models::Project& project,
                                          models::AssetType asset_type, const ExaminedFile& file,
                                          const RegisterOptions& options = {});

// Both in one call: examine_asset_file, then record_asset_version. The file is read before
// anything is stored, so a failure leaves nothing behind; a caller whose transaction is already
// open holds it while the file is read, so request handlers call the two parts themselves.
models::AssetVersion register_asset_version(db::Session& session, const models::Project& project,
                                            models::AssetType asset_type, const std::string& file_path,
                                            const RegisterOptions& options = {});

// Makes the version the slot's only current one and approves it; writes
// "asset.version_marked_current" on every call. A version of another slot raises ValueError
// "Version does not belong to this asset." and changes nothing.
models::AssetVersion& set_current_version(db::Session& session, const models::Asset& asset,
                                          models::AssetVersion& version,
                                          const std::optional<Uuid>& user_id = std::nullopt);

// Registers the finding's path (source "scanner", approved, no track), marks the finding
// approved with the new version linked, and writes "scanner.finding_approved".
models::AssetVersion approve_finding_as_asset(db::Session& session, models::ScannerFinding& finding,
                                              const models::Project& project, models::AssetType asset_type,
                                              const std::optional<Uuid>& user_id = std::nullopt,
                                              bool mark_current = true);
// The same with the finding's file examined beforehand (examine_asset_file on its path), so that
// a caller can read the file outside its write transaction.
models::AssetVersion approve_finding_as_asset(db::Session& session, models::ScannerFinding& finding,
                                              const models::Project& project, models::AssetType asset_type,
                                              const ExaminedFile& file,
                                              const std::optional<Uuid>& user_id = std::nullopt,
                                              bool mark_current = true);

}  // namespace corvalane::services::assets
