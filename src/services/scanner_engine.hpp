#pragma once
// The scan engine: walks the active scanner roots, hashes what it may read, and turns what it
// sees into findings against the registered asset versions. It only reads: files are opened to
// hash their contents and for nothing else, and every run is a dry run.
//
// A scan has a slow part and a short part. scan_roots walks and hashes with no database at all,
// comparing against a copy of the registered versions read beforehand (load_registered_files, in
// a read transaction); record_scan then stores the run and its findings. Callers that must not
// hold the write lock while a large library is read run the two parts in separate transactions;
// run_scan does all of it in the caller's unit of work.
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/session.hpp"
#include "models/enums.hpp"
#include "models/scanner.hpp"
#include "scanners/hash_cache.hpp"

namespace corvalane::services::scanner {

inline constexpr const char* INVALID_ROOT_DETAIL = "Configured scanner root does not exist or is not a directory.";
inline constexpr const char* OUTSIDE_ROOT_DETAIL = "File resolved outside all approved scanner roots.";

// What a scan compares files against: every registered asset version of every project.
struct RegisteredVersion {
    Uuid id;
    std::string full_path;
    std::optional<std::string> content_hash;
    std::string original_filename;
    std::optional<int64_t> size_bytes;
    bool is_current = false;
};

struct RegisteredFiles {
    std::vector<RegisteredVersion> versions;  // in the order the database returns them
    std::unordered_map<std::string, std::size_t> first_by_path;
    std::unordered_set<std::string> hashes;
    std::set<std::pair<std::string, int64_t>> names_and_sizes;
};

// Reads the registered versions through the session (a read transaction is enough).
RegisteredFiles load_registered_files(db::Session& session);

// How far a running scan has come; read by other threads while the scan writes it.
struct ScanProgress {
    enum Phase : int { IDLE = 0, WALKING = 1, HASHING = 2, RECORDING = 3 };
    std::atomic<int> phase{IDLE};
    std::atomic<int64_t> files_found{0};    // file entries met by the walk
    std::atomic<int64_t> files_to_read{0};  // of those, the ones whose contents are read
    std::atomic<int64_t> files_read{0};
    std::atomic<int64_t> bytes_to_read{0};
    std::atomic<int64_t> bytes_read{0};
    void reset();
};

struct ScanOptions {
    std::vector<std::string> allowed_extensions;  // with their dots
    int64_t max_file_size_mb = 4096;
    models::ScannerTrigger triggered_by = models::ScannerTrigger::MANUAL;
    // Hashes of files read before; consulted, and given the hashes of this scan. Optional.
    scanners::HashCache* cache = nullptr;
    ScanProgress* progress = nullptr;
    // Threads that read files; 0 for one per processor core (at most four).
    unsigned hash_threads = 0;
    // A file whose modification or change time lies less than this before the scan began may
    // still be changing within the resolution of the file system's clock: its hash is used but not
    // kept in the cache.
    int64_t cache_settle_ns = 2'000'000'000;
};

// A run and its findings, not stored yet.
struct ScanResult {
    models::ScannerRun run;
    std::vector<models::ScannerFinding> findings;
};

// The slow part: walks the active roots in the given order and classifies every file entry.
// `result` holds the run as far as it got (its started_at, roots and files counted so far) when
// an error that is not turned into a finding ends the scan; that error is passed on.
void scan_roots(const std::vector<models::ScannerRoot>& roots, const RegisteredFiles& registered,
                const ScanOptions& options, ScanResult& result);

// The short part: stores the run, completed, with its findings. When storing fails, nothing of
// it stays and the error is passed on.
models::ScannerRun record_scan(db::Session& session, ScanResult& result);

// Stores the run as failed with the error's text and no findings.
models::ScannerRun record_failed_run(db::Session& session, models::ScannerRun run, const std::string& error);

// The whole scan in the caller's unit of work, which it never commits: the registered versions
// are read through the session, the run is stored completed with its findings. An error that is
// not turned into a finding stores the run as failed (when the session still can) and is passed
// on. The size limit defaults to the setting.
models::ScannerRun run_scan(db::Session& session, const std::vector<models::ScannerRoot>& roots,
                            const std::vector<std::string>& allowed_extensions,
                            models::ScannerTrigger triggered_by = models::ScannerTrigger::MANUAL,
                            std::optional<int64_t> max_file_size_mb = std::nullopt);

// The extension of the file name as written, with its dot ("" when there is none; leading dots
// of a hidden file's name do not start one).
std::string written_extension(const std::string& name);

}  // namespace corvalane::services::scanner
