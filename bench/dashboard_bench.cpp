// The dashboard, the demo catalogue and the waveform reader at size:
//  - DashboardSummary: the summary and the names its lists need, over 10,000 projects, 20,000
//    asset versions, 1,000 releases, 5,000 deadlines and 10,000 scanner findings;
//  - DemoLoad: migrations and demo-load in a new data directory;
//  - WaveformPeaks: the peaks of a 10-minute 48 kHz 24-bit stereo WAV (in the page cache).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "audio/peaks.hpp"
#include "audio/user_file.hpp"
#include "core/settings.hpp"
#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/all.hpp"
#include "services/catalog.hpp"
#include "services/dashboard.hpp"
#include "services/demo.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = corvalane::db;
namespace models = corvalane::models;
using corvalane::Date;

// Creates a new directory under the system temp directory, named after `name` with a random
// suffix. mkdtemp fills in the XXXXXX, and a failure throws.
fs::path temp_dir(const char* name) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

struct BigCatalogue {
    // Initialised before the constructor body runs, so the directory exists before migration.
    fs::path dir = temp_dir("corvalane-dashboard-bench");
    std::shared_ptr<db::Engine> engine;

    BigCatalogue() {
        db::upgrade_to_head(dir / "corvalane.db");
        engine = std::make_shared<db::Engine>(dir / "corvalane.db", true);
        db::Session s(engine, true);
        // Projects cycle through these five states, so each state gets 2,000 of the 10,000
        // projects.
        const models::ProjectState states[] = {models::ProjectState::IDEA, models::ProjectState::MIX,
                                               models::ProjectState::MASTER, models::ProjectState::RELEASED,
                                               models::ProjectState::ON_HOLD};
        const Date today = corvalane::local_today();
        // One completed scanner run that every finding below belongs to.
        models::ScannerRun run;
        run.started_at = corvalane::utcnow();
        run.status = models::ScannerRunStatus::COMPLETED;
        db::insert(s, run);
        for (int i = 0; i < 10000; ++i) {
            models::Project p;
            p.internal_code = corvalane::services::catalog::format_internal_code(i + 1);
            p.working_title = "Project " + std::to_string(i);
            p.state = states[i % 5];
            db::insert(s, p);
            models::Asset a;
            a.project_id = p.id;
            a.asset_type = models::AssetType::MIX;
            a.label = "Mix";
            db::insert(s, a);
            // Two versions per mix slot, with the second one current: 20,000 versions in all.
            for (int v = 1; v <= 2; ++v) {
                models::AssetVersion version;
                version.asset_id = a.id;
                version.version_number = v;
                version.original_filename = "p" + std::to_string(i) + "_mix_v" + std::to_string(v) + ".wav";
                version.full_path = "/music/" + version.original_filename;
                version.is_current = v == 2;
                db::insert(s, version);
            }
            // Even-numbered projects get a confirmed master share of 100 when i % 4 == 0 and 50
            // otherwise. For example, i = 4 gets 100 and i = 2 gets 50.
            if (i % 2 == 0) {
                models::RightsShare share;
                share.project_id = p.id;
                share.holder_name = "Holder";
                share.share_type = models::RightsShareType::MASTER;
                share.percentage = corvalane::Decimal::from_int(i % 4 == 0 ? 100 : 50, 3);
                share.confirmed = true;
                db::insert(s, share);
            }
            // The first 1,000 projects get a release whose readiness cycles through blocking,
            // warning and ready.
            if (i < 1000) {
                models::Release r;
                r.project_id = p.id;
                r.title = p.working_title;
                r.readiness_status = i % 3 == 0 ? "blocking" : (i % 3 == 1 ? "warning" : "ready");
                db::insert(s, r);
            }
            // The first 5,000 projects get a deadline due at i % 60 − 10 days from today. So i = 0
            // is ten days overdue and i = 59 is 49 days ahead.
            if (i < 5000) {
                models::Deadline d;
                d.project_id = p.id;
                d.title = "Deadline " + std::to_string(i);
                d.deadline_type = models::DeadlineType::MIX_DELIVERY;
                d.due_date = today.plus_days(i % 60 - 10);
                db::insert(s, d);
            }
            // One new-file finding per project: 10,000 in all.
            models::ScannerFinding f;
            f.run_id = run.id;
            f.path = "/music/found_" + std::to_string(i) + ".wav";
            f.finding_type = models::FindingType::NEW_FILE;
            db::insert(s, f);
        }
        s.commit();
    }
    ~BigCatalogue() {
        engine->dispose();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on the first call, then shared by later runs.
BigCatalogue& catalogue() {
    static BigCatalogue c;
    return c;
}

void DashboardSummary(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state) {
        db::Session s(c.engine, false);
        auto summary = corvalane::services::dashboard::build_summary(s);
        auto names = corvalane::services::dashboard::summary_names(s, summary);
        benchmark::DoNotOptimize(names);
        // Each state holds 2,000 projects, so the expected 6,000 amounts to three states' worth.
        // Any other count marks the run as errored.
        if (summary.active_project_count != 6000) state.SkipWithError("unexpected count");
    }
}
BENCHMARK(DashboardSummary)->Unit(benchmark::kMillisecond);

void DemoLoad(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path dir = temp_dir("corvalane-demo-bench");
        // The data directory is passed through the environment. The cache is reset so that
        // get_settings reads the new value rather than an earlier one.
        setenv("CORVALANE_DATA_DIR", dir.c_str(), 1);
        corvalane::config::reset_settings_cache();
        const auto settings = corvalane::config::get_settings();
        settings->ensure_directories();
        db::upgrade_to_head(settings->database_path());
        auto engine = std::make_shared<db::Engine>(settings->database_path(), true);
        // The whole demo load runs inside one session_scope unit of work on the new engine.
        db::session_scope(engine, [&](db::Session& s) { return corvalane::services::demo::load_demo_data(s, *settings); });
        engine->dispose();
        // Removing the directory is kept out of the measured time. Migration, loading and disposal
        // stay inside it.
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(dir, ec);
        state.ResumeTiming();
    }
}
BENCHMARK(DemoLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void WaveformPeaks(benchmark::State& state) {
    const fs::path dir = temp_dir("corvalane-peaks-bench");
    const fs::path file = dir / "ten_minutes.wav";
    {
        // Ten minutes at 48 kHz is 28,800,000 frames. At 6 bytes per frame (2 channels × 3 bytes),
        // that gives 172,800,000 data bytes, which fits in uint32_t.
        const uint32_t frames = 48000u * 600u;
        const uint32_t data = frames * 6u;
        std::string header = "RIFF";
        // Writes little-endian, low byte first, like put16 below.
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        };
        auto put16 = [&](uint16_t v) {
            header.push_back(static_cast<char>(v & 0xff));
            header.push_back(static_cast<char>(v >> 8));
        };
        put32(36 + data);
        header += "WAVEfmt ";
        put32(16);
        put16(1);
        put16(2);
        put32(48000);
        // Byte rate 48000 × 6, block align 6 and 24 bits per sample match the 3-byte stereo
        // frames.
        put32(48000 * 6);
        put16(6);
        put16(24);
        header += "data";
        put32(data);
        std::ofstream out(file, std::ios::binary);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        // A fixed seed, so every run writes the same sample bytes.
        std::mt19937 random(7);
        std::vector<char> block(6 * 48000);
        // Writes one second of random bytes (288,000) at a time, 600 times.
        for (uint32_t second = 0; second < 600; ++second) {
            for (auto& b : block) b = static_cast<char>(random() & 0xff);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Creating the file happens above, outside the timed loop, and it is removed after the loop.
    for (auto _ : state) {
        auto peaks = corvalane::audio::wav_peaks(corvalane::audio::open_user_file(file.string()));
        // The run is marked as errored unless exactly WAVEFORM_BINS peaks come back.
        if (!peaks || peaks->size() != corvalane::audio::WAVEFORM_BINS) state.SkipWithError("no peaks");
        benchmark::DoNotOptimize(peaks);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(WaveformPeaks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
