#pragma once
// The user's side of the folder scanner: the scanner roots, starting a scan, and the findings
// the user approves (as asset versions, through the asset service) or rejects. Nothing here
// touches a scanned file.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/session.hpp"
#include "models/enums.hpp"
#include "models/scanner.hpp"
#include "services/scanner_engine.hpp"

namespace corvalane::services::scanner {

inline constexpr const char* SCAN_RUNNING_MESSAGE =
    "A scan is already running. Wait until it has finished, then start another.";
// The file of the hash cache, in the "cache" folder of the data directory.
inline constexpr const char* HASH_CACHE_FILENAME = "scanner-hashes.bin";

// The finding types that can be approved as asset versions.
inline constexpr models::FindingType NEW_VERSION_FINDING_TYPES[] = {
    models::FindingType::NEW_FILE,
    models::FindingType::NEW_MIX_VERSION,
    models::FindingType::NEW_MASTER_VERSION,
    models::FindingType::NEW_PROJECT_VERSION,
};
bool is_new_version_type(models::FindingType type);

// A new, active root with the path exactly as given (unique: a second root with the same path
// is refused by the database) and the optional label.
models::ScannerRoot add_root(db::Session& session, const std::string& path,
                             const std::optional<std::string>& label = std::nullopt);
// Every root, active or not, ordered by path.
std::vector<models::ScannerRoot> list_roots(db::Session& session);
// Makes the root inactive for good: scans neither walk it nor accept files below it.
models::ScannerRoot& deactivate_root(db::Session& session, models::ScannerRoot& root);

// The findings of the run and with the status (each filter only when given), newest first.
std::vector<models::ScannerFinding> list_findings(db::Session& session,
                                                  const std::optional<Uuid>& run_id = std::nullopt,
                                                  const std::optional<models::FindingStatus>& status = std::nullopt);
// The most recent runs by start, newest first.
std::vector<models::ScannerRun> recent_runs(db::Session& session, int64_t limit = 10);

// Marks the finding rejected by the user and writes "scanner.finding_rejected".
models::ScannerFinding& reject_finding(db::Session& session, models::ScannerFinding& finding,
                                       const std::optional<Uuid>& user_id = std::nullopt);

// Refusal to start a scan while another one runs in this process.
class ScanAlreadyRunning : public ValueError {
public:
    ScanAlreadyRunning() : ValueError(SCAN_RUNNING_MESSAGE) {}
};

// A scan that ended in an error not turned into a finding. The run is stored as failed in the
// caller's session when `recorded`.
class ScanFailed : public std::runtime_error {
public:
    ScanFailed(const std::string& error, models::ScannerRun run, bool recorded)
        : std::runtime_error(error), run(std::move(run)), recorded(recorded) {}
    models::ScannerRun run;
    bool recorded;
};

struct TriggerOptions {
    std::optional<Uuid> user_id;
    models::ScannerTrigger triggered_by = models::ScannerTrigger::MANUAL;
};

// Scans every stored root (the engine walks the active ones) with the configured extensions and
// size limit, one scan at a time in this process (else ScanAlreadyRunning, and nothing changes).
// The roots and the registered versions are read in a read transaction of its own and the files
// are walked and hashed outside any transaction; only then is the run recorded, with its
// findings and "scanner.run_completed", through `session`, which therefore should have no
// transaction open when this is called (the caller commits it afterwards). Hashes of unchanged
// files come from the hash cache in the data directory. An error that ends the scan stores the
// run as failed in `session` and raises ScanFailed.
models::ScannerRun trigger_scan(db::Session& session, const TriggerOptions& options = {});

// What the scan in progress has done so far; `running` false when none runs.
struct ScanStatus {
    bool running = false;
    int phase = ScanProgress::IDLE;
    int64_t files_found = 0;
    int64_t files_to_read = 0;
    int64_t files_read = 0;
    int64_t bytes_to_read = 0;
    int64_t bytes_read = 0;
};
ScanStatus scan_status();

}  // namespace corvalane::services::scanner
