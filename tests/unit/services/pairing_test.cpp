/*
 * Runs the device pairing service against a migrated database. start_pairing stores a hashed
 * one-time code on a pending device. confirm_pairing checks that code under a per-address attempt
 * limit and activates the row with a hashed session token. Signed cookies are then resolved back
 * to the owning user through the live device row. The fixture resets the service's clock and
 * attempt log before and after every test, so no pinned time or counted attempt carries over. Each
 * step is also checked through the audit events it writes.
 */
#include "services/pairing.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/errors.hpp"
#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "models/system.hpp"
#include "security/primitives.hpp"
#include "security/tokens.hpp"
#include "services/auth.hpp"
#include "support/db.hpp"

namespace pairing = corvalane::services::pairing;
namespace db = corvalane::db;
namespace models = corvalane::models;
using corvalane::Timestamp;
using corvalane::Uuid;
using models::DeviceStatus;

namespace {

// Signing key shared by the cookie issuer and resolve; the "other key" case shows that a token
// signed with any other key is refused.
constexpr const char* SECRET = "test-secret-key-0123456789abcdef";
// Thirty days in seconds (2,592,000); resolve passes it as the maximum cookie age unless a test
// gives another.
constexpr int64_t COOKIE_MAX_AGE = 30 * 86400;

class PairingTest : public testsupport::DatabaseTest {
protected:
    void SetUp() override {
        // An empty function object replaces any clock a previous test pinned, and clearing the
        // attempt log starts every rate window empty.
        pairing::clear_attempts_for_testing();
        pairing::set_clock_for_testing({});
        // The password hash is a dummy because no test logs this user in; only its id is needed as
        // owner of devices and audit events.
        user_ = in_session([](db::Session& s) { return testsupport::insert_user(s, "alice", "Alice", "not-a-hash"); });
    }
    void TearDown() override {
        pairing::set_clock_for_testing({});
        pairing::clear_attempts_for_testing();
    }

    // Sets the service clock to a fixed instant.
    void set_now(Timestamp t) {
        // t is captured by value, so the service sees the same instant until the next set_now.
        pairing::set_clock_for_testing([t] { return t; });
    }

    // A confirmation as the pairing page makes it: the unit of work commits when the service
    // refuses. Returns the error message, or "ok".
    std::string confirm(const Uuid& device_id, const std::string& code, const std::string& ip = "127.0.0.1",
                        int64_t limit = 5) {
        db::Session s(database.engine, true);
        std::string outcome = "ok";
        try {
            // Only the session token is kept, so later checks can look for it in the stored hash
            // and replay it in verify_device_session.
            last_token_ = pairing::confirm_pairing(s, {.device_id = device_id,
                                                       .submitted_code = code,
                                                       .ip_address = ip,
                                                       .max_attempts_per_minute = limit})
                              .session_token;
        } catch (const corvalane::RateLimitedError& e) {
            // Both refusal types become their message text, so tests compare the exact wording a
            // user would see.
            outcome = e.what();
        } catch (const corvalane::PairingError& e) {
            outcome = e.what();
        }
        // The commit runs after a refusal too, so the failed-code audit event and the EXPIRED
        // status checked later are persisted.
        s.commit();
        return outcome;
    }

    models::PairedDevice device(const Uuid& id) {
        // Dereferenced without a check; every caller passes the id of a row it created.
        return in_session([&](db::Session& s) { return *db::get<models::PairedDevice>(s, id); });
    }

    // An active device row written directly (no Argon2 work).
    models::PairedDevice active_device(const std::string& name = "Phone",
                                       Timestamp session_expires_at = corvalane::utcnow().plus_seconds(86400)) {
        return in_session([&](db::Session& s) {
            models::PairedDevice d;
            d.user_id = user_.id;
            d.device_name = name;
            d.status = DeviceStatus::ACTIVE;
            // Placeholder, not a real hash; the cookie tests only check that resolving leaves it
            // unchanged and revoking clears it.
            d.session_token_hash = "not-a-hash";
            // One day ahead by default; RefusedCookies passes an instant already past to get a
            // lapsed session.
            d.session_expires_at = session_expires_at;
            db::insert(s, d);
            return d;
        });
    }

    std::optional<models::User> resolve(const std::string& token, int64_t max_age = COOKIE_MAX_AGE) {
        return in_session(
            [&](db::Session& s) { return pairing::resolve_device_from_cookie(s, SECRET, token, max_age); });
    }

    std::vector<models::AuditEvent> events(const std::string& type) {
        return in_session([&](db::Session& s) {
            // rowid order is insertion order, so index 0 is the first event of that type.
            return db::select<models::AuditEvent>(s, "WHERE event_type = ? ORDER BY rowid", type);
        });
    }

    models::User user_;
    std::string last_token_;
};

TEST_F(PairingTest, StartStoresOnlyTheHashOfAFreshCode) {
    const Timestamp t0 = corvalane::utcnow();
    set_now(t0);
    // The name is only whitespace, so after trimming the default "New device" applies; 10 is the
    // code's lifetime in minutes.
    auto started = in_session([&](db::Session& s) { return pairing::start_pairing(s, " \t ", user_.id, 10); });

    ASSERT_EQ(started.code.size(), 8u);
    // Eight characters, all drawn from the pairing alphabet.
    EXPECT_EQ(started.code.find_first_not_of(corvalane::security::PAIRING_CODE_ALPHABET), std::string::npos);
    auto stored = device(started.device.id);
    EXPECT_EQ(stored.device_name, "New device");
    EXPECT_EQ(stored.status, DeviceStatus::PENDING);
    EXPECT_EQ(stored.user_id, user_.id);
    // The clock is pinned, so the expiry is exactly t0 plus ten minutes.
    EXPECT_EQ(stored.pairing_code_expires_at, t0.plus_minutes(10));
    ASSERT_TRUE(stored.pairing_code_hash);
    // The stored hash must not contain the plaintext code.
    EXPECT_EQ(stored.pairing_code_hash->find(started.code), std::string::npos);
    EXPECT_FALSE(stored.session_token_hash);

    auto audit = events("lan.pairing_started");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].summary, "Pairing started for device 'New device'.");
    EXPECT_EQ(audit[0].user_id, user_.id);
    EXPECT_EQ(audit[0].entity_type, "PairedDevice");
    EXPECT_EQ(audit[0].entity_id, stored.id);
}

TEST_F(PairingTest, RateWindowPerAddress) {
    const Timestamp t0 = corvalane::utcnow();
    auto attempt_at = [&](Timestamp t, const std::string& ip) {
        set_now(t);
        try {
            // Limit 5 per address. Attempts at t0 through t0+4 are admitted, and the sixth, at
            // t0+10, is refused.
            pairing::check_pairing_rate(ip, 5);
            return true;
        } catch (const corvalane::RateLimitedError& e) {
            EXPECT_STREQ(e.what(), "Too many pairing attempts. Please wait a minute.");
            return false;
        }
    };
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(attempt_at(t0.plus_seconds(i), "10.0.0.1")) << i;
    EXPECT_FALSE(attempt_at(t0.plus_seconds(10), "10.0.0.1"));
    // The counts are kept per address.
    EXPECT_TRUE(attempt_at(t0.plus_seconds(10), "10.0.0.2"));  // another address is not affected
    // Refused attempts are not recorded, so they do not prolong the block.
    EXPECT_FALSE(attempt_at(t0.plus_seconds(59), "10.0.0.1"));
    // An admitted attempt counts while it is less than sixty seconds old. At one microsecond
    // before t0+60, the attempt at t0 still fills the window.
    EXPECT_FALSE(attempt_at(Timestamp{t0.plus_seconds(60).micros - 1}, "10.0.0.1"));
    // Exactly one minute after the oldest admitted attempt it has left the window.
    EXPECT_TRUE(attempt_at(t0.plus_seconds(60), "10.0.0.1"));
    // Admitting t0+60 refilled the window with t0+1 to t0+4 and t0+60, so a second attempt at that
    // instant is refused. At t0+61 the t0+1 attempt drops out and one more fits.
    EXPECT_FALSE(attempt_at(t0.plus_seconds(60), "10.0.0.1"));
    EXPECT_TRUE(attempt_at(t0.plus_seconds(61), "10.0.0.1"));
}

TEST_F(PairingTest, EveryAdmittedConfirmationCountsWhateverItsOutcome) {
    const Uuid missing = Uuid::generate();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(confirm(missing, "AAAAAAAA", "127.0.0.9", 3), "Pairing request not found or already completed.");
    // The fourth attempt from the same address is refused before any lookup, while another address
    // still reaches the lookup.
    EXPECT_EQ(confirm(missing, "AAAAAAAA", "127.0.0.9", 3), "Too many pairing attempts. Please wait a minute.");
    EXPECT_EQ(confirm(missing, "AAAAAAAA", "127.0.0.8", 3), "Pairing request not found or already completed.");
}

TEST_F(PairingTest, WrongCodeThenRightCodeActivates) {
    const Timestamp t0 = corvalane::utcnow();
    set_now(t0);
    // Surrounding spaces are trimmed from the device name.
    auto started = in_session([&](db::Session& s) { return pairing::start_pairing(s, "  Pixel  ", user_.id, 10); });
    EXPECT_EQ(started.device.device_name, "Pixel");
    // Builds a wrong code that can never equal the randomly drawn one.
    const std::string wrong = started.code == "AAAAAAAA" ? "BBBBBBBB" : "AAAAAAAA";

    // A wrong code leaves the device PENDING but writes a failure event.
    EXPECT_EQ(confirm(started.device.id, wrong, "127.0.0.7"), "Incorrect pairing code.");
    EXPECT_EQ(device(started.device.id).status, DeviceStatus::PENDING);
    auto failed = events("lan.pairing_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].summary, "Incorrect pairing code submitted for device 'Pixel'.");
    EXPECT_EQ(failed[0].entity_type, "PairedDevice");
    EXPECT_EQ(failed[0].entity_id, started.device.id);
    EXPECT_EQ(failed[0].ip_address, "127.0.0.7");
    // Confirmation events record the submitting address but no user_id.
    EXPECT_FALSE(failed[0].user_id);

    const Timestamp t1 = t0.plus_minutes(5);
    set_now(t1);
    // Confirming five minutes in is still within the ten-minute lifetime.
    EXPECT_EQ(confirm(started.device.id, started.code, "127.0.0.7"), "ok");
    auto active = device(started.device.id);
    EXPECT_EQ(active.status, DeviceStatus::ACTIVE);
    // The session lifetime runs thirty days from the confirmation instant t1, not from the start
    // of pairing.
    EXPECT_EQ(active.session_expires_at, t1.plus_seconds(30 * 86400));
    // Activation clears both the code hash and its expiry, which is why reusing the code below
    // reports the request as not found.
    EXPECT_FALSE(active.pairing_code_hash);
    EXPECT_FALSE(active.pairing_code_expires_at);
    EXPECT_EQ(active.last_seen_at, t1);
    EXPECT_EQ(active.last_seen_ip, "127.0.0.7");
    ASSERT_TRUE(active.session_token_hash);
    // Only a hash of the returned token is stored.
    EXPECT_EQ(active.session_token_hash->find(last_token_), std::string::npos);

    auto confirmed = events("lan.pairing_confirmed");
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].summary, "Device 'Pixel' paired successfully.");
    EXPECT_EQ(confirmed[0].entity_type, "PairedDevice");
    EXPECT_EQ(confirmed[0].entity_id, started.device.id);
    EXPECT_EQ(confirmed[0].ip_address, "127.0.0.7");
    EXPECT_FALSE(confirmed[0].user_id);

    // The code cannot be used again.
    EXPECT_EQ(confirm(started.device.id, started.code), "Pairing request not found or already completed.");

    // The returned session token matches the stored hash; another does not.
    const std::string token = last_token_;
    // The clock moves a minute so the last_seen_at update from verification is observable.
    set_now(t1.plus_minutes(1));
    auto verified = in_session([&](db::Session& s) { return pairing::verify_device_session(s, active.id, token); });
    ASSERT_TRUE(verified);
    EXPECT_EQ(device(active.id).last_seen_at, t1.plus_minutes(1));
    // Prefixing one character changes the token, so verification against the stored hash fails.
    EXPECT_FALSE(in_session([&](db::Session& s) { return pairing::verify_device_session(s, active.id, "x" + token); }));
}

TEST_F(PairingTest, ExpiredCodeMarksDeviceExpired) {
    const Timestamp t0 = corvalane::utcnow();
    set_now(t0);
    auto started = in_session([&](db::Session& s) { return pairing::start_pairing(s, "Phone", user_.id, 10); });

    // One second past the ten-minute lifetime.
    set_now(t0.plus_minutes(10).plus_seconds(1));
    EXPECT_EQ(confirm(started.device.id, started.code), "This pairing code has expired. Start pairing again.");
    // The expired attempt moves the row to EXPIRED. It is then no longer pending, so the next
    // confirm reports not found.
    EXPECT_EQ(device(started.device.id).status, DeviceStatus::EXPIRED);
    EXPECT_EQ(confirm(started.device.id, started.code), "Pairing request not found or already completed.");
}

TEST_F(PairingTest, CookieIsJudgedByTheLiveDeviceRow) {
    auto phone = active_device("Phone");
    const std::string cookie = pairing::issue_device_cookie_token(SECRET, phone);
    // The token uses only letters, digits, '-', '_' and '.', so it fits in a cookie value without
    // escaping.
    EXPECT_EQ(cookie.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
              std::string::npos);

    const Timestamp seen = corvalane::utcnow().plus_seconds(5);
    // Five seconds ahead of insertion, so a last_seen_at update can be told apart from the
    // inserted row.
    set_now(seen);
    auto user = resolve(cookie);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, user_.id);
    auto after = device(phone.id);
    EXPECT_EQ(after.last_seen_at, seen);
    // resolve receives no address, so last_seen_ip stays empty.
    EXPECT_FALSE(after.last_seen_ip);
    // Resolving a cookie leaves the session token hash as it was.
    EXPECT_EQ(after.session_token_hash, phone.session_token_hash);

    // Revokes through the copy made before resolve, whose last_seen_at is stale.
    auto revoked = in_session([&](db::Session& s) { return pairing::revoke_device(s, phone, user_.id); });
    EXPECT_EQ(revoked.status, DeviceStatus::REVOKED);
    // revoked_at takes the pinned clock.
    EXPECT_EQ(revoked.revoked_at, seen);
    EXPECT_FALSE(revoked.session_token_hash);
    EXPECT_EQ(revoked.last_seen_at, seen);  // the stored row was revoked, not the caller's stale copy
    // The signature is still valid, yet the revoked row refuses the cookie.
    EXPECT_FALSE(resolve(cookie));

    auto audit = events("lan.device_revoked");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].summary, "Device 'Phone' access revoked.");
    EXPECT_EQ(audit[0].user_id, user_.id);
    EXPECT_EQ(audit[0].entity_type, "PairedDevice");
    EXPECT_EQ(audit[0].entity_id, phone.id);
}

TEST_F(PairingTest, RefusedCookies) {
    auto phone = active_device("Phone");
    // Its session ran out one second ago.
    auto lapsed = active_device("Old phone", corvalane::utcnow().plus_seconds(-1));
    auto pending = in_session([&](db::Session& s) {
        models::PairedDevice d;
        d.user_id = user_.id;
        d.device_name = "Pending";
        // Inserted without setting status or any session field.
        db::insert(s, d);
        return d;
    });

    // A signer with the device salt lets the test build tokens for chosen payloads and timestamps.
    corvalane::security::TokenSerializer device_signer(SECRET, pairing::DEVICE_SALT);
    const auto unix_now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const nlohmann::json payload = {{"device_id", phone.id.str()}};
    // Signed 60 seconds inside the 30-day limit, the token still resolves. The "older than 30
    // days" case below is 5 seconds past that limit.
    ASSERT_TRUE(resolve(device_signer.dumps_at(payload, unix_now - COOKIE_MAX_AGE + 60)));

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"older than 30 days", device_signer.dumps_at(payload, unix_now - COOKIE_MAX_AGE - 5)},
        {"session run out", pairing::issue_device_cookie_token(SECRET, lapsed)},
        {"pending device", pairing::issue_device_cookie_token(SECRET, pending)},
        {"unknown device", device_signer.dumps({{"device_id", Uuid::generate().str()}})},
        {"other key", pairing::issue_device_cookie_token("another-secret", phone)},
        {"login salt",
         corvalane::security::TokenSerializer(SECRET, corvalane::services::auth::SESSION_SALT).dumps(payload)},
        {"bad device id", device_signer.dumps({{"device_id", "phone"}})},
        {"no device id", device_signer.dumps({{"user_id", user_.id.str()}})},
        {"garbage", "garbage"},
    };
    // Every case must resolve to no user; the name tags any failure.
    for (const auto& [name, token] : cases) EXPECT_FALSE(resolve(token)) << name;
    // The lapsed device was refused before its last_seen_at could be set.
    EXPECT_FALSE(device(lapsed.id).last_seen_at);
}

TEST_F(PairingTest, ListNewestFirstInEveryStatus) {
    auto a = active_device("A");
    auto b = active_device("B");
    // Revoked without a user id, so its audit event has no user_id, as checked at the end.
    in_session([&](db::Session& s) { pairing::revoke_device(s, b); });
    auto c = active_device("C");
    auto list = in_session([](db::Session& s) { return pairing::list_devices(s); });
    // Devices of every status are listed, newest first: C, then the revoked B, then A.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, c.id);
    EXPECT_EQ(list[1].id, b.id);
    EXPECT_EQ(list[1].status, DeviceStatus::REVOKED);
    EXPECT_EQ(list[2].id, a.id);
    EXPECT_FALSE(events("lan.device_revoked").at(0).user_id);
}

}  // namespace
