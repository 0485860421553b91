// Cost of generating a marketing draft of each of the sixteen types for a project with every
// value the templates read (an artist, lists, BPM) and a release, on a migrated temporary
// database file: the context built from the rows, the template rendered, the draft and its audit
// event inserted. The templates are compiled before the first measurement. Also: rendering alone,
// and one generation committed as its own unit of work, as a request makes it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/all.hpp"
#include "services/catalog.hpp"
#include "services/marketing.hpp"

namespace {

namespace db = corvalane::db;
namespace models = corvalane::models;
namespace marketing = corvalane::services::marketing;
using Type = models::MarketingDraftType;

struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<db::Engine> engine;
    models::Project project;
    models::Release release;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvalane-marketing-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        db::upgrade_to_head(dir / "corvalane.db");
        engine = std::make_shared<db::Engine>(dir / "corvalane.db", true);

        db::Session s(engine, true);
        models::Artist artist;
        artist.name = "Aurora Fields";
        db::insert(s, artist);
        project = corvalane::services::catalog::create_project(s, "Glass Horizon WIP", artist.id);
        project.final_title = "Glass Horizon";
        project.featured_artists = {"Mika Ro", "Jun Park"};
        project.genre = "Deep House";
        project.mood = "hazy";
        project.bpm = corvalane::Decimal::from_int(122);
        project.musical_key = "Am";
        project.instruments = {"Rhodes", "808 bass", "strings"};
        project.vocal_style = "breathy falsetto";
        db::update(s, project);
        release.project_id = project.id;
        release.release_type = models::ReleaseType::STREAMING_SINGLE;
        release.title = "Glass Horizon";
        release.release_date = corvalane::Date::from_ymd(2027, 3, 14);
        release.distributor = "Ditto Music";
        db::insert(s, release);
        s.commit();
        marketing::check_draft_templates();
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

// One generation after another in one open unit of work (rolled back at the end).
void BM_GenerateDraft(benchmark::State& state) {
    auto& f = fixture();
    const auto type = static_cast<Type>(state.range(0));
    state.SetLabel(db::value_str(type));
    db::Session s(f.engine, true);
    for (auto _ : state) {
        auto draft = marketing::generate_draft(s, type, f.project, &f.release);
        benchmark::DoNotOptimize(draft);
    }
    s.rollback();
}
BENCHMARK(BM_GenerateDraft)->DenseRange(0, 15)->Unit(benchmark::kMicrosecond);

// The context and the template alone, without the database.
void BM_Render(benchmark::State& state) {
    auto& f = fixture();
    const auto type = static_cast<Type>(state.range(0));
    state.SetLabel(db::value_str(type));
    db::Session s(f.engine, false);
    const auto context = marketing::build_project_context(s, f.project, &f.release);
    for (auto _ : state) {
        auto rendered = marketing::render(type, context);
        benchmark::DoNotOptimize(rendered);
    }
}
BENCHMARK(BM_Render)->DenseRange(0, 15)->Unit(benchmark::kMicrosecond);

// A generation committed on its own, as the generate form does.
void BM_GenerateDraftCommitted(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        db::Session s(f.engine, true);
        auto draft = marketing::generate_draft(s, Type::SYNC_PITCH, f.project, &f.release);
        s.commit();
        benchmark::DoNotOptimize(draft);
    }
}
BENCHMARK(BM_GenerateDraftCommitted)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
