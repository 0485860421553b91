// Analytics at the sizes the page must handle: a 10,000-row CSV parsed and stored in one unit of
// work, and the sums the page shows over 100,000 stored metric rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/migrations.hpp"
#include "db/session.hpp"
#include "services/analytics.hpp"
#include "services/catalog.hpp"

namespace {

namespace db = corvalane::db;
namespace analytics = corvalane::services::analytics;
namespace models = corvalane::models;

// Builds a CSV of one header line and `rows` data lines. Type and channel both cycle on i % 5, so
// each type is always paired with the same channel and every fifth line has an empty channel
// field. Values run from 0.25 to 976.25, and content references run from Reel 0 to Reel 39. For i
// = 7 the line is "video_views,7.25,TikTok,Reel 7".
std::string csv_of(int rows) {
    const char* types[] = {"streams", "video_views", "revenue", "likes", "saves"};
    const char* channels[] = {"Spotify", "TikTok", "Apple Music", "YouTube", ""};
    std::string text = "metric_type,value,channel,content_reference\n";
    for (int i = 0; i < rows; ++i)
        text += std::string(types[i % 5]) + "," + std::to_string(i % 977) + ".25," + channels[i % 5] + ",Reel " +
                std::to_string(i % 40) + "\n";
    return text;
}

// A migrated database in its own temporary directory, holding one project that every import is
// attached to.
struct Database {
    std::filesystem::path dir;
    std::shared_ptr<db::Engine> engine;
    corvalane::Uuid project_id;
    Database() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvalane-analytics-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is
        // passed.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        db::upgrade_to_head(dir / "corvalane.db");
        engine = std::make_shared<db::Engine>(dir / "corvalane.db", true);
        db::Session s(engine, true);
        project_id = corvalane::services::catalog::create_project(s, "Night Drive").id;
        s.commit();
    }
    // The engine is disposed before its directory is removed. The error_code overload stops a
    // failed removal from throwing out of the destructor.
    ~Database() {
        engine->dispose();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void import(const std::string& text) {
        db::Session s(engine, true);
        // Looked up or created by name, so repeated imports share one source.
        auto source = analytics::get_or_create_source(s, "Bench", models::AnalyticsSourceType::OTHER);
        const auto day = corvalane::Date::from_ymd(2026, 11, 1);
        // Both ends of the import's period are the same day.
        analytics::record_import(s, source, analytics::parse_analytics_csv(text), day, day, "USD",
                                 models::RawOrCalculated::RAW, project_id);
        s.commit();
    }
};

void BM_Import10000Rows(benchmark::State& state) {
    Database database;
    const std::string text = csv_of(10000);
    // Each iteration adds another 10,000 rows to the same database. With five iterations, the last
    // import runs against 40,000 rows already stored.
    for (auto _ : state) database.import(text);
}
BENCHMARK(BM_Import10000Rows)->Unit(benchmark::kMillisecond)->Iterations(5);

// Everything the page reads for a project, over 100,000 stored rows.
void BM_PageSums100000Rows(benchmark::State& state) {
    // Static and filled once, since the framework may call the benchmark function more than once.
    // Ten imports of 10,000 rows give the 100,000 rows.
    static Database database;
    static bool filled = false;
    if (!filled) {
        const std::string text = csv_of(10000);
        for (int i = 0; i < 10; ++i) database.import(text);
        filled = true;
    }
    for (auto _ : state) {
        // A session per iteration, opened with false and ended by commit, as one page read.
        db::Session s(database.engine, false);
        auto sums = analytics::page_sums(s, database.project_id);
        auto periods = analytics::totals_by_period(s, database.project_id);
        s.commit();
        benchmark::DoNotOptimize(sums);
        benchmark::DoNotOptimize(periods);
    }
}
BENCHMARK(BM_PageSums100000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
