#include "services/auth.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/orm.hpp"
#include "security/passwords.hpp"
#include "security/tokens.hpp"
#include "services/audit.hpp"
#include "services/settings_store.hpp"

// Concurrent login attempts for one account.
//
// An attempt has three steps: read the user row (one short transaction, ended at once), verify the
// password against the hash read (no transaction open, so the Argon2 work never holds SQLite's
// write lock and other writers never wait behind it), then record the outcome in one short write
// transaction that reads the row again and decides from that fresh copy. The lock check happens
// in both transactions, so an account locked while the hash was being verified is still refused.
// The wrong-password write is a single UPDATE that adds one to the stored count and decides the
// lock from the incremented value in SQL, so no increment can be lost.
//
// Attempts in this process queue on login_mutex (no time-out) for all three steps: of a burst of
// wrong passwords exactly the first LOGIN_LOCKOUT_THRESHOLD are judged and the rest are refused as
// locked without any Argon2 work, and no two 64 MiB verifications run at once. Only logins wait
// on the mutex; every other request goes straight to the database.

namespace corvalane::services::auth {
namespace {

std::mutex login_mutex;

models::User reload(db::Session& session, const Uuid& id) {
    auto row = db::get<models::User>(session, id);
    if (!row) throw ValueError(INVALID_CREDENTIALS_MESSAGE);  // deleted while the hash was being verified
    return *row;
}

}  // namespace

std::string session_cutoff_key(const Uuid& user_id) { return SESSION_CUTOFF_KEY_PREFIX + user_id.str(); }

bool has_any_user(db::Session& session) {
    auto st = session.prepare("SELECT EXISTS (SELECT 1 FROM users)");
    st.step();
    return st.column(0).getInt64() != 0;
}

models::User create_first_admin(db::Session& session, const std::string& username, const std::string& password,
                                const std::string& display_name) {
    if (has_any_user(session)) throw ValueError(ADMIN_EXISTS_MESSAGE);
    // The password is hashed outside any transaction; a setup that finished meanwhile wins.
    session.commit();
    const std::string password_hash = security::hash_password(password);
    if (has_any_user(session)) throw ValueError(ADMIN_EXISTS_MESSAGE);

    models::User user;
    user.username = text::trim(username);
    user.password_hash = password_hash;
    std::string name = text::trim(display_name);
    user.display_name = name.empty() ? user.username : name;
    user.is_admin = true;
    db::insert(session, user);

    settings_store::mark_first_run_complete(session);

    audit::log_event(session, "auth.first_run_setup",
                     "Administrator account '" + user.username + "' created during first-run setup.",
                     {.user_id = user.id, .entity_type = std::string("User"), .entity_id = user.id});
    return user;
}

models::User authenticate(db::Session& session, const std::string& username, const std::string& password,
                          const std::optional<std::string>& ip_address) {
    std::lock_guard guard(login_mutex);
    auto user = db::select_one<models::User>(session, "WHERE username = ?", text::trim(username));

    if (!user) {
        audit::log_event(session, "auth.login_failed", "Login failed for unknown username '" + username + "'.",
                         {.ip_address = ip_address});
        throw ValueError(INVALID_CREDENTIALS_MESSAGE);
    }
    auto refuse_if_locked = [&](const models::User& row) {
        if (!row.locked_until || !(*row.locked_until > utcnow())) return;
        audit::log_event(session, "auth.login_blocked",
                         "Login blocked for '" + row.username + "': account temporarily locked.",
                         {.user_id = row.id, .ip_address = ip_address});
        throw AccountLockedError(ACCOUNT_LOCKED_MESSAGE);
    };
    refuse_if_locked(*user);

    // The read is over before the hash is verified.
    session.commit();
    const std::string checked_hash = user->password_hash;
    const bool verified = security::verify_password(checked_hash, password);

    // The outcome, judged against the row as it is now; a password changed in between was not
    // the one checked.
    *user = reload(session, user->id);
    refuse_if_locked(*user);
    if (user->password_hash != checked_hash) throw ValueError(INVALID_CREDENTIALS_MESSAGE);
    const Timestamp now = utcnow();
    if (!verified) {
        // One atomic step: the lock follows from the incremented count, not from our copy.
        db::execute(session,
                    "UPDATE users SET failed_login_count = failed_login_count + 1, "
                    "locked_until = CASE WHEN failed_login_count + 1 >= ? THEN ? ELSE locked_until END, "
                    "updated_at = ? WHERE id = ?",
                    LOGIN_LOCKOUT_THRESHOLD, now.plus_seconds(LOGIN_LOCKOUT_SECONDS), now, user->id);
        *user = reload(session, user->id);
        audit::log_event(session, "auth.login_failed", "Login failed for '" + user->username + "': bad password.",
                         {.user_id = user->id, .ip_address = ip_address});
        throw ValueError(INVALID_CREDENTIALS_MESSAGE);
    }

    db::execute(session,
                "UPDATE users SET failed_login_count = 0, locked_until = NULL, last_login_at = ?, updated_at = ? "
                "WHERE id = ?",
                now, now, user->id);
    *user = reload(session, user->id);
    audit::log_event(session, "auth.login_success", "'" + user->username + "' logged in.",
                     {.user_id = user->id, .ip_address = ip_address});
    return *user;
}

void invalidate_all_sessions(db::Session& session, const models::User& user) {
    settings_store::set_setting(session, session_cutoff_key(user.id), utcnow().to_iso());
}

void logout(db::Session& session, const models::User& user, const std::optional<std::string>& ip_address) {
    invalidate_all_sessions(session, user);
    audit::log_event(session, "auth.logout", "'" + user.username + "' logged out.",
                     {.user_id = user.id, .ip_address = ip_address});
}

std::string issue_session_token(const std::string& secret_key, const models::User& user) {
    nlohmann::json payload = {{"user_id", user.id.str()}, {"issued_at", utcnow().to_iso()}};
    return security::TokenSerializer(secret_key, SESSION_SALT).dumps(payload);
}

std::optional<models::User> verify_session_token(db::Session& session, const std::string& secret_key,
                                                 std::string_view token, int64_t max_age_seconds) noexcept {
    try {
        if (secret_key.empty()) return std::nullopt;
        return verify_session_token(session, security::TokenSerializer(secret_key, SESSION_SALT), token,
                                    max_age_seconds);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<models::User> verify_session_token(db::Session& session, const security::TokenSerializer& tokens,
                                                 std::string_view token, int64_t max_age_seconds) noexcept {
    try {
        auto payload = tokens.loads(token, max_age_seconds);
        if (!payload || !payload->is_object()) return std::nullopt;

        auto uid = payload->find("user_id");
        auto issued = payload->find("issued_at");
        if (uid == payload->end() || !uid->is_string() || issued == payload->end() || !issued->is_string())
            return std::nullopt;
        auto user_id = Uuid::parse(uid->get_ref<const std::string&>());
        auto issued_at = Timestamp::parse(issued->get_ref<const std::string&>());
        if (!user_id || !issued_at) return std::nullopt;

        // The user and the user's cut-off, read in one query (each found by its unique key) and
        // remembered until the data changes.
        struct Recognised {
            std::optional<models::User> user;
            std::optional<Timestamp> cutoff;
            bool cutoff_unreadable = false;
        };
        const auto found = session.remembered<Recognised>("auth.user " + user_id->str(), [&](db::Session& s) {
            Recognised r;
            const auto& users = db::table_of<models::User>();
            static const std::string sql = "SELECT " + users.column_list() +
                                           ", (SELECT value FROM app_settings WHERE key = ?) FROM " + users.name +
                                           " WHERE id = ?";
            auto st = s.prepare(sql);
            db::bind_all(st.raw(), session_cutoff_key(*user_id), *user_id);
            if (!st.step()) return r;
            const SQLite::Column cutoff_column = st.column(static_cast<int>(users.cols.size()));
            if (!cutoff_column.isNull()) {
                // A cut-off that cannot be read is treated as covering every token.
                db::Json cutoff = db::Json::parse(cutoff_column.getString(), nullptr, false);
                if (cutoff.is_string()) r.cutoff = Timestamp::parse(cutoff.get_ref<const std::string&>());
                r.cutoff_unreadable = !r.cutoff;
            }
            r.user = users.read_row(st.raw());
            return r;
        });
        if (!found->user || found->cutoff_unreadable) return std::nullopt;
        if (found->cutoff && *issued_at <= *found->cutoff) return std::nullopt;
        return found->user;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace corvalane::services::auth
