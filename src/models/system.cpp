/*
 * Defines the table descriptors for the audit log, application settings and backup records. Audit
 * events reference users and paired devices, so an event can name who acted and from which device.
 * Settings and backups reference no other table. Each descriptor is a static Table built once on
 * first call and returned by reference.
 */
#include "models/system.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<AuditEvent>& table_of<AuditEvent>() {
    // user_id and device_id are optional in the struct, so an event need not be tied to a user or
    // a device.
    static const Table<AuditEvent> t(
        "audit_events", "AuditEvent",
        {
            column<AuditEvent>("occurred_at", &AuditEvent::occurred_at),
            column<AuditEvent>("user_id", &AuditEvent::user_id).references("users"),
            column<AuditEvent>("device_id", &AuditEvent::device_id).references("paired_devices"),
            column<AuditEvent>("event_type", &AuditEvent::event_type, varchar(100)),
            column<AuditEvent>("entity_type", &AuditEvent::entity_type, varchar(100)),
            column<AuditEvent>("entity_id", &AuditEvent::entity_id),
            column<AuditEvent>("summary", &AuditEvent::summary, TEXT),
            column<AuditEvent>("event_metadata", &AuditEvent::event_metadata),
            column<AuditEvent>("ip_address", &AuditEvent::ip_address, varchar(64)),
        });
    return t;
}

template <>
const Table<AppSetting>& table_of<AppSetting>() {
    // key is unique, so each setting name maps to exactly one row. value is TEXT because a whole
    // JSON document may not fit a bounded varchar.
    static const Table<AppSetting> t("app_settings", "AppSetting",
                                     {
                                         column<AppSetting>("key", &AppSetting::key, varchar(200)).unique(),
                                         column<AppSetting>("value", &AppSetting::value, TEXT),
                                     });
    return t;
}

template <>
const Table<BackupRecord>& table_of<BackupRecord>() {
    // checksum_sha256 is varchar(64), exactly the length of a SHA-256 digest written as hex: 32
    // bytes at two digits each.
    static const Table<BackupRecord> t(
        "backup_records", "BackupRecord",
        {
            column<BackupRecord>("backup_type", &BackupRecord::backup_type),
            column<BackupRecord>("file_path", &BackupRecord::file_path, varchar(1024)),
            column<BackupRecord>("size_bytes", &BackupRecord::size_bytes),
            column<BackupRecord>("checksum_sha256", &BackupRecord::checksum_sha256, varchar(64)),
            column<BackupRecord>("verified", &BackupRecord::verified),
            column<BackupRecord>("verified_at", &BackupRecord::verified_at),
            column<BackupRecord>("notes", &BackupRecord::notes, TEXT),
        });
    return t;
}

}  // namespace corvalane::db
