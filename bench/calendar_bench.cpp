// The calendar file of 1,000 open deadlines, read from a migrated temporary database and written
// as iCalendar text, as the download does it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/migrations.hpp"
#include "db/session.hpp"
#include "services/calendar.hpp"

namespace {

namespace db = corvalane::db;
namespace calendar = corvalane::services::calendar;

// A migrated temporary database holding 1,000 deadlines, built once.
struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<db::Engine> engine;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvalane-calendar-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        db::upgrade_to_head(dir / "corvalane.db");
        engine = std::make_shared<db::Engine>(dir / "corvalane.db", true);
        db::Session s(engine, true);
        // Due dates are start plus i % 400 days, so the 1,000 deadlines spread over 400 days, with
        // up to three on one day.
        const auto start = corvalane::local_today();
        for (int i = 0; i < 1000; ++i) {
            // Titles carry a comma, a semicolon and a backslash, and the notes carry a newline.
            // iCalendar text must escape all of these, so the export does real escaping work.
            calendar::create_deadline(s, "Deadline " + std::to_string(i) + ", with; text\\to escape",
                                      corvalane::models::DeadlineType::MIX_DELIVERY, start.plus_days(i % 400),
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::string("Notes for deadline ") + std::to_string(i) + "\nsecond line");
        }
        s.commit();
    }
    ~Fixture() {
        engine->dispose();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_ExportIcs1000(benchmark::State& state) {
    // Static, so the database is built once, before the first timed iteration.
    static Fixture f;
    for (auto _ : state) {
        db::Session s(f.engine, false);
        // Both the listing and the export fall inside the timing, with one read session per
        // iteration, as the download uses.
        auto text = calendar::export_ics(calendar::list_deadlines(s, {}, {}, {}, false));
        s.commit();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ExportIcs1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
