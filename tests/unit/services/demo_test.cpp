// The demo catalogue over a real database and data folder: the synthetic WAV writer, what a load
// creates, and a clean that removes exactly the loaded rows (or nothing, when a user's row still
// needs one of them).
#include "services/demo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "audio/peaks.hpp"
#include "audio/user_file.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "services/calendar.hpp"
#include "services/catalog.hpp"
#include "services/settings_store.hpp"
#include "support/db.hpp"
#include "support/files.hpp"

namespace corvalane {
namespace {

namespace fs = std::filesystem;
using namespace models;
namespace demo = services::demo;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the rows of every table that all_tables lists, keyed by table name, so a whole database
// state can be compared with one map equality. Each table costs one COUNT(*) query, stepped once,
// with the count read from column 0.
std::map<std::string, int64_t> table_counts(db::Session& s) {
    std::map<std::string, int64_t> out;
    for (const db::TableInfo* t : all_tables()) {
        auto st = s.prepare("SELECT COUNT(*) FROM " + t->name);
        st.step();
        out[t->name] = st.column(0).getInt64();
    }
    return out;
}

// Each call to load, clean and counts goes through its own in_session call. This lets a test read
// the database between a load and a clean, and read it again after.
struct Demo : testsupport::DatabaseTest {
    config::Settings settings;
    void SetUp() override {
        // The data folder is the test database's temporary folder, so the demo's audio files land
        // where the test can list them and where they are removed with the test.
        settings.data_dir = database.dir.path;
        // The scan reads its size limit from the process settings.
        setenv("CORVALANE_DATA_DIR", database.dir.path.c_str(), 1);
        // The cache is reset after setenv because settings read earlier would still hold the old
        // data folder.
        config::reset_settings_cache();
    }
    void TearDown() override {
        // Undoing both the variable and the cache keeps this test's folder out of later tests in
        // the same process.
        unsetenv("CORVALANE_DATA_DIR");
        config::reset_settings_cache();
    }
    demo::DemoSummary load() {
        return in_session([&](db::Session& s) { return demo::load_demo_data(s, settings); });
    }
    int64_t clean() {
        return in_session([&](db::Session& s) { return demo::clean_demo_data(s); });
    }
    std::map<std::string, int64_t> counts() {
        return in_session([&](db::Session& s) { return table_counts(s); });
    }
};

// Each file is a 44-byte header plus 16-bit samples. At 1.5 s mono the data is 132300 bytes,
// giving 132344. At 1 s the file is 88244. Stereo doubles the data to 176400. All three sizes
// imply 44100 frames a second.
TEST(SineWav, SizesFramesAndRefusals) {
    testsupport::TempDir dir;
    struct Case {
        demo::SineOptions options;
        uint64_t size;
    };
    const std::vector<Case> cases = {
        {{.seconds = 1.5}, 132344},
        {{.seconds = 1.0}, 88244},
        {{.seconds = 1.0, .channels = 2}, 44 + 176400},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The "sub" folder does not exist beforehand, so the writer must create missing parent
        // folders; the test also expects it to return the path it wrote.
        const auto path = dir.path / "sub" / ("tone" + std::to_string(n++) + ".wav");
        EXPECT_EQ(demo::generate_sine_wav(path, c.options), path);
        EXPECT_EQ(fs::file_size(path), c.size);
    }
    // Stereo frames carry the same sample twice.
    const std::string bytes = read_bytes(dir.path / "sub" / "tone2.wav");
    // After the 44-byte header each stereo frame takes 4 bytes: bytes 0-1 hold one channel and
    // bytes 2-3 the other. The two halves must match over the first 200 frames.
    for (size_t frame = 0; frame < 200; ++frame) ASSERT_EQ(bytes.substr(44 + frame * 4, 2), bytes.substr(46 + frame * 4, 2));

    // The envelope is flat at 0.2 of full scale.
    const auto peaks = audio::wav_peaks(audio::open_user_file((dir.path / "sub" / "tone0.wav").string()));
    ASSERT_TRUE(peaks.has_value());
    // The peaks reader must return exactly WAVEFORM_BINS bins for a readable WAV. Each bin's high
    // and low must sit within 0.002 of plus and minus 0.2.
    ASSERT_EQ(peaks->size(), audio::WAVEFORM_BINS);
    for (size_t i = 0; i < peaks->size(); ++i) {
        EXPECT_NEAR(peaks->high[i], 0.2, 0.002) << i;
        EXPECT_NEAR(peaks->low[i], -0.2, 0.002) << i;
    }

    // Any bit depth but 16 is refused with a ValueError carrying this exact message.
    try {
        demo::generate_sine_wav(dir.path / "deep.wav", {.bit_depth = 24});
        FAIL() << "24-bit accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Synthetic fixtures only support 16-bit PCM (bit_depth=16).");
    }
    const auto existing = dir.path / "existing.wav";
    testsupport::write_file(existing, "mine");
    // An existing path is never overwritten: the writer throws OSError and the file still holds
    // "mine".
    EXPECT_THROW(demo::generate_sine_wav(existing), OSError);
    EXPECT_EQ(read_bytes(existing), "mine");
}

// The summary text lists per-kind counts for one load, in a fixed key order.
TEST_F(Demo, LoadCreatesTheCatalogueOnce) {
    const auto summary = load();
    EXPECT_EQ(demo::summary_text(summary),
              "{'artists': 2, 'projects': 6, 'releases': 2, 'deadlines': 5, 'scanner_findings': 1, "
              "'delivery_packages': 1, 'analytics_metrics': 4}");

    in_session([&](db::Session& s) {
        // rowid order is insertion order, so the expected list also fixes the order in which a
        // load creates the six projects.
        const auto projects = db::select<Project>(s, "ORDER BY rowid");
        ASSERT_EQ(projects.size(), 6u);
        const std::vector<std::pair<std::string, ProjectState>> expected = {
            {"Glass Horizon", ProjectState::MASTER},      {"Paper Lanterns", ProjectState::MIX},
            {"Static Bloom", ProjectState::PRODUCTION},   {"Low Tide", ProjectState::ARRANGEMENT},
            {"Neon Freight", ProjectState::RELEASED},     {"Quiet Static", ProjectState::IDEA}};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(projects[i].working_title, expected[i].first);
            EXPECT_EQ(projects[i].state, expected[i].second);
        }
        EXPECT_FALSE(projects[1].split_confirmed);
        EXPECT_TRUE(projects[0].split_confirmed);
        EXPECT_EQ(projects[0].release_description, "Glass Horizon is a progressive house track exploring a uplifting mood.");

        const auto package = db::select_one<DeliveryPackage>(s, "");
        ASSERT_TRUE(package.has_value());
        EXPECT_EQ(package->name, "Glass Horizon -- Client Package");
        EXPECT_EQ(package->status, DeliveryPackageStatus::DRY_RUN);
        std::vector<std::string> roles;
        for (const auto& item : db::select<DeliveryManifestItem>(s, "ORDER BY rowid")) roles.push_back(item.role_in_package);
        EXPECT_EQ(roles, (std::vector<std::string>{"Mix", "Master"}));

        std::vector<std::string> deadlines;
        for (const auto& d : db::select<Deadline>(s, "ORDER BY rowid")) deadlines.push_back(d.title);
        EXPECT_EQ(deadlines.front(), "Master Approval -- Glass Horizon");
        EXPECT_EQ(deadlines.back(), "Playlist Pitch -- Glass Horizon");
        EXPECT_EQ(db::count<AssetVersion>(s), 5);
        EXPECT_EQ(db::count<Release>(s), 2);
    });
    // A load must not write a delivery folder; the package it creates stays a dry run.
    EXPECT_FALSE(fs::exists(settings.data_dir / "demo_deliveries"));

    // A second load over an existing demo is refused, with the message the service exports.
    try {
        load();
        FAIL() << "second load accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), demo::ALREADY_LOADED_MESSAGE);
    }
}

TEST_F(Demo, CleanRestoresEveryCountAndKeepsTheFiles) {
    // A row of the user's beside the demo stays.
    in_session([](db::Session& s) { services::catalog::create_artist(s, "My artist"); });
    const auto before = counts();
    load();
    const auto manifest = in_session([](db::Session& s) {
        return services::settings_store::get_setting(s, demo::DEMO_MANIFEST_KEY);
    });
    ASSERT_TRUE(manifest.is_array());
    // The return value of clean is the number of rows it removed, and it must equal the number of
    // entries in the stored manifest.
    EXPECT_EQ(clean(), static_cast<int64_t>(manifest.size()));
    auto after = counts();
    // Kept on purpose: the audit trail, and the presets and checklist rules the services seed.
    for (const char* kept : {"audit_events", "delivery_presets", "checklist_rules"}) {
        EXPECT_GT(after[kept], before.at(kept)) << kept;
        after[kept] = before.at(kept);
    }
    EXPECT_EQ(after, before);
    // Once the demo rows are gone, a further clean removes nothing and returns 0.
    EXPECT_EQ(clean(), 0);

    // A second round, with the seeded rows already there, leaves every count but the audit's.
    const auto before_second = counts();
    load();
    clean();
    auto after_second = counts();
    after_second["audit_events"] = before_second.at("audit_events");
    // Only the audit table may differ after this round. The presets and rules seeded in the first
    // round are not created again.
    EXPECT_EQ(after_second, before_second);

    // Clean deletes rows but not the audio files. Twelve files after two loads means the second
    // load wrote six new files beside the first six rather than reusing them.
    int wav_files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(settings.data_dir / "demo_audio"))
        wav_files += entry.path().extension() == ".wav";
    EXPECT_EQ(wav_files, 12);  // six per load: four mixes, one master, one unregistered mix
}

TEST_F(Demo, ACleanSkipsRowsTheUserDeletedAndStopsAtRowsThatStillNeedTheDemo) {
    load();
    const auto manifest = in_session([](db::Session& s) {
        return services::settings_store::get_setting(s, demo::DEMO_MANIFEST_KEY);
    });
    // The user's own deadline on a demo project blocks the clean: nothing is removed.
    const auto before = counts();
    in_session([](db::Session& s) {
        auto p = db::select_one<Project>(s, "WHERE working_title = ?", "Low Tide");
        services::calendar::create_deadline(s, "My own mix date", DeadlineType::MIX_DELIVERY, local_today(), p->id);
    });
    // The refusal must name both the user's deadline and the demo project it points at.
    try {
        clean();
        FAIL() << "clean removed a row the user's deadline needs";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("Deadline 'My own mix date'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Project 'Low Tide'"), std::string::npos) << e.what();
    }
    auto now = counts();
    // The failed clean removed nothing: the only change is the user's one extra deadline, and no
    // project is gone.
    EXPECT_EQ(now["deadlines"], before.at("deadlines") + 1);
    EXPECT_EQ(now["projects"], before.at("projects"));

    // Once that deadline is gone, and a demo deadline too, the rest goes.
    in_session([](db::Session& s) {
        // Deleting a demo deadline by hand leaves a manifest entry with no row. Clean skips that
        // entry, so it removes one fewer row than the manifest lists.
        db::execute(s, "DELETE FROM deadlines WHERE title IN (?, ?)", "My own mix date", "Mix Delivery -- Paper Lanterns");
    });
    EXPECT_EQ(clean(), static_cast<int64_t>(manifest.size()) - 1);
    EXPECT_EQ(counts()["projects"], 0);
}

}  // namespace
}  // namespace corvalane
