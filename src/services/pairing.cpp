/*
 * Pairs LAN devices with a one-time code and then recognises them by a hashed session token or a
 * signed cookie. start_pairing stores a PENDING device with the hashed code; confirm_pairing
 * rate-limits by IP, checks expiry, verifies the code outside the write transaction and re-reads
 * the row before making it ACTIVE with a hashed session token. verify_device_session and
 * recognise_device accept only ACTIVE, unexpired devices, and revoke_device ends one. A
 * process-wide AttemptRegister holds recent attempt times, and one clock, replaceable in tests,
 * decides expiry and the rate window.
 */
#include "services/pairing.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "security/passwords.hpp"
#include "security/primitives.hpp"
#include "security/tokens.hpp"
#include "services/audit.hpp"

namespace corvalane::services::pairing {
namespace {

// Length of the sliding window: attempts older than this no longer count.
constexpr int64_t RATE_WINDOW_SECONDS = 60;

// ---- clock ----------------------------------------------------------------------------------

std::atomic<bool> clock_overridden{false};
// Guards clock_override; now() takes it only while an override is set, so ordinary calls take no
// lock.
std::mutex clock_mutex;
std::function<Timestamp()> clock_override;

Timestamp now() {
    // The acquire load pairs with the release store in set_clock_for_testing.
    if (!clock_overridden.load(std::memory_order_acquire)) return utcnow();
    std::lock_guard lock(clock_mutex);
    return clock_override ? clock_override() : utcnow();
}

// Created on first use and shared by every caller that brings no register of its own.
AttemptRegister& process_register() {
    static AttemptRegister instance;
    return instance;
}

}  // namespace

// Example with a limit of 5: attempts at 0, 10, 20, 30 and 40 s; a sixth at 50 s throws. At 61 s
// the window starts at 1 s, the attempt at 0 s drops out, four remain, and the attempt is allowed.
void AttemptRegister::check(const std::string& ip_address, int64_t max_attempts_per_minute) {
    const Timestamp at = now();
    const Timestamp window_start = at.plus_seconds(-RATE_WINDOW_SECONDS);
    std::lock_guard lock(mutex_);
    auto& times = attempts_[ip_address];
    while (!times.empty() && !(times.front() > window_start)) times.pop_front();
    // A refused attempt is not recorded, so repeated refusals do not extend the block; a limit of
    // zero or less refuses every attempt. Entries per IP are removed only by clear.
    if (static_cast<int64_t>(times.size()) >= max_attempts_per_minute) throw RateLimitedError(RATE_LIMITED_MESSAGE);
    times.push_back(at);
}

void AttemptRegister::clear() {
    std::lock_guard lock(mutex_);
    attempts_.clear();
}

void check_pairing_rate(const std::string& ip_address, int64_t max_attempts_per_minute) {
    process_register().check(ip_address, max_attempts_per_minute);
}

void clear_attempts_for_testing() { process_register().clear(); }

void set_clock_for_testing(std::function<Timestamp()> clock) {
    std::lock_guard lock(clock_mutex);
    clock_override = std::move(clock);
    // An empty function removes the override; the flag is stored after the assignment, under the
    // lock.
    clock_overridden.store(static_cast<bool>(clock_override), std::memory_order_release);
}

PairingStart start_pairing(db::Session& session, const std::string& device_name, const Uuid& user_id,
                           int64_t ttl_minutes) {
    // The plain code goes back to the caller once; only its hash is stored.
    std::string code = security::generate_pairing_code();
    // The code is hashed outside any transaction.
    session.commit();
    std::string code_hash = security::hash_password(code);

    models::PairedDevice device;
    device.user_id = user_id;
    device.device_name = text::trim(device_name);
    // A blank or whitespace-only name becomes DEFAULT_DEVICE_NAME.
    if (device.device_name.empty()) device.device_name = DEFAULT_DEVICE_NAME;
    device.status = models::DeviceStatus::PENDING;
    device.pairing_code_hash = std::move(code_hash);
    // Taken from the overridable clock, so tests can age a code past its expiry.
    device.pairing_code_expires_at = now().plus_minutes(ttl_minutes);
    db::insert(session, device);

    audit::log_event(session, "lan.pairing_started", "Pairing started for device '" + device.device_name + "'.",
                     {.user_id = user_id, .entity_type = std::string("PairedDevice"), .entity_id = device.id});
    return {std::move(device), std::move(code)};
}

// The rate check comes before any lookup, so attempts on unknown or expired devices count too; a
// register in options replaces the process one.
PairingConfirmation confirm_pairing(db::Session& session, const ConfirmPairingOptions& options) {
    (options.attempts ? *options.attempts : process_register())
        .check(options.ip_address, options.max_attempts_per_minute);

    auto device = db::get<models::PairedDevice>(session, options.device_id);
    // The same message for a missing and a non-pending device, so the answer does not tell them
    // apart.
    if (!device || device->status != models::DeviceStatus::PENDING) throw PairingError(NOT_FOUND_MESSAGE);

    const Timestamp at = now();
    // A missing expiry counts as expired; an expiry equal to now is still valid. The status change
    // is written before the error is thrown.
    if (!device->pairing_code_expires_at || *device->pairing_code_expires_at < at) {
        device->status = models::DeviceStatus::EXPIRED;
        db::update(session, *device);
        throw PairingError(EXPIRED_MESSAGE);
    }

    // The read is over before the code is verified and the new session token hashed: neither
    // Argon2 run holds the write lock.
    session.commit();
    // Kept so the re-read below can tell whether the row's code changed while the hash was being
    // checked.
    const std::optional<std::string> checked_hash = device->pairing_code_hash;
    const bool verified = checked_hash && security::verify_password(*checked_hash, options.submitted_code);
    std::string token;
    std::string token_hash;
    // A session token is made and hashed only for a correct code.
    if (verified) {
        token = security::generate_session_token();
        token_hash = security::hash_password(token);
    }

    // The outcome, against the row as it is now: a device confirmed, revoked or restarted in the
    // meantime is no longer the pending pairing that was checked.
    device = db::get<models::PairedDevice>(session, options.device_id);
    // A row still PENDING but with a different code hash is refused, just like one that changed
    // status.
    if (!device || device->status != models::DeviceStatus::PENDING || device->pairing_code_hash != checked_hash)
        throw PairingError(NOT_FOUND_MESSAGE);
    if (!verified) {
        audit::log_event(
            session, "lan.pairing_failed", "Incorrect pairing code submitted for device '" + device->device_name + "'.",
            {.entity_type = std::string("PairedDevice"), .entity_id = device->id, .ip_address = options.ip_address});
        throw PairingError(INCORRECT_CODE_MESSAGE);
    }

    device->status = models::DeviceStatus::ACTIVE;
    device->session_token_hash = std::move(token_hash);
    // Counted from `at`, the time taken before both hashes. Example: a lifetime of 30 days gives
    // 2,592,000 seconds.
    device->session_expires_at = at.plus_seconds(SESSION_LIFETIME_DAYS * 86400);
    // The code and its expiry are cleared so the same code cannot confirm again.
    device->pairing_code_hash.reset();
    device->pairing_code_expires_at.reset();
    device->last_seen_at = at;
    device->last_seen_ip = options.ip_address;
    db::update(session, *device);

    audit::log_event(
        session, "lan.pairing_confirmed", "Device '" + device->device_name + "' paired successfully.",
        {.entity_type = std::string("PairedDevice"), .entity_id = device->id, .ip_address = options.ip_address});
    // The plain token is returned once; only its hash is stored.
    return {std::move(*device), std::move(token)};
}

std::optional<models::PairedDevice> verify_device_session(db::Session& session, const Uuid& device_id,
                                                          std::string_view token) {
    auto device = db::get<models::PairedDevice>(session, device_id);
    if (!device || device->status != models::DeviceStatus::ACTIVE) return std::nullopt;
    const Timestamp at = now();
    // An expiry equal to now is still valid.
    if (!device->session_expires_at || *device->session_expires_at < at) return std::nullopt;
    if (!device->session_token_hash || !security::verify_password(*device->session_token_hash, token))
        return std::nullopt;
    // Only a successful check records the visit, writing the whole row.
    device->last_seen_at = at;
    db::update(session, *device);
    return device;
}

std::string issue_device_cookie_token(const std::string& secret_key, const models::PairedDevice& device) {
    // The payload holds only the device id; signature and age come from TokenSerializer with
    // DEVICE_SALT, the same salt resolve_device_from_cookie uses.
    nlohmann::json payload = {{"device_id", device.id.str()}};
    return security::TokenSerializer(secret_key, DEVICE_SALT).dumps(payload);
}

std::optional<RecognisedDevice> recognise_device(db::Session& session, const security::TokenSerializer& tokens,
                                                 std::string_view token, int64_t max_age_seconds) noexcept {
    try {
        // Every malformed step gives absent, and any exception is swallowed by the catch, which
        // the noexcept declaration needs.
        auto payload = tokens.loads(token, max_age_seconds);
        if (!payload || !payload->is_object()) return std::nullopt;
        auto field = payload->find("device_id");
        if (field == payload->end() || !field->is_string()) return std::nullopt;
        auto device_id = Uuid::parse(field->get_ref<const std::string&>());
        if (!device_id) return std::nullopt;

        auto device = db::get<models::PairedDevice>(session, *device_id);
        if (!device || device->status != models::DeviceStatus::ACTIVE) return std::nullopt;
        // The same status and expiry rule as verify_device_session, but the session token hash is
        // not checked: the signed cookie stands in for it.
        if (!device->session_expires_at || *device->session_expires_at < now()) return std::nullopt;
        auto user = db::get<models::User>(session, device->user_id);
        if (!user) return std::nullopt;
        return RecognisedDevice{std::move(*device), std::move(*user)};
    } catch (...) {
        return std::nullopt;
    }
}

void record_device_seen(db::Session& session, const Uuid& device_id) {
    // Only the two time columns move; the rest of the row stays as stored.
    db::execute(session, "UPDATE paired_devices SET last_seen_at = ?, updated_at = ? WHERE id = ?", now(), utcnow(),
                device_id);
}

std::optional<models::User> resolve_device_from_cookie(db::Session& session, const std::string& secret_key,
                                                       std::string_view token, int64_t max_age_seconds) noexcept {
    try {
        // An empty key is refused before any serializer is built.
        if (secret_key.empty()) return std::nullopt;
        auto found =
            recognise_device(session, security::TokenSerializer(secret_key, DEVICE_SALT), token, max_age_seconds);
        if (!found) return std::nullopt;
        // The visit is recorded only after recognition succeeds; an error from that update also
        // gives absent.
        record_device_seen(session, found->device.id);
        return std::move(found->user);
    } catch (...) {
        return std::nullopt;
    }
}

models::PairedDevice revoke_device(db::Session& session, const models::PairedDevice& device,
                                   const std::optional<Uuid>& user_id) {
    // Re-read so the stored row, not the caller's copy, is changed. Any status can be revoked, and
    // revoking again moves revoked_at.
    auto stored = db::get<models::PairedDevice>(session, device.id);
    if (!stored) throw PairingError(NOT_FOUND_MESSAGE);
    stored->status = models::DeviceStatus::REVOKED;
    stored->revoked_at = now();
    stored->session_token_hash.reset();
    db::update(session, *stored);

    audit::log_event(session, "lan.device_revoked", "Device '" + stored->device_name + "' access revoked.",
                     {.user_id = user_id, .entity_type = std::string("PairedDevice"), .entity_id = stored->id});
    return *stored;
}

std::vector<models::PairedDevice> list_devices(db::Session& session) {
    // rowid breaks ties between devices created at the same moment.
    return db::select<models::PairedDevice>(session, "ORDER BY created_at DESC, rowid DESC");
}

}  // namespace corvalane::services::pairing
