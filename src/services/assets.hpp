#pragma once
// Asset slots of a project and the numbered versions of each slot: one concrete file per
// version, identified by its path and content hash, at most one version current per slot. The
// user's files are only read (hashed, examined), never changed.
#include <optional>
#include <string>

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

// Registers the file at the path as the next version of the project's slot of that type.
// A path where nothing exists is registered without hash, size, time and analysis. Something
// that exists but cannot be read as a file (a folder, a pipe or device, an unreadable file)
// throws OSError before anything is stored. Writes "asset.version_registered" (after
// "asset.version_marked_current" when marking it current).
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

}  // namespace corvalane::services::assets
