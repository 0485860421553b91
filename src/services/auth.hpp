#pragma once
// The local administrator account: first-run creation, password checks with a lock-out after
// repeated failures, and stateless signed login-session tokens revoked through a per-user cut-off
// time kept in the settings store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/session.hpp"
#include "models/user.hpp"
#include "security/tokens.hpp"

namespace corvalane::services::auth {

inline constexpr const char* SESSION_COOKIE_NAME = "corvalane_session";
// Consecutive wrong passwords (since the last successful login) that lock the account.
inline constexpr int64_t LOGIN_LOCKOUT_THRESHOLD = 5;
// Length of each lock.
inline constexpr int64_t LOGIN_LOCKOUT_SECONDS = 60;
// Separates login-session tokens from every other token signed with the installation's secret
// key. Changing it invalidates every issued login cookie.
inline constexpr const char* SESSION_SALT = "corvalane.auth.login-session";
// Settings key prefix of the per-user cut-off; the user's id follows in hyphenated form.
inline constexpr const char* SESSION_CUTOFF_KEY_PREFIX = "session_invalidated_before:";

inline constexpr const char* INVALID_CREDENTIALS_MESSAGE = "Invalid username or password.";
inline constexpr const char* ACCOUNT_LOCKED_MESSAGE = "Too many failed attempts. Try again shortly.";
inline constexpr const char* ADMIN_EXISTS_MESSAGE = "An administrator account already exists.";

// "session_invalidated_before:{user id, hyphenated}".
std::string session_cutoff_key(const Uuid& user_id);

// True when at least one user row exists.
bool has_any_user(db::Session& session);

// Creates the administrator during first-run setup and marks first-run setup complete, in the
// caller's transaction. The username and display name are trimmed (a blank display name becomes
// the username); the password is hashed exactly as given, outside any transaction (the session's
// transaction is committed first). Throws ValueError when a user exists.
models::User create_first_admin(db::Session& session, const std::string& username, const std::string& password,
                                const std::string& display_name);

// Checks a username and password. Returns the user on success; throws ValueError
// (INVALID_CREDENTIALS_MESSAGE) for an unknown username or a wrong password and
// AccountLockedError (ACCOUNT_LOCKED_MESSAGE) while the account is locked. Every outcome is
// audited; the failure count and lock are written to the row before the error is thrown, so the
// caller must commit its unit of work after catching the error for them to persist. The password
// is verified outside any transaction: the session's transaction is committed after the row is
// read (so call it before anything else is written in that unit of work), and the outcome is
// written in a new one.
models::User authenticate(db::Session& session, const std::string& username, const std::string& password,
                          const std::optional<std::string>& ip_address = std::nullopt);

// Ends every login session of the user (all browsers) and audits the logout.
void logout(db::Session& session, const models::User& user,
            const std::optional<std::string>& ip_address = std::nullopt);

// Stores now as the user's session cut-off: every token issued at or before it is refused.
void invalidate_all_sessions(db::Session& session, const models::User& user);

// A signed login-session token for the user, issued now.
std::string issue_session_token(const std::string& secret_key, const models::User& user);

// The user of a valid token; absent when the token is bad, older than max_age_seconds, issued at
// or before the user's cut-off, or names a user that no longer exists. Never throws.
std::optional<models::User> verify_session_token(db::Session& session, const std::string& secret_key,
                                                 std::string_view token, int64_t max_age_seconds) noexcept;
// The same with a serializer already keyed for SESSION_SALT (kept for the life of the process).
std::optional<models::User> verify_session_token(db::Session& session, const security::TokenSerializer& tokens,
                                                 std::string_view token, int64_t max_age_seconds) noexcept;

}  // namespace corvalane::services::auth
