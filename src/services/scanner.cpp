/*
 * Runs at most one scan at a time per process and records its outcome, and handles roots and
 * findings. trigger_scan takes the process-wide ScanSlot with a non-blocking lock. It reads roots
 * and registered files through a separate reader session, scans with a hash cache loaded from the
 * data directory, saves the cache, and records the run and an audit event through the caller's
 * session. Progress counters live in the slot; scan_status reads them without the lock while a
 * scan runs. A failure in scanning or recording goes through fail, which tries to store a failed
 * run and then throws ScanFailed.
 */
#include "services/scanner.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/logging.hpp"
#include "core/settings.hpp"
#include "db/orm.hpp"
#include "scanners/hash_cache.hpp"
#include "services/audit.hpp"

namespace corvalane::services::scanner {

namespace fs = std::filesystem;
using models::ScannerFinding;
using models::ScannerRoot;
using models::ScannerRun;

namespace {

const logging::Logger& scanner_log() {
    // Created once, on first use.
    static const logging::Logger logger = logging::get_logger("scanner");
    return logger;
}

// The one scan this process runs at a time, and how far it has come.
struct ScanSlot {
    // Held for the whole of trigger_scan.
    std::mutex mutex;
    // Atomic so that scan_status can read it without the mutex.
    std::atomic<bool> running{false};
    ScanProgress progress;
};

ScanSlot& slot() {
    // One slot for the whole process, shared by every caller.
    static ScanSlot instance;
    return instance;
}

fs::path cache_file(const config::Settings& settings) { return settings.data_dir / "cache" / HASH_CACHE_FILENAME; }

// The cache is a help, never a condition: a cache that cannot be written is left as it was.
void save_cache(const config::Settings& settings, const scanners::HashCache& cache) {
    const fs::path file = cache_file(settings);
    try {
        // Both the directory and the file must pass the ownership check. Any exception, these
        // checks included, is only logged.
        settings.validate_owned_path(file.parent_path());
        settings.validate_owned_path(file);
        config::create_private_directory(file.parent_path());
        cache.save(file);
    } catch (const std::exception& e) {
        scanner_log().warning(std::string("The scanner's hash cache was not saved: ") + e.what());
    }
}

// Always throws. ScanFailed carries the stored run, or the run as given when storing failed,
// together with a flag telling whether a failed-run row was written.
[[noreturn]] void fail(db::Session& session, const ScannerRun& run, const std::string& error) {
    bool recorded = false;
    ScannerRun stored = run;
    try {
        stored = record_failed_run(session, run, error);
        recorded = true;
    } catch (const std::exception& e) {
        // A failure to record is only logged; the scan's own error is what gets thrown.
        scanner_log().error(std::string("A failed scan could not be recorded: ") + e.what());
    }
    scanner_log().error("Scan failed: " + error);
    throw ScanFailed(error, stored, recorded);
}

}  // namespace

bool is_new_version_type(models::FindingType type) {
    return std::find(std::begin(NEW_VERSION_FINDING_TYPES), std::end(NEW_VERSION_FINDING_TYPES), type) !=
           std::end(NEW_VERSION_FINDING_TYPES);
}

ScannerRoot add_root(db::Session& session, const std::string& path, const std::optional<std::string>& label) {
    ScannerRoot root;
    root.path = path;
    root.label = label;
    root.is_active = true;
    db::insert(session, root);
    return root;
}

std::vector<ScannerRoot> list_roots(db::Session& session) { return db::select<ScannerRoot>(session, "ORDER BY path"); }

ScannerRoot& deactivate_root(db::Session& session, ScannerRoot& root) {
    root.is_active = false;
    db::update(session, root);
    return root;
}

std::vector<ScannerFinding> list_findings(db::Session& session, const std::optional<Uuid>& run_id,
                                          const std::optional<models::FindingStatus>& status) {
    // Findings of one run share their moment to the microsecond often; the order they were
    // stored in breaks the tie.
    const std::string order = " ORDER BY created_at DESC, rowid DESC";
    // Four query shapes, one for each combination of the optional filters.
    if (run_id && status)
        return db::select<ScannerFinding>(session, "WHERE run_id = ? AND status = ?" + order, *run_id, *status);
    if (run_id) return db::select<ScannerFinding>(session, "WHERE run_id = ?" + order, *run_id);
    if (status) return db::select<ScannerFinding>(session, "WHERE status = ?" + order, *status);
    return db::select<ScannerFinding>(session, order);
}

std::vector<ScannerRun> recent_runs(db::Session& session, int64_t limit) {
    return db::select<ScannerRun>(session, "ORDER BY started_at DESC, rowid DESC LIMIT ?", limit);
}

ScannerFinding& reject_finding(db::Session& session, ScannerFinding& finding, const std::optional<Uuid>& user_id) {
    finding.status = models::FindingStatus::REJECTED;
    finding.resolved_at = utcnow();
    // With no user, resolved_by ends up empty.
    finding.resolved_by = user_id;
    db::update(session, finding);
    audit::log_event(session, "scanner.finding_rejected", "Finding for '" + finding.path + "' rejected.",
                     audit::about(user_id, "ScannerFinding", finding.id));
    return finding;
}

ScannerRun trigger_scan(db::Session& session, const TriggerOptions& options) {
    ScanSlot& s = slot();
    // A concurrent call gets ScanAlreadyRunning at once instead of waiting.
    std::unique_lock lock(s.mutex, std::try_to_lock);
    if (!lock.owns_lock()) throw ScanAlreadyRunning();
    // Counters are reset before running is raised, so a status reader never sees the previous
    // scan's numbers.
    s.progress.reset();
    s.running = true;
    // Declared after the lock, so it runs before the lock is released, on every exit, including
    // exceptions from fail.
    struct Done {
        ScanSlot& s;
        ~Done() {
            s.running = false;
            s.progress.phase = ScanProgress::IDLE;
        }
    } done{s};

    const auto settings = config::get_settings();
    std::vector<ScannerRoot> roots;
    RegisteredFiles registered;
    {
        // Reads through its own session rather than the caller's.
        db::Session reader(db::get_engine(), false);
        roots = list_roots(reader);
        registered = load_registered_files(reader);
    }  // the read transaction ends here

    scanners::HashCache cache = scanners::HashCache::load(cache_file(*settings));
    ScanOptions scan;
    scan.allowed_extensions = settings->scanner_allowed_extensions;
    scan.max_file_size_mb = settings->scanner_max_file_size_mb;
    scan.triggered_by = options.triggered_by;
    // The cache and the progress counters outlive scan_roots, which writes into both through these
    // pointers.
    scan.cache = &cache;
    scan.progress = &s.progress;
    ScanResult result;
    try {
        scan_roots(roots, registered, scan, result);
    } catch (const std::exception& e) {
        // Passes the run as far as the scan had filled it.
        fail(session, result.run, e.what());
    }

    // Reached only after a successful scan, since fail always throws; a failed scan's cache
    // updates are not saved.
    save_cache(*settings, cache);
    // Lets scan_status show that counting is over and results are being stored.
    s.progress.phase = ScanProgress::RECORDING;
    ScannerRun run;
    try {
        run = record_scan(session, result);
    } catch (const std::exception& e) {
        fail(session, result.run, e.what());
    }
    // Audited only once the run is recorded.
    audit::log_event(session, "scanner.run_completed",
                     "Scan completed: " + std::to_string(run.files_scanned) + " files scanned, " +
                         std::to_string(run.findings_count) + " findings.",
                     audit::about(options.user_id, "ScannerRun", run.id));
    return run;
}

ScanStatus scan_status() {
    ScanSlot& s = slot();
    ScanStatus out;
    out.running = s.running.load();
    // When idle, returns the default status without reading the counters.
    if (!out.running) return out;
    const ScanProgress& p = s.progress;
    // Each counter is loaded on its own, so the values can come from slightly different moments.
    out.phase = p.phase.load();
    out.files_found = p.files_found.load();
    out.files_to_read = p.files_to_read.load();
    out.files_read = p.files_read.load();
    out.bytes_to_read = p.bytes_to_read.load();
    out.bytes_read = p.bytes_read.load();
    return out;
}

}  // namespace corvalane::services::scanner
