/*
 * Snapshots, registers, verifies, previews and restores the SQLite database file. A snapshot
 * copies the live file with SQLite's online backup API into a newly created file in the backups
 * directory and switches it to rollback-journal mode so it stands alone; record_backup then stores
 * and audits it in the caller's session. Verification and the dry run open candidate files through
 * a read-only, immutable, defensive connection and check that the file is plain, that no log is
 * pending beside it, its checksum and its integrity. A restore needs confirmation and a passing
 * dry run, then works inside the engine's exclusive gate: pre-restore snapshot, fold and remove
 * the live log, staged copy renamed over the live path, and WAL mode set again when configured.
 */
#include "services/backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/orm.hpp"
#include "models/registry.hpp"
#include "scanners/hashing.hpp"
#include "services/audit.hpp"

namespace corvalane::services::backup {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// How long a restore waits for the units of work in flight to end.
constexpr auto RESTORE_GATE_WAIT = std::chrono::seconds(30);
// Rename tries in swap_in while the live file refuses with EACCES or EPERM. The sleeps grow as 200
// ms times the attempt and the tenth failure throws before sleeping, so the wait adds up to 200 ×
// (1+…+9) = 9000 ms.
constexpr int SWAP_ATTEMPTS = 10;

// Callers copy errno into a local first, because building the message string could change errno.
std::string errno_text(int err) { return std::strerror(err); }

// Tests stop the process at a named step of a restore (kill -9 at that point).
void crash_point(const char* step) {
    // Only an exact match between the variable and the step name raises SIGKILL. When the variable
    // is unset or holds any other value, the call does nothing.
    const char* at = std::getenv("CORVALANE_TEST_RESTORE_KILL_AT");
    if (at && std::strcmp(at, step) == 0) std::raise(SIGKILL);
}

// The stamp has 16 characters, YYYYMMDDTHHMMSSZ, so the 20-byte buffer always fits the terminator.
// Snapshots taken in the same second still differ because callers append a random hex id.
std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

void create_exclusively(const fs::path& path) {
    // O_EXCL with O_NOFOLLOW fails when anything already exists at the path, a symlink included,
    // so a snapshot never overwrites an existing name. Mode 0600 keeps the file owner-only. The
    // descriptor is closed at once and SQLite reopens the file by name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        throw OSError("Cannot create " + path.string() + ": " + errno_text(err) + ".");
    }
    ::close(fd);
}

// The error_code overload swallows failures. It is used only on cleanup paths, where the exception
// already being thrown is the one that matters.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// An owned sqlite3 handle.
struct Handle {
    sqlite3* db = nullptr;
    // sqlite3_close_v2 releases the handle even when open failed, because sqlite3_open_v2 can set
    // db on failure as well as on success.
    ~Handle() {
        if (db) sqlite3_close_v2(db);
    }
    // A null handle after a failed open means SQLite could not allocate one, which is why that
    // case reads as out of memory.
    std::string error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

void open_or_throw(Handle& h, const std::string& name, int flags) {
    // The message is read from the handle before Handle's destructor closes it.
    if (sqlite3_open_v2(name.c_str(), &h.db, flags, nullptr) != SQLITE_OK)
        throw OSError("Cannot open the database " + name + ": " + h.error() + ".");
}

// "file:" URI of a path, opened read-only without locks, journal or log ("immutable").
std::string immutable_uri(const fs::path& path) {
    // Every byte outside letters, digits, '/', '-', '_', '.' and '~' is percent-encoded, so '?',
    // '#' or '%' in a path cannot be read as URI syntax. Example: a space, 0x20, gives HEX[2] and
    // HEX[0], that is "%20".
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : fs::absolute(path).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri + "?immutable=1";
}

// A read-only, immutable connection to a file that may come from anywhere: its schema is not
// trusted, so views and triggers in it cannot call functions with side effects.
void open_untrusted(Handle& h, const fs::path& path) {
    if (sqlite3_open_v2(immutable_uri(path).c_str(), &h.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error(h.error());
    sqlite3_db_config(h.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(h.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

// First column of the first row, or nullopt when there is no row; throws with the engine's
// message on an error.
std::optional<std::string> first_text(Handle& h, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(h.db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) throw std::runtime_error(h.error());
    // The unique_ptr finalizes the statement on every return and throw. A NULL first column comes
    // back as an empty string, which differs from nullopt for no row at all.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(raw, 0);
        return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(h.error());
    return std::nullopt;
}

std::vector<std::string> column_names(Handle& h, const std::string& table) {
    sqlite3_stmt* raw = nullptr;
    // Column 1 of each table_info row is the column name. A table that does not exist yields no
    // rows, so the result is an empty list rather than an error.
    const std::string sql = "PRAGMA table_info(\"" + table + "\")";
    if (sqlite3_prepare_v2(h.db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) throw std::runtime_error(h.error());
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    std::vector<std::string> names;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)));
    if (rc != SQLITE_DONE) throw std::runtime_error(h.error());
    return names;
}

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a symlink to a regular file is refused. A status
    // error gives a non-regular type and so false.
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

fs::path companion(const fs::path& database, const char* suffix) {
    fs::path p = database;
    p += suffix;
    return p;
}

// A log beside the file that is not empty (or is not a plain file) holds pages the file lacks.
bool has_pending_wal(const fs::path& database) {
    const fs::path wal = companion(database, "-wal");
    std::error_code ec;
    // An unreadable status or a missing log counts as no pending data. A log that is not a regular
    // file counts as pending, and so does a size that cannot be read (ec converts to true).
    const auto st = fs::symlink_status(wal, ec);
    if (ec || st.type() == fs::file_type::not_found) return false;
    if (st.type() != fs::file_type::regular) return true;
    return fs::file_size(wal, ec) > 0 || ec;
}

std::string integrity_first_row(const fs::path& path) {
    Handle h;
    open_untrusted(h, path);
    // "unknown" stands for no result row. Every caller treats anything other than exactly "ok" as
    // a failure.
    return first_text(h, "PRAGMA integrity_check").value_or("unknown");
}

// Copies the file in 1 MiB chunks into `fd` and makes it durable.
void copy_into(const fs::path& source, int out, const fs::path& target) {
    // O_NOFOLLOW refuses a symlinked source. EINTR retries both the read and the write, and short
    // writes loop until the whole chunk has been written.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        const int err = errno;
        throw OSError("Cannot read " + source.string() + ": " + errno_text(err) + ".");
    }
    std::unique_ptr<char[]> buffer(new char[CHUNK_SIZE]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), CHUNK_SIZE);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(in);
            throw OSError("Cannot read " + source.string() + ": " + errno_text(err) + ".");
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.get() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                ::close(in);
                throw OSError("Cannot write " + target.string() + ": " + errno_text(err) + ".");
            }
            done += w;
        }
    }
    ::close(in);
    // The data is forced to disk before swap_in renames the staged file, so the live name never
    // points at a file whose contents are not yet written.
    if (::fsync(out) != 0) {
        const int err = errno;
        throw OSError("Cannot write " + target.string() + ": " + errno_text(err) + ".");
    }
}

// Syncing the directory makes the rename itself durable. A failure to open the directory is
// ignored, because the rename has already taken effect.
void sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Removes the "-wal" and "-shm" beside the database, each checked as an owned path first. Before
// a swap a companion that stays is an error; after it, none is expected and a failure is ignored.
void remove_companions(const config::Settings& settings, const fs::path& live, bool required) {
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path p = companion(live, suffix);
        std::error_code ec;
        if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) continue;
        // Each companion that exists is validated as an owned path before it is touched. With
        // required set, fs::remove throws on failure and the restore stops before the swap.
        settings.validate_owned_path(p);
        if (required)
            fs::remove(p);
        else
            fs::remove(p, ec);
    }
}

// Folds the live file's write-ahead log into it and removes its companions, so that nothing of
// the old file can be read into the one swapped in.
void fold_log_and_remove_companions(const config::Settings& settings, const fs::path& live) {
    // TRUNCATE copies the log's frames into the main file and empties the log. A missing live file
    // skips the checkpoint, but its companions are still removed.
    if (fs::exists(live)) {
        Handle h;
        open_or_throw(h, live.string(), SQLITE_OPEN_READWRITE);
        char* message = nullptr;
        if (sqlite3_exec(h.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : h.error();
            sqlite3_free(message);
            throw OSError("Cannot fold the write-ahead log into " + live.string() + ": " + text + ".");
        }
    }
    remove_companions(settings, live, true);
}

// Replaces the live file with a copy of the backup in one rename; the backup is only read.
void swap_in(const fs::path& backup, const fs::path& live) {
    config::validate_local_write_path(live);
    // The staged file sits beside the live one, so the rename stays within one filesystem. The
    // random hex id and O_EXCL keep a leftover or concurrent staging from being reused.
    fs::path staged = live;
    staged += "." + Uuid::generate().hex() + ".restore-staged";
    auto cleanup = [&] {
        std::error_code ec;
        if (fs::symlink_status(staged, ec).type() != fs::file_type::not_found) {
            config::validate_local_write_path(staged);
            fs::remove(staged, ec);
        }
    };
    try {
        const int out = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            const int err = errno;
            throw OSError("Cannot create " + staged.string() + ": " + errno_text(err) + ".");
        }
        try {
            copy_into(backup, out, staged);
        } catch (...) {
            ::close(out);
            throw;
        }
        ::close(out);
        crash_point("staged");
        // The live path is validated again before each rename. Only EACCES and EPERM are retried;
        // any other errno fails at once.
        for (int attempt = 1;; ++attempt) {
            config::validate_local_write_path(live);
            if (::rename(staged.c_str(), live.c_str()) == 0) break;
            const int err = errno;
            if (err != EACCES && err != EPERM) throw OSError("Cannot replace " + live.string() + ": " + errno_text(err) + ".");
            if (attempt == SWAP_ATTEMPTS)
                throw OSError("Could not replace the live database at '" + live.string() +
                              "' -- it is still open by another program. Close Corvalane completely and run the "
                              "restore again.");
            std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
        }
        sync_directory(live.parent_path());
    } catch (...) {
        cleanup();
        throw;
    }
    // After a successful rename the staged path is gone, so this cleanup finds nothing. On
    // failure, the catch branch's cleanup removes the partial copy.
    cleanup();
}

}  // namespace

// ---- snapshots and the register ------------------------------------------------------------------

Snapshot snapshot_live_database(const config::Settings& settings, const std::string& prefix, bool with_checksum) {
    const fs::path live = settings.database_path();
    // The name is prefix_stamp_hex.db. Both paths are validated as owned before anything is
    // created.
    const fs::path target = settings.backups_dir() / (prefix + "_" + utc_stamp() + "_" + Uuid::generate().hex() + ".db");
    settings.validate_owned_path(live);
    settings.validate_owned_path(target);
    create_exclusively(target);
    try {
        Handle source;
        open_or_throw(source, live.string(), SQLITE_OPEN_READONLY);
        Handle destination;
        open_or_throw(destination, target.string(), SQLITE_OPEN_READWRITE);
        sqlite3_backup* copy = sqlite3_backup_init(destination.db, "main", source.db, "main");
        if (!copy) throw OSError("Cannot back up the database: " + destination.error() + ".");
        // A page count of -1 copies every page in one step. The result is kept before finish,
        // which runs either way and releases the backup object.
        const int rc = sqlite3_backup_step(copy, -1);
        sqlite3_backup_finish(copy);
        if (rc != SQLITE_DONE) throw OSError("Cannot back up the database: " + std::string(sqlite3_errstr(rc)) + ".");
        // The copy carries the live file's write-ahead-log mode in its header; a backup is a
        // standalone file that opens anywhere without a log beside it.
        if (sqlite3_exec(destination.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw OSError("Cannot back up the database: " + destination.error() + ".");
        // The destination closes first, then the source.
        sqlite3_close_v2(destination.db);
        // Clearing the pointer keeps Handle's destructor from closing the destination a second
        // time.
        destination.db = nullptr;
    } catch (...) {
        // Only the file this call created goes.
        remove_quietly(target);
        throw;
    }
    Snapshot snapshot;
    snapshot.path = target;
    // The size is read after the connections are done, so it covers the file as left by the
    // journal-mode change.
    snapshot.size_bytes = static_cast<int64_t>(fs::file_size(target));
    // Pre-restore snapshots pass false and carry no checksum.
    if (with_checksum) snapshot.checksum_sha256 = scanners::hash_file(target.string());
    return snapshot;
}

models::BackupRecord record_backup(db::Session& session, const Snapshot& snapshot, models::BackupType backup_type,
                                   const std::optional<Uuid>& user_id) {
    models::BackupRecord record;
    record.backup_type = backup_type;
    record.file_path = snapshot.path.string();
    record.size_bytes = snapshot.size_bytes;
    record.checksum_sha256 = snapshot.checksum_sha256;
    // Every new record starts unverified. Only verify_backup sets the flag.
    record.verified = false;
    db::insert(session, record);
    audit::log_event(session, "backup.created",
                     "Backup created at '" + snapshot.path.filename().string() + "' (" +
                         std::to_string(snapshot.size_bytes) + " bytes).",
                     audit::about(user_id, "BackupRecord", record.id));
    return record;
}

models::BackupRecord create_backup(db::Session& session, const config::Settings& settings,
                                   models::BackupType backup_type, const std::optional<Uuid>& user_id) {
    // The backups directory is created first so the snapshot has a parent directory. A checksum is
    // always computed so verify_backup has something to compare.
    settings.ensure_directories();
    const Snapshot snapshot = snapshot_live_database(settings, "corvalane", true);
    return record_backup(session, snapshot, backup_type, user_id);
}

bool verify_backup(db::Session& session, models::BackupRecord& record, const std::optional<Uuid>& user_id) {
    const fs::path path = record.file_path;
    // Each check runs only if the previous ones passed: plain file, no pending log, a stored
    // checksum that matches, then integrity "ok". A record without a checksum fails. The result
    // and time are stored and audited either way.
    bool passed = is_plain_file(path) && !has_pending_wal(path);
    if (passed) {
        try {
            passed = record.checksum_sha256 && scanners::hash_file(path.string()) == *record.checksum_sha256;
        } catch (const OSError&) {
            passed = false;  // vanished or unreadable between the checks
        }
    }
    if (passed) {
        try {
            passed = integrity_first_row(path) == "ok";
        } catch (const std::runtime_error&) {
            passed = false;
        }
    }
    record.verified = passed;
    record.verified_at = utcnow();
    db::update(session, record);
    audit::log_event(session, "backup.verified",
                     "Backup '" + path.filename().string() + "' verification: " + (passed ? "passed" : "FAILED") + ".",
                     audit::about(user_id, "BackupRecord", record.id));
    return passed;
}

std::vector<models::BackupRecord> list_backups(db::Session& session) {
    // rowid breaks ties between records with the same created_at, so the order stays stable.
    return db::select<models::BackupRecord>(session, "ORDER BY created_at DESC, rowid DESC");
}

// ---- preview and restore -------------------------------------------------------------------------

RestoreDryRunResult restore_dry_run(const fs::path& path) {
    RestoreDryRunResult result;
    if (!is_plain_file(path)) {
        result.integrity_check = "file not found";
        result.warnings.push_back("'" + path.string() + "' is not an existing database file.");
        return result;
    }
    if (has_pending_wal(path)) {
        result.integrity_check = "backup has pending WAL data";
        result.warnings.push_back("Use a standalone backup without pending write-ahead-log data.");
        return result;
    }
    Handle h;
    try {
        open_untrusted(h, path);
        result.integrity_check = first_text(h, "PRAGMA integrity_check").value_or("unknown");
    } catch (const std::runtime_error& e) {
        result.integrity_check = "not a valid SQLite database";
        result.warnings.push_back("'" + path.string() + "' is not a valid SQLite database: " + e.what());
        return result;
    }
    // Each registered table is counted and its columns are compared with the model's. Any failure
    // on one table drops its count and adds a warning, and the loop moves on to the next table.
    for (const auto* table : models::all_tables()) {
        try {
            const auto count = first_text(h, "SELECT count(*) FROM \"" + table->name + "\"");
            result.table_counts[table->name] = count ? std::stoll(*count) : 0;
            const auto present = column_names(h, table->name);
            std::vector<std::string> missing;
            for (const auto& c : table->columns)
                if (std::find(present.begin(), present.end(), c.name) == present.end()) missing.push_back(c.name);
            if (!missing.empty()) {
                std::sort(missing.begin(), missing.end());
                std::string names;
                for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
                result.warnings.push_back("Table '" + table->name + "' is missing required columns: " + names + ".");
            }
        } catch (const std::exception&) {
            result.table_counts.erase(table->name);
            result.warnings.push_back("Required table '" + table->name + "' is missing or unreadable in the backup.");
        }
    }
    // Example: integrity "ok" but one table missing a column leaves ok false and appends the
    // compatibility hint. An integrity failure with no warnings adds no hint.
    result.ok = result.integrity_check == "ok" && result.warnings.empty();
    if (result.integrity_check == "ok" && !result.warnings.empty())
        result.warnings.push_back("Use a compatible Corvalane backup; older schemas must be upgraded first.");
    return result;
}

fs::path restore_backup(const config::Settings& settings, const fs::path& path, bool confirmed) {
    // Confirmation, directories and the dry run all come before the exclusive gate, so a bad
    // backup is refused without stopping other work.
    if (!confirmed) throw ValueError(CONFIRMATION_REQUIRED);
    settings.ensure_directories();
    const auto preview = restore_dry_run(path);
    if (!preview.ok) {
        std::string detail;
        for (const auto& w : preview.warnings) detail += (detail.empty() ? "" : "; ") + w;
        if (detail.empty()) detail = preview.integrity_check;
        throw ValueError("Refusing to restore: backup validation failed (" + detail + ").");
    }
    const fs::path live = settings.database_path();
    // With the file to itself, the snapshot holds every write acknowledged so far and nothing can
    // be written into the file that is about to be replaced.
    db::get_engine()->run_exclusively(
        [&] {
            if (fs::exists(live)) {
                // The snapshot is taken inside the gate, and if it fails its own dry run the
                // restore stops before the live file changes. A missing live file skips the
                // snapshot.
                const Snapshot before = snapshot_live_database(settings, "pre_restore", false);
                crash_point("snapshot");
                if (!restore_dry_run(before.path).ok) throw ValueError(LIVE_FILE_INCOMPATIBLE);
            }
            fold_log_and_remove_companions(settings, live);
            crash_point("folded");
            swap_in(path, live);
            crash_point("swapped");
            // Companions found after the swap would belong to the old file. This pass tolerates a
            // failed removal.
            remove_companions(settings, live, false);
            // Backups are in rollback-journal mode; switching the restored file to its log mode
            // here, alone, spares the connections waiting at the gate from racing to do it.
            if (settings.db_wal_mode) {
                Handle h;
                open_or_throw(h, live.string(), SQLITE_OPEN_READWRITE);
                sqlite3_exec(h.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            }
        },
        RESTORE_GATE_WAIT);
    // The path returned is the live database path, now holding the restored content.
    return live;
}

}  // namespace corvalane::services::backup
