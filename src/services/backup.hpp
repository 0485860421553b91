#pragma once
// Backups of the database file and the way back from one: snapshots through SQLite's online
// backup into the backups folder, their register, verification, a read-only preview of a backup
// file, the restore (snapshot of the live file, then an atomic swap while no unit of work has the
// file open), and the two JSON exports. Audio bytes never enter a backup or an export.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "db/session.hpp"
#include "models/system.hpp"

namespace corvalane::services::backup {

// Files are hashed and copied in chunks of this size, never read whole.
inline constexpr std::size_t CHUNK_SIZE = 1048576;

inline constexpr const char* CONFIRMATION_REQUIRED = "Restore requires explicit confirmation.";
inline constexpr const char* LIVE_FILE_INCOMPATIBLE =
    "Refusing to replace a live file that is not a compatible app database.";

struct RestoreDryRunResult {
    bool ok = false;
    std::string integrity_check;
    std::map<std::string, int64_t> table_counts;  // by table name
    std::vector<std::string> warnings;
};

// A finished snapshot file, before it is recorded.
struct Snapshot {
    std::filesystem::path path;
    int64_t size_bytes = 0;
    std::string checksum_sha256;
};

// Copies the committed state of the live database into a new file "{prefix}_{timestamp}_{random}.db"
// in the backups folder, through a read-only connection of its own; `with_checksum` hashes it
// too. Takes no session and no lock of the application's.
Snapshot snapshot_live_database(const config::Settings& settings, const std::string& prefix, bool with_checksum);

// Records a snapshot as a backup and audits "backup.created"; flushes, never commits.
models::BackupRecord record_backup(db::Session& session, const Snapshot& snapshot,
                                   models::BackupType backup_type = models::BackupType::MANUAL,
                                   const std::optional<Uuid>& user_id = std::nullopt);

// Both: the snapshot first (before the session's first statement, so the copy and the hash never
// hold the write lock), then the record.
models::BackupRecord create_backup(db::Session& session, const config::Settings& settings,
                                   models::BackupType backup_type = models::BackupType::MANUAL,
                                   const std::optional<Uuid>& user_id = std::nullopt);

// Checks the file against its checksum and SQLite's integrity check, stores the outcome and audits
// it. The file work runs before the session's first statement.
bool verify_backup(db::Session& session, models::BackupRecord& record, const std::optional<Uuid>& user_id = std::nullopt);

// Every record, newest first.
std::vector<models::BackupRecord> list_backups(db::Session& session);

// What a restore of the file would bring, reading the file only.
RestoreDryRunResult restore_dry_run(const std::filesystem::path& path);

// Replaces the live database with a copy of the backup after snapshotting the live file ("pre_restore"
// prefix). Waits until no unit of work of this process has the file open and holds new ones back
// until the swap is done; refuses when another process has the file open. Returns the live path.
std::filesystem::path restore_backup(const config::Settings& settings, const std::filesystem::path& path,
                                     bool confirmed);

// Every table's rows, in the registry's order, as JSON values: canonical UUID text, ISO-8601
// times, enumeration values, JSON columns as JSON, decimals as their decimal text.
nlohmann::ordered_json export_metadata_json(db::Session& session);
// The same written as a JSON document (two-space indent, non-ASCII escaped) row by row, so that
// memory stays flat whatever the size of the catalogue.
void write_metadata_json(db::Session& session, std::ostream& out);

// One map per asset version (current or not): where the audio files were.
nlohmann::ordered_json export_audio_manifest(db::Session& session);
void write_audio_manifest(db::Session& session, std::ostream& out);

// CSV text of rows of maps: a header of the first row's keys, CR LF line ends.
std::string rows_to_csv(const nlohmann::ordered_json& rows);

}  // namespace corvalane::services::backup
