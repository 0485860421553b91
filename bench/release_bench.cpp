// Cost of one readiness evaluation of a release whose project has 100 asset versions (10 slots of
// 10, each slot with a current version, the master analysed), 50 contributors, 20 rights shares
// and 20 clearances, on a migrated temporary database file. Each evaluation is its own committed
// unit of work, as a request makes it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/time.hpp"
#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/all.hpp"
#include "services/catalog.hpp"
#include "services/checklist.hpp"
#include "services/rights.hpp"

namespace {

namespace db = corvalane::db;
namespace models = corvalane::models;
namespace checklist = corvalane::services::checklist;
namespace rights = corvalane::services::rights;

// A migrated temporary database with one project filled to the sizes the benchmarks need, and one
// release on it.
struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<db::Engine> engine;
    corvalane::Uuid release_id;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvalane-release-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        db::upgrade_to_head(dir / "corvalane.db");
        engine = std::make_shared<db::Engine>(dir / "corvalane.db", true);

        db::Session s(engine, true);
        auto project = corvalane::services::catalog::create_project(s, "Night Drive");
        // Ten slot types with ten versions each: 100 versions.
        const models::AssetType types[] = {
            models::AssetType::MIX,       models::AssetType::MASTER,        models::AssetType::INSTRUMENTAL,
            models::AssetType::ACAPELLA,  models::AssetType::CLEAN_VERSION, models::AssetType::NO_DRUMS,
            models::AssetType::NO_VOCALS, models::AssetType::STEMS,         models::AssetType::ARTWORK,
            models::AssetType::OTHER};
        for (auto type : types) {
            models::Asset slot;
            slot.project_id = project.id;
            slot.asset_type = type;
            slot.label = "Slot";
            db::insert(s, slot);
            for (int v = 1; v <= 10; ++v) {
                models::AssetVersion version;
                version.asset_id = slot.id;
                version.version_number = v;
                version.original_filename = "NightDrive_v" + std::to_string(v) + ".wav";
                version.full_path = "/music/" + version.original_filename;
                // Only version 10 of each slot is current and approved. Versions 1 to 9 stay
                // pending.
                version.is_current = v == 10;
                version.approval_status = v == 10 ? models::ApprovalStatus::APPROVED : models::ApprovalStatus::PENDING;
                db::insert(s, version);
                // Every version gets an analysis at 48 kHz and 24 bits, so there are 100 analyses.
                models::AudioAnalysis analysis;
                analysis.asset_version_id = version.id;
                analysis.sample_rate = 48000;
                analysis.bit_depth = 24;
                analysis.analyzed_at = corvalane::utcnow();
                db::insert(s, analysis);
            }
        }
        for (int i = 0; i < 50; ++i) {
            rights::ContributorFields c;
            c.name = "Contributor " + std::to_string(i);
            // Even-numbered contributors are approved: 25 of the 50.
            c.approved = i % 2 == 0;
            rights::add_contributor(s, project.id, c);
        }
        for (int i = 0; i < 20; ++i) {
            rights::RightsShareFields share;
            share.holder_name = "Holder " + std::to_string(i);
            // Odd i gives a MASTER share and even i a COMPOSITION share. That makes ten of each at
            // 10 percent, so each type sums to 100.
            share.share_type = i % 2 ? models::RightsShareType::MASTER : models::RightsShareType::COMPOSITION;
            share.percentage = 10;
            share.confirmed = true;
            rights::add_rights_share(s, project.id, share);
            rights::ClearanceFields clearance;
            clearance.clearance_type = models::ClearanceType::SAMPLE;
            clearance.description = "Sample " + std::to_string(i);
            rights::add_clearance(s, project.id, clearance);
        }
        models::Release release;
        release.project_id = project.id;
        release.release_type = models::ReleaseType::STREAMING_SINGLE;
        release.title = "Night Drive";
        db::insert(s, release);
        release_id = release.id;
        // One evaluation already runs in setup before the commit, so every measured evaluation
        // follows an earlier one on the same release.
        checklist::evaluate_release(s, release);
        s.commit();
    }
    ~Fixture() {
        engine->dispose();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    // Built on the first call and shared by both benchmarks.
    static Fixture f;
    return f;
}

void BM_EvaluateRelease(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        db::Session s(f.engine, true);
        // The release is reloaded by id in each new session, as a request starts from the id
        // alone.
        auto release = db::get<models::Release>(s, f.release_id);
        auto results = checklist::evaluate_release(s, *release);
        // Committing each iteration puts the cost of the write transaction into the measurement.
        s.commit();
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_EvaluateRelease)->Unit(benchmark::kMillisecond);

// The lookups alone, in a read transaction.
void BM_LoadReleaseFacts(benchmark::State& state) {
    auto& f = fixture();
    // One read session is held across all iterations, and the release is loaded once before the
    // loop, so only load_release_facts is timed.
    db::Session s(f.engine, false);
    auto release = db::get<models::Release>(s, f.release_id);
    for (auto _ : state) {
        auto facts = checklist::load_release_facts(s, *release);
        benchmark::DoNotOptimize(facts);
    }
}
BENCHMARK(BM_LoadReleaseFacts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
