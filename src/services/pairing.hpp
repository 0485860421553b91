#pragma once
// Pairing of phones for LAN access: a short-lived code shown on the desktop, confirmed by the
// phone, rate-limited per client address; then a signed device cookie that is judged against the
// live device row on every request.
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/session.hpp"
#include "models/user.hpp"
#include "security/tokens.hpp"

namespace corvalane::services::pairing {

// Life of an active device's session and of its cookie.
inline constexpr int64_t SESSION_LIFETIME_DAYS = 30;
inline constexpr const char* DEVICE_COOKIE_NAME = "corvalane_device";
// Separates device tokens from every other token signed with the installation's secret key
// (differs from the login-session salt).
inline constexpr const char* DEVICE_SALT = "corvalane.pairing.device-session";
inline constexpr const char* DEFAULT_DEVICE_NAME = "New device";

inline constexpr const char* RATE_LIMITED_MESSAGE = "Too many pairing attempts. Please wait a minute.";
inline constexpr const char* NOT_FOUND_MESSAGE = "Pairing request not found or already completed.";
inline constexpr const char* EXPIRED_MESSAGE = "This pairing code has expired. Start pairing again.";
inline constexpr const char* INCORRECT_CODE_MESSAGE = "Incorrect pairing code.";

struct PairingStart {
    models::PairedDevice device;
    std::string code;  // the plain pairing code; never stored
};

struct PairingConfirmation {
    models::PairedDevice device;
    std::string session_token;  // the plain device session token; only its hash is stored
};

// Confirmation attempts per client address within the last minute, under one lock; lost on
// restart. The web application keeps one; the free check_pairing_rate uses a process-wide one.
class AttemptRegister {
public:
    // Admits and records one attempt from the address, or throws RateLimitedError when the address
    // already has max_attempts_per_minute admitted attempts within the last minute. Refused
    // attempts are not recorded.
    void check(const std::string& ip_address, int64_t max_attempts_per_minute);
    void clear();

private:
    std::mutex mutex_;
    // Client address -> times of its recent admitted attempts, oldest first. Lists are pruned at
    // the address's next attempt and never grow beyond the limit.
    std::unordered_map<std::string, std::deque<Timestamp>> attempts_;
};

struct ConfirmPairingOptions {
    Uuid device_id;
    std::string submitted_code;
    std::string ip_address;
    int64_t max_attempts_per_minute = 5;
    // The register that counts this attempt; the process-wide one when absent.
    AttemptRegister* attempts = nullptr;
};

// Inserts a pending device with a fresh code valid for ttl_minutes and audits it. A blank name
// becomes DEFAULT_DEVICE_NAME. The code is hashed outside any transaction: the session's
// transaction is committed first, and the device is written in a new one.
PairingStart start_pairing(db::Session& session, const std::string& device_name, const Uuid& user_id,
                           int64_t ttl_minutes);

// Rate check first (RateLimitedError), then: PairingError with NOT_FOUND_MESSAGE, EXPIRED_MESSAGE
// (the device is marked expired before the error) or INCORRECT_CODE_MESSAGE (audited); on success
// the device becomes active with a new session token. The code is verified outside any
// transaction: the session's transaction is committed after the device is read (so call it before
// anything else is written in that unit of work), and the outcome is written in a new one.
PairingConfirmation confirm_pairing(db::Session& session, const ConfirmPairingOptions& options);

// The device when it is active, its session has not run out and the token matches the stored hash
// (then last_seen_at moves to now); absent otherwise.
std::optional<models::PairedDevice> verify_device_session(db::Session& session, const Uuid& device_id,
                                                          std::string_view token);

// A signed device token for the cookie, issued now.
std::string issue_device_cookie_token(const std::string& secret_key, const models::PairedDevice& device);

// The user who paired the device named by a valid cookie token, when the device is active and its
// session has not run out; moves the device's last_seen_at to now. Absent on any failure; never
// throws.
std::optional<models::User> resolve_device_from_cookie(db::Session& session, const std::string& secret_key,
                                                       std::string_view token, int64_t max_age_seconds) noexcept;

// A device recognised from its cookie and the user who paired it.
struct RecognisedDevice {
    models::PairedDevice device;
    models::User user;
};

// As resolve_device_from_cookie, but reads only: the caller records the visit with
// record_device_seen, in a write transaction of its choice. `tokens` signs with DEVICE_SALT.
std::optional<RecognisedDevice> recognise_device(db::Session& session, const security::TokenSerializer& tokens,
                                                 std::string_view token, int64_t max_age_seconds) noexcept;

// Moves the device's last_seen_at (and updated_at) to now; only those two columns change.
void record_device_seen(db::Session& session, const Uuid& device_id);

// Marks the device revoked (any status), drops its session hash and audits it. Works on the stored
// row with the device's id; throws PairingError when there is none.
models::PairedDevice revoke_device(db::Session& session, const models::PairedDevice& device,
                                   const std::optional<Uuid>& user_id = std::nullopt);

// Every device in any status, newest created_at first.
std::vector<models::PairedDevice> list_devices(db::Session& session);

// ---- the in-memory attempt register ------------------------------------------------------------

// Admits and records one confirmation attempt from the address, or throws RateLimitedError when
// the address already has max_attempts_per_minute admitted attempts within the last minute.
// Check and record happen under one lock; refused attempts are not recorded.
void check_pairing_rate(const std::string& ip_address, int64_t max_attempts_per_minute);

// Test hooks: forget every recorded attempt; replace the service's clock (an empty function
// restores the system clock).
void clear_attempts_for_testing();
void set_clock_for_testing(std::function<Timestamp()> clock);

}  // namespace corvalane::services::pairing
