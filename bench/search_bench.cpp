// Global search over 10,000 projects, 1,000 artists and 2,000 releases in a migrated temporary
// database: a query that matches a few rows, one that matches none, and a one-letter query that
// matches nearly everything (each kind stops at its limit).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/migrations.hpp"
#include "db/session.hpp"
#include "services/catalog.hpp"
#include "services/releases.hpp"
#include "services/search.hpp"

namespace {

namespace db = corvalane::db;
namespace services = corvalane::services;

// A temporary directory holding a migrated database and the engine over it, filled in the
// constructor and deleted in the destructor.
struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<db::Engine> engine;

    Fixture() {
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so tmpl then
        // holds its path.
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvalane-search-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        db::upgrade_to_head(dir / "corvalane.db");
        engine = std::make_shared<db::Engine>(dir / "corvalane.db", true);
        db::Session s(engine, true);
        std::vector<corvalane::Uuid> artists;
        for (int i = 0; i < 1000; ++i)
            artists.push_back(services::catalog::create_artist(s, "Artist " + std::to_string(i)).id);
        std::vector<corvalane::Uuid> projects;
        for (int i = 0; i < 10000; ++i)
            projects.push_back(
                services::catalog::create_project(s, "Working title " + std::to_string(i), artists[i % 1000]).id);
        // Only the first 2000 projects get a release, one each.
        for (int i = 0; i < 2000; ++i)
            services::releases::create_release(s, projects[i], "Release " + std::to_string(i),
                                               corvalane::models::ReleaseType::STREAMING_SINGLE, std::nullopt);
        // A single commit for all 13,000 rows.
        s.commit();
    }
    ~Fixture() {
        engine->dispose();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void run_query(benchmark::State& state, const std::string& query) {
    // A function-local static, built on the first benchmark's first call and shared by all three
    // benchmarks until the program exits.
    static Fixture f;
    for (auto _ : state) {
        // A new session for each iteration, so opening it and committing are part of the measured
        // time.
        db::Session s(f.engine, false);
        auto result = services::search::global_search(s, query);
        s.commit();
        benchmark::DoNotOptimize(result);
    }
}

void BM_SearchFewMatches(benchmark::State& state) { run_query(state, "title 4242"); }
void BM_SearchNoMatch(benchmark::State& state) { run_query(state, "nothing like this"); }
void BM_SearchEverything(benchmark::State& state) { run_query(state, "e"); }
BENCHMARK(BM_SearchFewMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchEverything)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
