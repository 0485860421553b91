// Per-request cost of recognising a login cookie and a device cookie on a warm database: a
// migrated temporary file with one user and one active device. Neither path does Argon2 work.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/time.hpp"
#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/user.hpp"
#include "security/tokens.hpp"
#include "services/auth.hpp"
#include "services/pairing.hpp"

namespace {

namespace auth = corvalane::services::auth;
namespace pairing = corvalane::services::pairing;
namespace db = corvalane::db;
namespace models = corvalane::models;

constexpr const char* SECRET = "bench-secret-key-0123456789abcdef0123456789";
constexpr int64_t LOGIN_MAX_AGE = 720 * 60;
constexpr int64_t DEVICE_MAX_AGE = 30 * 86400;

struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<db::Engine> engine;
    std::string session_token;
    std::string device_token;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvalane-auth-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        db::upgrade_to_head(dir / "corvalane.db");
        engine = std::make_shared<db::Engine>(dir / "corvalane.db", true);

        db::Session s(engine, true);
        models::User user;
        user.username = "alice";
        user.password_hash = "unused";
        user.display_name = "Alice";
        db::insert(s, user);
        models::PairedDevice device;
        device.user_id = user.id;
        device.device_name = "Phone";
        device.status = models::DeviceStatus::ACTIVE;
        device.session_token_hash = "unused";
        device.session_expires_at = corvalane::utcnow().plus_seconds(pairing::SESSION_LIFETIME_DAYS * 86400);
        db::insert(s, device);
        // A cut-off in the past, so the check reads one settings row as after a logout.
        auth::invalidate_all_sessions(s, user);
        s.commit();

        session_token = auth::issue_session_token(SECRET, user);
        device_token = pairing::issue_device_cookie_token(SECRET, device);
    }
    ~Fixture() {
        engine->dispose();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The signature and age check alone.
void BM_SessionTokenSignatureOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto payload =
            corvalane::security::TokenSerializer(SECRET, auth::SESSION_SALT).loads(f.session_token, LOGIN_MAX_AGE);
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_SessionTokenSignatureOnly);

// verify_session_token inside an open read transaction: the token check itself.
void BM_VerifySessionToken(benchmark::State& state) {
    auto& f = fixture();
    db::Session s(f.engine, false);
    for (auto _ : state) {
        auto user = auth::verify_session_token(s, SECRET, f.session_token, LOGIN_MAX_AGE);
        if (!user) state.SkipWithError("token refused");
        benchmark::DoNotOptimize(user);
    }
}
BENCHMARK(BM_VerifySessionToken);

// As a request does it: a session of its own per call, begun and ended.
void BM_VerifySessionTokenSessionPerCall(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        db::Session s(f.engine, false);
        auto user = auth::verify_session_token(s, SECRET, f.session_token, LOGIN_MAX_AGE);
        if (!user) state.SkipWithError("token refused");
        s.commit();
        benchmark::DoNotOptimize(user);
    }
}
BENCHMARK(BM_VerifySessionTokenSessionPerCall);

// resolve_device_from_cookie inside an open write transaction (it writes last_seen_at).
void BM_ResolveDeviceFromCookie(benchmark::State& state) {
    auto& f = fixture();
    db::Session s(f.engine, true);
    for (auto _ : state) {
        auto user = pairing::resolve_device_from_cookie(s, SECRET, f.device_token, DEVICE_MAX_AGE);
        if (!user) state.SkipWithError("cookie refused");
        benchmark::DoNotOptimize(user);
    }
    s.commit();
}
BENCHMARK(BM_ResolveDeviceFromCookie);

// As a request does it: a write session per call, committed (one WAL commit each).
void BM_ResolveDeviceFromCookieSessionPerCall(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        db::Session s(f.engine, true);
        auto user = pairing::resolve_device_from_cookie(s, SECRET, f.device_token, DEVICE_MAX_AGE);
        if (!user) state.SkipWithError("cookie refused");
        s.commit();
        benchmark::DoNotOptimize(user);
    }
}
BENCHMARK(BM_ResolveDeviceFromCookieSessionPerCall);

}  // namespace

BENCHMARK_MAIN();
