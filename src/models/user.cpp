/*
 * Defines the table descriptors for user accounts and the devices paired to them. A paired device
 * references its user, and the audit and scanner tables reference users too. Each descriptor is a
 * static Table built once on first call and returned by reference.
 */
#include "models/user.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<User>& table_of<User>() {
    // username is the only unique column, so it alone identifies an account. failed_login_count
    // and locked_until are plain columns here, and any lockout rule lives in the code that updates
    // them.
    static const Table<User> t("users", "User",
                               {
                                   column<User>("username", &User::username, varchar(64)).unique(),
                                   column<User>("password_hash", &User::password_hash, varchar(256)),
                                   column<User>("display_name", &User::display_name, varchar(128)),
                                   column<User>("is_admin", &User::is_admin),
                                   column<User>("last_login_at", &User::last_login_at),
                                   column<User>("failed_login_count", &User::failed_login_count),
                                   column<User>("locked_until", &User::locked_until),
                               });
    return t;
}

template <>
const Table<PairedDevice>& table_of<PairedDevice>() {
    // The pairing code and the session token are each kept as a 256-character hash column next to
    // its own expiry timestamp. revoked_at is a separate column from status.
    static const Table<PairedDevice> t(
        "paired_devices", "PairedDevice",
        {
            column<PairedDevice>("user_id", &PairedDevice::user_id).references("users"),
            column<PairedDevice>("device_name", &PairedDevice::device_name, varchar(128)),
            column<PairedDevice>("status", &PairedDevice::status),
            column<PairedDevice>("pairing_code_hash", &PairedDevice::pairing_code_hash, varchar(256)),
            column<PairedDevice>("pairing_code_expires_at", &PairedDevice::pairing_code_expires_at),
            column<PairedDevice>("session_token_hash", &PairedDevice::session_token_hash, varchar(256)),
            column<PairedDevice>("session_expires_at", &PairedDevice::session_expires_at),
            column<PairedDevice>("last_seen_at", &PairedDevice::last_seen_at),
            column<PairedDevice>("last_seen_ip", &PairedDevice::last_seen_ip, varchar(64)),
            column<PairedDevice>("revoked_at", &PairedDevice::revoked_at),
        });
    return t;
}

}  // namespace corvalane::db
