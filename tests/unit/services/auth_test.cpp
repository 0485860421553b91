/*
 * Tests for the auth service, run against a test database through the DatabaseTest fixture:
 * first-admin setup, password login with its failure counter and timed lock, issuing and verifying
 * session tokens, logout cut-offs, and concurrent wrong passwords. Each AuthTest helper opens its
 * own unit of work, so one step commits before the next step reads it back. attempt commits even
 * when authenticate throws, which is how refused logins keep their counters and audit rows. Tokens
 * are signed with SECRET and the session salt, and are checked in a unit of work opened with
 * false.
 */
#include "services/auth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "models/system.hpp"
#include "security/passwords.hpp"
#include "security/tokens.hpp"
#include "services/pairing.hpp"
#include "services/settings_store.hpp"
#include "support/db.hpp"

namespace auth = corvalane::services::auth;
namespace db = corvalane::db;
namespace models = corvalane::models;
using corvalane::Timestamp;
using corvalane::Uuid;

namespace {

// Signing key for every token these tests issue or verify. Any token signed with a different key
// must be refused, as the "other key" case checks.
constexpr const char* SECRET = "test-secret-key-0123456789abcdef";
// 720 * 60 = 43200 seconds, or twelve hours. It is passed as max_age both to verify and to
// TokenSerializer::loads.
constexpr int64_t MAX_AGE = 720 * 60;

class AuthTest : public testsupport::DatabaseTest {
protected:
    // One login attempt as the login page makes it: the unit of work commits also when the
    // attempt is refused. Returns "ok", "invalid" or "locked".
    std::string attempt(const std::string& username, const std::string& password,
                        const std::optional<std::string>& ip = "127.0.0.1") {
        // Opened with true, unlike the unit of work in verify, because a login attempt writes
        // counters and audit rows.
        db::Session s(database.engine, true);
        std::string outcome;
        try {
            // The returned user is discarded. Only whether authenticate throws, and which error it
            // throws, sets the outcome.
            auth::authenticate(s, username, password, ip);
            outcome = "ok";
        } catch (const corvalane::AccountLockedError& e) {
            EXPECT_STREQ(e.what(), "Too many failed attempts. Try again shortly.");
            outcome = "locked";
        } catch (const corvalane::ValueError& e) {
            EXPECT_STREQ(e.what(), "Invalid username or password.");
            outcome = "invalid";
        }
        // Placed after the catches so that a refused attempt still commits its counter, lock and
        // audit event. Any other exception type skips this commit and propagates out of the test.
        s.commit();
        return outcome;
    }

    // A user row written directly (no Argon2 work) for tests that never check its password.
    models::User plain_user(const std::string& username = "alice") {
        return in_session([&](db::Session& s) {
            models::User u;
            u.username = username;
            // This is no password hash. Tests built on plain_user never log in as this user.
            u.password_hash = "not-a-hash";
            u.display_name = username;
            db::insert(s, u);
            return u;
        });
    }

    models::User load(const Uuid& id) {
        // The result is dereferenced without a check, so id must name an existing row.
        return in_session([&](db::Session& s) { return *db::get<models::User>(s, id); });
    }

    std::vector<models::AuditEvent> events(const std::string& type) {
        return in_session([&](db::Session& s) {
            // ORDER BY rowid returns events in insertion order, so index 0 is the earliest event.
            return db::select<models::AuditEvent>(s, "WHERE event_type = ? ORDER BY rowid", type);
        });
    }

    void set_locked_until(const Uuid& id, std::optional<Timestamp> until) {
        // Sets the lock time directly, which lets a test end a lock or expire it without waiting.
        in_session(
            [&](db::Session& s) { db::execute(s, "UPDATE users SET locked_until = ? WHERE id = ?", until, id); });
    }

    // Verified in a read-only unit of work, as a page's request verifies its session cookie: the
    // user read for one token is remembered for the next until the data changes.
    std::optional<models::User> verify(const std::string& token, int64_t max_age = MAX_AGE) {
        db::Session s(database.engine, false);
        return auth::verify_session_token(s, SECRET, token, max_age);
    }

    // Signs an arbitrary payload with any secret and salt. This produces tokens that
    // issue_session_token would never build, such as ones with missing, malformed or chosen
    // fields.
    std::string signed_session_payload(const nlohmann::json& payload, const std::string& secret = SECRET,
                                       const std::string& salt = auth::SESSION_SALT) {
        return corvalane::security::TokenSerializer(secret, salt).dumps(payload);
    }
};

TEST_F(AuthTest, FirstAdminIsCreatedOnceWithTrimmedNamesAndExactPassword) {
    EXPECT_FALSE(in_session([](db::Session& s) { return auth::has_any_user(s); }));
    EXPECT_FALSE(
        in_session([](db::Session& s) { return corvalane::services::settings_store::is_first_run_complete(s); }));

    // The username and display name are trimmed. A display name that is blank after trimming falls
    // back to the username. The password " pw " is hashed exactly as given.
    auto admin = in_session([](db::Session& s) { return auth::create_first_admin(s, "  alice \t", " pw ", "   "); });
    EXPECT_EQ(admin.username, "alice");
    EXPECT_EQ(admin.display_name, "alice");
    EXPECT_TRUE(admin.is_admin);
    EXPECT_EQ(admin.failed_login_count, 0);
    // The stored hash is in Argon2id's encoded format, not plain text.
    EXPECT_NE(admin.password_hash.find("$argon2id$"), std::string::npos);
    EXPECT_TRUE(corvalane::security::verify_password(admin.password_hash, " pw "));  // not trimmed

    EXPECT_TRUE(in_session([](db::Session& s) { return auth::has_any_user(s); }));
    EXPECT_TRUE(
        in_session([](db::Session& s) { return corvalane::services::settings_store::is_first_run_complete(s); }));

    auto setup = events("auth.first_run_setup");
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0].summary, "Administrator account 'alice' created during first-run setup.");
    EXPECT_EQ(setup[0].user_id, admin.id);
    EXPECT_EQ(setup[0].entity_type, "User");
    EXPECT_EQ(setup[0].entity_id, admin.id);

    // A second setup is refused before any hashing and changes nothing.
    db::Session s(database.engine, true);
    try {
        auth::create_first_admin(s, "bob", "pw", "Bob");
        FAIL() << "second administrator created";
    } catch (const corvalane::ValueError& e) {
        EXPECT_STREQ(e.what(), "An administrator account already exists.");
    }
    s.commit();
    // The refused call left the single user and the single setup event in place.
    EXPECT_EQ(in_session([](db::Session& s) { return db::count<models::User>(s); }), 1);
    EXPECT_EQ(events("auth.first_run_setup").size(), 1u);
}

TEST_F(AuthTest, FirstAdminKeepsAGivenDisplayName) {
    auto admin = in_session([](db::Session& s) { return auth::create_first_admin(s, "alice", "pw", "  Alice A. "); });
    // A non-blank display name is kept after trimming, including its inner space and dot.
    EXPECT_EQ(admin.display_name, "Alice A.");
}

TEST_F(AuthTest, LockOutSequence) {
    auto admin = in_session([](db::Session& s) { return auth::create_first_admin(s, "alice", "right", ""); });

    // Four wrong passwords count up without a lock; the fifth is still the plain message and locks.
    for (int i = 1; i <= 5; ++i) {
        // Attempts 1 to 4 only raise the counter. The fifth returns the same "invalid" message as
        // the others while setting locked_until, so the caller learns of the lock only on its next
        // attempt.
        EXPECT_EQ(attempt("alice", "wrong"), "invalid") << i;
        auto u = load(admin.id);
        EXPECT_EQ(u.failed_login_count, i);
        EXPECT_EQ(u.locked_until.has_value(), i == 5) << i;
    }
    auto locked = load(admin.id);
    const Timestamp now = corvalane::utcnow();
    // locked_until is set before now is read. A bound between 55 and 60 seconds therefore pins a
    // one-minute lock and allows up to five seconds of test run time.
    EXPECT_GT(*locked.locked_until, now.plus_seconds(55));
    EXPECT_LE(*locked.locked_until, now.plus_seconds(60));

    // While locked even the right password is refused, and nothing is counted.
    EXPECT_EQ(attempt("alice", "right"), "locked");
    // A blocked attempt neither checks nor counts the password, and it leaves the lock time
    // unchanged.
    EXPECT_EQ(load(admin.id).failed_login_count, 5);
    EXPECT_EQ(load(admin.id).locked_until, locked.locked_until);
    auto blocked = events("auth.login_blocked");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].summary, "Login blocked for 'alice': account temporarily locked.");
    EXPECT_EQ(blocked[0].user_id, admin.id);
    EXPECT_EQ(blocked[0].ip_address, "127.0.0.1");

    // The lock runs out: the count stays, and one more wrong password locks again at once.
    set_locked_until(admin.id, corvalane::utcnow().plus_seconds(-1));
    EXPECT_EQ(attempt("alice", "wrong"), "invalid");
    auto relocked = load(admin.id);
    // The counter resumes at 6 instead of restarting. Because 6 is already past the threshold,
    // this single failure locks the account again at once.
    EXPECT_EQ(relocked.failed_login_count, 6);
    EXPECT_GT(*relocked.locked_until, corvalane::utcnow());
    EXPECT_EQ(attempt("alice", "right"), "locked");

    // After that lock, the right password logs in and resets everything.
    set_locked_until(admin.id, corvalane::utcnow().plus_seconds(-1));
    // The right password works once the lock has expired, and success clears the counter, the lock
    // and sets last_login_at.
    EXPECT_EQ(attempt("alice", "right"), "ok");
    auto after = load(admin.id);
    EXPECT_EQ(after.failed_login_count, 0);
    EXPECT_FALSE(after.locked_until.has_value());
    ASSERT_TRUE(after.last_login_at.has_value());
    EXPECT_GT(*after.last_login_at, corvalane::utcnow().plus_seconds(-30));

    auto failed = events("auth.login_failed");
    // 6 = the five failures before the first lock plus one after it. The two blocked attempts are
    // audited as auth.login_blocked, not as failures.
    ASSERT_EQ(failed.size(), 6u);
    for (const auto& e : failed) {
        EXPECT_EQ(e.summary, "Login failed for 'alice': bad password.");
        EXPECT_EQ(e.user_id, admin.id);
        EXPECT_EQ(e.ip_address, "127.0.0.1");
    }
    auto success = events("auth.login_success");
    ASSERT_EQ(success.size(), 1u);
    EXPECT_EQ(success[0].summary, "'alice' logged in.");
    EXPECT_EQ(success[0].user_id, admin.id);
}

TEST_F(AuthTest, UnknownUsernameIsAuditedAsTypedAndCountsNothing) {
    auto alice = plain_user("alice");
    // The username is trimmed for lookup but matched case-sensitively, so "Alice" does not find
    // "alice". The audit summary still quotes the raw input with its spaces.
    EXPECT_EQ(attempt("  Alice ", "whatever", "10.0.0.9"), "invalid");  // case-sensitive: unknown
    // Six failures, more than enough to lock a real account, but an unknown name has no row to
    // count on. A missing IP is allowed.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(attempt(" nobody ", "x", std::nullopt), "invalid");

    auto failed = events("auth.login_failed");
    // 7 = the one "  Alice " attempt plus six " nobody " attempts.
    ASSERT_EQ(failed.size(), 7u);
    EXPECT_EQ(failed[0].summary, "Login failed for unknown username '  Alice '.");
    EXPECT_EQ(failed[0].ip_address, "10.0.0.9");
    EXPECT_FALSE(failed[0].user_id.has_value());
    EXPECT_EQ(failed[1].summary, "Login failed for unknown username ' nobody '.");
    // std::nullopt for the IP is stored as no value, not as an empty string.
    EXPECT_FALSE(failed[1].ip_address.has_value());
    EXPECT_EQ(load(alice.id).failed_login_count, 0);
    EXPECT_FALSE(load(alice.id).locked_until.has_value());
}

TEST_F(AuthTest, UsernameWithSurroundingSpacesLogsInAsTrimmedName) {
    auto admin = in_session([](db::Session& s) { return auth::create_first_admin(s, "alice", "right", "Alice"); });
    // Leading and trailing whitespace, tab included, is trimmed before lookup. The returned user
    // carries the stored name.
    auto user = in_session([](db::Session& s) { return auth::authenticate(s, "  alice\t", "right", "127.0.0.5"); });
    EXPECT_EQ(user.id, admin.id);
    EXPECT_EQ(user.username, "alice");
    auto success = events("auth.login_success");
    ASSERT_EQ(success.size(), 1u);
    EXPECT_EQ(success[0].summary, "'alice' logged in.");
    EXPECT_EQ(success[0].ip_address, "127.0.0.5");
}

TEST_F(AuthTest, TokenCarriesHyphenatedIdAndIsoIssueTime) {
    auto alice = plain_user();
    const std::string token = auth::issue_session_token(SECRET, alice);
    // The token contains only letters, digits, '-', '_' and '.', so it can be placed in a cookie
    // without escaping.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
              std::string::npos);
    auto payload = corvalane::security::TokenSerializer(SECRET, auth::SESSION_SALT).loads(token, MAX_AGE);
    ASSERT_TRUE(payload);
    // user_id is the string form from Uuid::str, and issued_at is an ISO time with an explicit
    // +00:00 offset.
    EXPECT_EQ((*payload)["user_id"], alice.id.str());
    const std::string issued = (*payload)["issued_at"];
    EXPECT_EQ(issued.substr(issued.size() - 6), "+00:00");
    ASSERT_TRUE(Timestamp::parse(issued));
    EXPECT_LE(*Timestamp::parse(issued), corvalane::utcnow());

    auto verified = verify(token);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->id, alice.id);
}

TEST_F(AuthTest, LogoutRevokesEarlierTokensOnly) {
    auto alice = plain_user();
    const std::string before = auth::issue_session_token(SECRET, alice);
    ASSERT_TRUE(verify(before));

    // Logout stores a per-user cut-off time. Tokens issued up to that time are refused afterwards,
    // while a token issued later verifies.
    in_session([&](db::Session& s) { auth::logout(s, alice, "127.0.0.1"); });
    EXPECT_FALSE(verify(before));
    const std::string after = auth::issue_session_token(SECRET, alice);
    EXPECT_TRUE(verify(after));

    auto cutoff = in_session([&](db::Session& s) {
        // Reads the cut-off under its raw key, "session_invalidated_before:" followed by the user
        // id. It is stored as an ISO string.
        return corvalane::services::settings_store::get_setting(s, "session_invalidated_before:" + alice.id.str());
    });
    ASSERT_TRUE(cutoff.is_string());
    EXPECT_TRUE(Timestamp::parse(cutoff.get<std::string>()));

    auto logged_out = events("auth.logout");
    ASSERT_EQ(logged_out.size(), 1u);
    EXPECT_EQ(logged_out[0].summary, "'alice' logged out.");
    EXPECT_EQ(logged_out[0].user_id, alice.id);
    EXPECT_EQ(logged_out[0].ip_address, "127.0.0.1");
}

TEST_F(AuthTest, IssueTimeAtTheCutOffIsRefused) {
    auto alice = plain_user();
    in_session([&](db::Session& s) {
        // Writes a fixed cut-off under session_cutoff_key so that each case below can place
        // issued_at exactly around it.
        corvalane::services::settings_store::set_setting(s, auth::session_cutoff_key(alice.id),
                                                         "2030-01-01T00:00:00+00:00");
    });
    // A token is refused at the cut-off instant and before it, and accepted from one microsecond
    // after. The +01:00 case is the same instant, so the comparison is between instants, not
    // strings.
    const struct {
        const char* issued_at;
        bool accepted;
    } cases[] = {
        {"2030-01-01T00:00:00+00:00", false},        {"2030-01-01T00:00:00.000000+00:00", false},
        {"2029-12-31T23:59:59.999999+00:00", false}, {"2030-01-01T00:00:00.000001+00:00", true},
        {"2030-01-01T01:00:00+01:00", false},  // the same instant in another offset
        {"2030-01-01T00:00:01+00:00", true},
    };
    for (const auto& c : cases) {
        // Only issued_at varies between cases. The user exists and no other field changes.
        auto token = signed_session_payload({{"user_id", alice.id.str()}, {"issued_at", c.issued_at}});
        EXPECT_EQ(verify(token).has_value(), c.accepted) << c.issued_at;
    }
}

TEST_F(AuthTest, ForeignOrMalformedTokensAreRefused) {
    auto alice = plain_user();
    const std::string now = corvalane::utcnow().to_iso();
    const nlohmann::json good = {{"user_id", alice.id.str()}, {"issued_at", now}};
    // A baseline that is accepted, so each case below fails only because of its single change.
    ASSERT_TRUE(verify(signed_session_payload(good)));

    const std::string valid = auth::issue_session_token(SECRET, alice);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"device salt", signed_session_payload(good, SECRET, corvalane::services::pairing::DEVICE_SALT)},
        {"other key", signed_session_payload(good, "another-secret-key")},
        {"tampered", valid.substr(0, valid.size() - 2) + (valid.back() == 'A' ? "BB" : "AA")},
        {"empty", ""},
        {"garbage", "not.a.token"},
        {"no user id", signed_session_payload({{"issued_at", now}})},
        {"no issue time", signed_session_payload({{"user_id", alice.id.str()}})},
        {"bad user id", signed_session_payload({{"user_id", "alice"}, {"issued_at", now}})},
        {"bad issue time", signed_session_payload({{"user_id", alice.id.str()}, {"issued_at", "yesterday"}})},
        {"numeric fields", signed_session_payload({{"user_id", 5}, {"issued_at", 5}})},
        {"not a map", signed_session_payload(nlohmann::json::array({alice.id.str(), now}))},
        {"unknown user", signed_session_payload({{"user_id", Uuid::generate().str()}, {"issued_at", now}})},
    };
    for (const auto& [name, token] : cases) EXPECT_FALSE(verify(token)) << name;
    // An empty secret refuses a token that is valid under SECRET.
    EXPECT_FALSE(in_session([&](db::Session& s) { return auth::verify_session_token(s, "", valid, MAX_AGE); }));
}

TEST_F(AuthTest, TokenOlderThanMaxAgeIsRefusedWithoutCutOff) {
    auto alice = plain_user();
    const nlohmann::json payload = {{"user_id", alice.id.str()}, {"issued_at", corvalane::utcnow().to_iso()}};
    corvalane::security::TokenSerializer serializer(SECRET, auth::SESSION_SALT);
    const auto unix_now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // issued_at is the current time in both tokens, so only the signing time set through dumps_at
    // decides. Signing 5 s beyond MAX_AGE is refused, and signing 60 s inside it is accepted.
    EXPECT_FALSE(verify(serializer.dumps_at(payload, unix_now - MAX_AGE - 5)));
    EXPECT_TRUE(verify(serializer.dumps_at(payload, unix_now - MAX_AGE + 60)));
}

TEST_F(AuthTest, TokenOfDeletedUserIsRefused) {
    auto alice = plain_user();
    const std::string token = auth::issue_session_token(SECRET, alice);
    ASSERT_TRUE(verify(token));
    // The token stays correctly signed, but verification reloads the user and finds no row.
    in_session([&](db::Session& s) { db::execute(s, "DELETE FROM users WHERE id = ?", alice.id); });
    EXPECT_FALSE(verify(token));
}

// Sixteen simultaneous wrong passwords for one account, each in its own unit of work: every
// attempt judged a bad password is counted exactly once, and the lock check sees the committed
// count, so exactly the first five are judged and the rest are refused as locked.
TEST_F(AuthTest, ConcurrentWrongPasswordsAreCountedExactly) {
    auto admin = in_session([](db::Session& s) { return auth::create_first_admin(s, "alice", "right", ""); });
    constexpr int THREADS = 16;
    // Each thread adds to exactly one of bad, locked or other, and ready counts the threads
    // waiting at the start line.
    std::atomic<int> bad{0}, locked{0}, other{0}, ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        // Every thread registers as ready and then spins on go, so all sixteen attempts start at
        // nearly the same moment.
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            try {
                // The session is opened inside the outer try, so a failure to open or a busy
                // time-out is counted as other instead of ending the thread.
                db::Session s(database.engine, true);
                try {
                    auth::authenticate(s, "alice", "wrong", "127.0.0.1");
                    // Login with the wrong password succeeding would be counted here, and the test
                    // requires this never happens.
                    other.fetch_add(1);
                } catch (const corvalane::AccountLockedError&) {
                    // Commits before counting, as attempt does. If the commit throws, the outer
                    // catch counts other, so no thread is counted twice.
                    s.commit();
                    locked.fetch_add(1);
                    return;
                } catch (const corvalane::ValueError&) {
                    s.commit();
                    bad.fetch_add(1);
                    return;
                }
            } catch (...) {
                other.fetch_add(1);  // e.g. the database stayed busy past the time-out
            }
        });
    }
    while (ready.load() < THREADS) std::this_thread::yield();
    go.store(true);
    for (auto& t : threads) t.join();

    EXPECT_EQ(bad + locked + other, THREADS);
    const auto stored = load(admin.id);
    // Each bad-password judgement must reach the stored counter, with no increments lost between
    // concurrent units of work.
    EXPECT_EQ(stored.failed_login_count, bad.load());
    EXPECT_EQ(static_cast<int>(events("auth.login_failed").size()), bad.load());
    EXPECT_EQ(static_cast<int>(events("auth.login_blocked").size()), locked.load());
    // Whatever was judged at all, the first five judgements were bad passwords and the rest locks.
    EXPECT_EQ(bad.load(), std::min<int>(auth::LOGIN_LOCKOUT_THRESHOLD, bad.load() + locked.load()));
    EXPECT_EQ(other.load(), 0);
}

}  // namespace
