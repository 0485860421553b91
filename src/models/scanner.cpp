/*
 * Defines the table descriptors for the file scanner. These cover the roots to scan, each scan
 * run, the findings a run produces, and the register of file operations requested against
 * findings. Data links down that chain through foreign keys: a finding references its run, and an
 * operation references its finding. Findings and operations also reference users, recording who
 * resolved, requested or approved them. Each descriptor is a static Table built once on first
 * call.
 */
#include "models/scanner.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<ScannerRoot>& table_of<ScannerRoot>() {
    // path is unique, so the same directory cannot be registered as two roots. It is capped at
    // 1024 characters, while finding and operation paths allow 2048.
    static const Table<ScannerRoot> t("scanner_roots", "ScannerRoot",
                                      {
                                          column<ScannerRoot>("path", &ScannerRoot::path, varchar(1024)).unique(),
                                          column<ScannerRoot>("label", &ScannerRoot::label, varchar(200)),
                                          column<ScannerRoot>("is_active", &ScannerRoot::is_active),
                                      });
    return t;
}

template <>
const Table<ScannerRun>& table_of<ScannerRun>() {
    // No column here references another table. A run records the roots it scanned only as the path
    // list scanned_roots, so runs are not linked to scanner_roots rows by key.
    static const Table<ScannerRun> t("scanner_runs", "ScannerRun",
                                     {
                                         column<ScannerRun>("started_at", &ScannerRun::started_at),
                                         column<ScannerRun>("completed_at", &ScannerRun::completed_at),
                                         column<ScannerRun>("status", &ScannerRun::status),
                                         column<ScannerRun>("scanned_roots", &ScannerRun::scanned_roots),
                                         column<ScannerRun>("files_scanned", &ScannerRun::files_scanned),
                                         column<ScannerRun>("findings_count", &ScannerRun::findings_count),
                                         column<ScannerRun>("error_message", &ScannerRun::error_message, TEXT),
                                         column<ScannerRun>("triggered_by", &ScannerRun::triggered_by),
                                         column<ScannerRun>("dry_run", &ScannerRun::dry_run),
                                     });
    return t;
}

template <>
const Table<ScannerFinding>& table_of<ScannerFinding>() {
    // content_hash is varchar(64) because a SHA-256 digest is 32 bytes, and two hex digits per
    // byte give 64 characters. related_asset_version_id links a finding into asset_versions.
    // duplicate_of_path stores the other file's path as text, not as a key.
    static const Table<ScannerFinding> t(
        "scanner_findings", "ScannerFinding",
        {
            column<ScannerFinding>("run_id", &ScannerFinding::run_id).references("scanner_runs"),
            column<ScannerFinding>("finding_type", &ScannerFinding::finding_type),
            column<ScannerFinding>("path", &ScannerFinding::path, varchar(2048)),
            column<ScannerFinding>("related_asset_version_id", &ScannerFinding::related_asset_version_id)
                .references("asset_versions"),
            column<ScannerFinding>("duplicate_of_path", &ScannerFinding::duplicate_of_path, varchar(2048)),
            column<ScannerFinding>("content_hash", &ScannerFinding::content_hash, varchar(64)),
            column<ScannerFinding>("size_bytes", &ScannerFinding::size_bytes),
            column<ScannerFinding>("detail", &ScannerFinding::detail, TEXT),
            column<ScannerFinding>("status", &ScannerFinding::status),
            column<ScannerFinding>("resolved_at", &ScannerFinding::resolved_at),
            column<ScannerFinding>("resolved_by", &ScannerFinding::resolved_by).references("users"),
        });
    return t;
}

template <>
const Table<ApprovedFileOperation>& table_of<ApprovedFileOperation>() {
    // finding_id is optional in the struct, so an operation can exist without a finding.
    // requested_by and approved_by both reference users. approved_at and executed_at are separate
    // optional timestamps, so approval and execution are recorded independently.
    static const Table<ApprovedFileOperation> t(
        "approved_file_operations", "ApprovedFileOperation",
        {
            column<ApprovedFileOperation>("finding_id", &ApprovedFileOperation::finding_id)
                .references("scanner_findings"),
            column<ApprovedFileOperation>("operation_type", &ApprovedFileOperation::operation_type),
            column<ApprovedFileOperation>("source_path", &ApprovedFileOperation::source_path, varchar(2048)),
            column<ApprovedFileOperation>("destination_path", &ApprovedFileOperation::destination_path, varchar(2048)),
            column<ApprovedFileOperation>("status", &ApprovedFileOperation::status),
            column<ApprovedFileOperation>("dry_run", &ApprovedFileOperation::dry_run),
            column<ApprovedFileOperation>("requested_by", &ApprovedFileOperation::requested_by).references("users"),
            column<ApprovedFileOperation>("approved_by", &ApprovedFileOperation::approved_by).references("users"),
            column<ApprovedFileOperation>("approved_at", &ApprovedFileOperation::approved_at),
            column<ApprovedFileOperation>("executed_at", &ApprovedFileOperation::executed_at),
            column<ApprovedFileOperation>("result_detail", &ApprovedFileOperation::result_detail, TEXT),
        });
    return t;
}

}  // namespace corvalane::db
