#pragma once
// The local user account and the devices paired with it.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "users".
struct User : db::RowBase {
    std::string username;
    std::string password_hash;  // Argon2id encoded hash
    std::string display_name;
    bool is_admin = true;
    std::optional<Timestamp> last_login_at;
    int64_t failed_login_count = 0;         // consecutive failed logins
    std::optional<Timestamp> locked_until;  // login refused before this instant
};

// Table "paired_devices".
struct PairedDevice : db::RowBase {
    Uuid user_id;  // the user who started the pairing
    std::string device_name;
    DeviceStatus status = DeviceStatus::PENDING;
    std::optional<std::string> pairing_code_hash;
    std::optional<Timestamp> pairing_code_expires_at;
    std::optional<std::string> session_token_hash;  // hash of the device token
    std::optional<Timestamp> session_expires_at;
    std::optional<Timestamp> last_seen_at;
    std::optional<std::string> last_seen_ip;
    std::optional<Timestamp> revoked_at;
};

}  // namespace corvalane::models

namespace corvalane::db {
template <>
const Table<models::User>& table_of<models::User>();
template <>
const Table<models::PairedDevice>& table_of<models::PairedDevice>();
}  // namespace corvalane::db
