#pragma once
// The audit log, the key/value store of application state and the backup register.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "audit_events".
struct AuditEvent : db::RowBase {
    Timestamp occurred_at;
    std::optional<Uuid> user_id;
    std::optional<Uuid> device_id;
    std::string event_type;                  // dotted type such as "auth.login_success"
    std::optional<std::string> entity_type;  // class name of the record concerned
    std::optional<Uuid> entity_id;           // id of that record; not a foreign key, since it may point into any table
    std::string summary;                     // one readable sentence
    db::Json event_metadata = db::Json::object();  // the details the caller passes as metadata
    std::optional<std::string> ip_address;         // client address of the request, when known
};

// Table "app_settings".
struct AppSetting : db::RowBase {
    std::string key;
    std::string value;  // a JSON document as text
};

// Table "backup_records".
struct BackupRecord : db::RowBase {
    BackupType backup_type = BackupType::MANUAL;
    std::string file_path;  // path of the backup file in backups_dir
    std::optional<int64_t> size_bytes;
    std::optional<std::string> checksum_sha256;  // lower-case hexadecimal SHA-256 of the file
    bool verified = false;
    std::optional<Timestamp> verified_at;
    std::optional<std::string> notes;
};

}  // namespace corvalane::models

namespace corvalane::db {
template <>
const Table<models::AuditEvent>& table_of<models::AuditEvent>();
template <>
const Table<models::AppSetting>& table_of<models::AppSetting>();
template <>
const Table<models::BackupRecord>& table_of<models::BackupRecord>();
}  // namespace corvalane::db
