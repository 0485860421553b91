#pragma once
// Scanner roots, runs, findings and the register of approved file operations.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "scanner_roots".
struct ScannerRoot : db::RowBase {
    std::string path;
    std::optional<std::string> label;
    bool is_active = true;  // only active roots are scanned
};

// Table "scanner_runs".
struct ScannerRun : db::RowBase {
    Timestamp started_at;
    std::optional<Timestamp> completed_at;
    ScannerRunStatus status = ScannerRunStatus::RUNNING;
    db::StringList scanned_roots;  // the paths of the roots scanned
    int64_t files_scanned = 0;
    int64_t findings_count = 0;
    std::optional<std::string> error_message;
    ScannerTrigger triggered_by = ScannerTrigger::MANUAL;
    bool dry_run = true;  // a scan only reports and never changes files
};

// Table "scanner_findings".
struct ScannerFinding : db::RowBase {
    Uuid run_id;
    FindingType finding_type{};
    std::string path;
    std::optional<Uuid> related_asset_version_id;
    std::optional<std::string> duplicate_of_path;
    std::optional<std::string> content_hash;  // lower-case hexadecimal SHA-256
    std::optional<int64_t> size_bytes;
    std::optional<std::string> detail;  // one readable sentence
    FindingStatus status = FindingStatus::NEW;
    std::optional<Timestamp> resolved_at;
    std::optional<Uuid> resolved_by;
};

// Table "approved_file_operations".
struct ApprovedFileOperation : db::RowBase {
    std::optional<Uuid> finding_id;
    FileOperationType operation_type{};
    std::string source_path;
    std::optional<std::string> destination_path;
    FileOperationStatus status = FileOperationStatus::PENDING_APPROVAL;
    bool dry_run = true;
    std::optional<Uuid> requested_by;
    std::optional<Uuid> approved_by;
    std::optional<Timestamp> approved_at;
    std::optional<Timestamp> executed_at;
    std::optional<std::string> result_detail;
};

}  // namespace corvalane::models

namespace corvalane::db {
template <>
const Table<models::ScannerRoot>& table_of<models::ScannerRoot>();
template <>
const Table<models::ScannerRun>& table_of<models::ScannerRun>();
template <>
const Table<models::ScannerFinding>& table_of<models::ScannerFinding>();
template <>
const Table<models::ApprovedFileOperation>& table_of<models::ApprovedFileOperation>();
}  // namespace corvalane::db
