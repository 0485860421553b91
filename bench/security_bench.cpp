// Cost of reading a signed token (paid on every authenticated request) and of one password hash.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "security/passwords.hpp"
#include "security/tokens.hpp"

namespace sec = corvalane::security;

static void BM_TokenLoads(benchmark::State& state) {
    const sec::TokenSerializer serializer("0123456789abcdef0123456789abcdef", "bench-session");
    // The token is made once outside the loop, so only loads is timed.
    const std::string token = serializer.dumps(
        {{"user_id", "0b6f3c1e-8d3a-4c55-9d57-2f1c7f0e9a10"}, {"issued_at", "2024-01-01T00:00:00.123456+00:00"}});
    for (auto _ : state) {
        auto payload = serializer.loads(token, 43200);
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_TokenLoads);

static void BM_TokenLoadsTampered(benchmark::State& state) {
    const sec::TokenSerializer serializer("0123456789abcdef0123456789abcdef", "bench-session");
    std::string token = serializer.dumps({{"device_id", "0b6f3c1e-8d3a-4c55-9d57-2f1c7f0e9a10"}});
    // Changes the character ten from the end to a different letter ('A' becomes 'B', anything else
    // becomes 'A'), so loads measures a token altered after signing.
    char& c = token[token.size() - 10];
    c = c == 'A' ? 'B' : 'A';
    for (auto _ : state) {
        auto payload = serializer.loads(token, 43200);
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_TokenLoadsTampered);

static void BM_HashPassword(benchmark::State& state) {
    for (auto _ : state) {
        auto hash = sec::hash_password("correct horse battery staple");
        benchmark::DoNotOptimize(hash);
    }
}
// Fixed at five iterations, with the time shown in milliseconds.
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
