// The home page, the demo catalogue through the command line and the settings page, the
// waveform of a playable mix and loudness measured on request, against the real binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cmath>
#include <regex>

#include "support/client.hpp"
#include "support/db.hpp"
#include "support/process.hpp"
#include "support/server.hpp"
#include "support/wav.hpp"

namespace {

using namespace testsupport;

// Each test builds its own Server and AdminClient inside its body, so no state passes between
// tests through this fixture.
class DashboardPages : public WithoutLanAddress {};

// The environment a command-line run of the binary needs so that it works on the same data
// directory as the running server, with opening a browser switched off.
std::map<std::string, std::string> env_of(const Server& server) {
    return {{"CORVALANE_DATA_DIR", server.data.path.string()}, {"CORVALANE_OPEN_BROWSER", "false"}};
}

// Every id of a table, hyphenated for addresses.
std::vector<std::string> ids(const Server& server, const std::string& table) {
    // Opens the database file directly, beside the running server, so the test reads what the
    // server or a command-line run has written.
    DbFile db(server.db_path());
    std::vector<std::string> out;
    // Rows come in rowid order, so front() on the result is the oldest row of the table. Only
    // table names written into the tests are spliced into the query.
    for (const auto& id : db.column("SELECT id FROM " + table + " ORDER BY rowid")) out.push_back(hyphenated(id));
    return out;
}

// Opens a fresh DbFile for each call, so every count reflects the database at that moment; the SQL
// must yield a single number.
int64_t count(const Server& server, const std::string& sql) { return DbFile(server.db_path()).count(sql); }

TEST_F(DashboardPages, NewInstallationShowsFirstStepsAndEmptyStates) {
    Server server;
    AdminClient b(server);
    // A fresh installation: each expected text is printed on failure, so a missing link or
    // empty-state message is named.
    const std::string home = b.page("/");
    for (const char* text : {"Get started", "href=\"/artists\"", "href=\"/projects/new\"", "href=\"/scanner\"",
                             "action=\"/settings/demo/load\"", "No active projects", "No backup yet",
                             "href=\"/backup\">Back up now", "Nothing waits for a decision"})
        EXPECT_TRUE(contains(home, text)) << text;
    // No audio has been registered, so the dashboard must not draw a waveform.
    EXPECT_FALSE(contains(home, "<svg class=\"waveform\""));
    EXPECT_TRUE(contains(b.page("/more"), "href=\"/settings\""));
}

TEST_F(DashboardPages, DemoFromTheCommandLineFillsEveryPageAndLeavesNoRowBehind) {
    Server server;
    AdminClient b(server);
    // Baselines taken before the load, so the clean can be checked against the state before the
    // demo rather than against zero.
    const int64_t audit_before = count(server, "SELECT COUNT(*) FROM audit_events");
    const int64_t projects_before = count(server, "SELECT COUNT(*) FROM projects");

    // The binary runs as a second process on the server's data directory while the server keeps
    // serving.
    auto loaded = run({CORVALANE_BINARY, "demo-load"}, env_of(server));
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // The exact output pins the number of rows of each kind that the load inserts.
    EXPECT_EQ(loaded.out,
              "Demo data loaded: {'artists': 2, 'projects': 6, 'releases': 2, 'deadlines': 5, 'scanner_findings': 1, "
              "'delivery_packages': 1, 'analytics_metrics': 4}\n");
    // A second load is refused: exit status 1, the reason on stderr and nothing on stdout.
    auto again = run({CORVALANE_BINARY, "demo-load"}, env_of(server));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Demo records are already loaded."), std::string::npos) << again.err;
    EXPECT_TRUE(again.out.empty());

    // The running server shows rows written by the other process without a restart.
    const std::string home = b.page("/");
    for (const char* text : {"Glass Horizon", "Paper Lanterns", "Master Approval -- Glass Horizon", "Demo Streaming Report",
                             "Aurora Fields_Glass Horizon_MIX_v02_2026-06-01.wav", "Drafts to work on"})
        EXPECT_TRUE(contains(home, text)) << text;
    EXPECT_FALSE(contains(home, "Get started"));

    std::vector<std::string> pages = {"/", "/more", "/artists", "/projects", "/releases", "/calendar", "/scanner",
                                      "/marketing", "/delivery", "/analytics", "/search?q=glass", "/settings",
                                      "/settings/lan"};
    // Each demo row's own page joins the list, so every detail page the load created is fetched
    // too.
    for (const auto& id : ids(server, "projects")) pages.push_back("/projects/" + id);
    for (const auto& id : ids(server, "releases")) pages.push_back("/releases/" + id);
    for (const auto& id : ids(server, "marketing_drafts")) pages.push_back("/marketing/drafts/" + id);
    for (const auto& id : ids(server, "delivery_packages")) pages.push_back("/delivery/packages/" + id);
    for (const auto& page : pages) {
        auto res = b.get(page);
        // ASSERT stops at the first page that got no answer at all, naming it.
        ASSERT_TRUE(res) << page;
        EXPECT_EQ(res->status, 200) << page;
    }
    EXPECT_TRUE(contains(b.page("/settings"), "action=\"/settings/demo/clean\""));

    // Every count comes back; the audit trail keeps the load's events.
    auto cleaned = run({CORVALANE_BINARY, "demo-clean"}, env_of(server));
    ASSERT_EQ(cleaned.status, 0) << cleaned.err;
    // `[1-9][0-9]+` needs at least two digits, so the clean must report 10 or more rows; "Removed
    // 9 ..." would fail.
    EXPECT_TRUE(std::regex_match(cleaned.out, std::regex("Removed [1-9][0-9]+ demo-tagged rows.\n"))) << cleaned.out;
    // Projects go back to the baseline count, not to zero, so only demo projects may be removed.
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM projects"), projects_before);
    for (const char* table : {"artists", "assets", "asset_versions", "audio_analyses", "releases", "checklist_results",
                              "deadlines", "rights_shares", "contributors", "clearances", "marketing_campaigns",
                              "marketing_drafts", "content_assets", "delivery_packages", "delivery_manifest_items",
                              "analytics_sources", "analytics_imports", "analytics_metrics", "scanner_roots",
                              "scanner_runs", "scanner_findings"})
        EXPECT_EQ(count(server, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM app_settings WHERE key = 'demo_manifest'"), 0);
    // The clean deletes no audit rows: the total stays above the count taken before the load.
    EXPECT_GT(count(server, "SELECT COUNT(*) FROM audit_events"), audit_before);
    auto twice = run({CORVALANE_BINARY, "demo-clean"}, env_of(server));
    // A second clean finds nothing left and says so with a count of 0.
    EXPECT_EQ(twice.out, "Removed 0 demo-tagged rows.\n");
    EXPECT_EQ(b.page("/").find("Glass Horizon"), std::string::npos);
}

TEST_F(DashboardPages, DemoFromTheSettingsPageAndACleanThatARowOfTheUsersBlocks) {
    Server server;
    AdminClient b(server);
    // A load from the settings page redirects to the dashboard, which then carries the
    // confirmation.
    auto loaded = b.post("/settings/demo/load");
    ASSERT_TRUE(loaded);
    expect_redirect(loaded, "/");
    EXPECT_TRUE(contains(b.page("/"), "The demo catalogue is loaded."));
    auto twice = b.post("/settings/demo/load");
    // A second load goes back to the demo section of the settings page with the refusal message.
    expect_redirect(twice, "/settings#demo");
    EXPECT_TRUE(contains(b.page("/settings"), "Demo records are already loaded."));

    // A track of the user's on a demo project: the clean refuses and names it; nothing goes.
    const std::string project = ids(server, "projects").front();
    // A track created by the user on the first demo project, which the clean must not delete.
    b.post("/projects/" + project + "/tracks/new", {{"title", "My bonus track"}});
    // Counted after the user's track exists, so the comparison below covers only the refused
    // clean.
    const int64_t rows = count(server, "SELECT COUNT(*) FROM rights_shares");
    auto refused = b.post("/settings/demo/clean");
    expect_redirect(refused, "/settings#demo");
    const std::string page = b.page("/settings");
    // The message's position is kept so that a failure prints the 300 characters that follow it.
    const size_t message = page.find("demo data was not removed");
    ASSERT_NE(message, std::string::npos);
    // The names appear HTML-escaped, with each quote written as &apos;.
    EXPECT_TRUE(contains(page, "Track &apos;My bonus track&apos;")) << page.substr(message, 300);
    EXPECT_TRUE(contains(page, "Project &apos;Glass Horizon&apos;")) << page.substr(message, 300);
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM rights_shares"), rows);
    // The demo manifest setting is still there, so a later clean can still find the demo rows.
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM app_settings WHERE key = 'demo_manifest'"), 1);

    // Without the CSRF token nothing happens at all.
    auto forged = b.post("/settings/demo/clean", {{"csrf_token", "forged"}});
    ASSERT_TRUE(forged);
    // A forged token gets no success status, and the rights_shares count shows the clean did not
    // run.
    EXPECT_NE(forged->status, 200);
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM rights_shares"), rows);
}

// A 16-bit stereo sine at 0.2 of full scale.
std::string sine_wav(uint32_t frames) {
    // The sample for frame i of a 440 Hz tone at 44100 frames per second, peak 0.2 × 32767 ≈ 6553.
    // For i = 25 the phase is 2π·440·25/44100 ≈ 1.567 rad, so sin ≈ 1.0 and the sample is about
    // 6553.
    return stereo16_wav_bytes(frames, [](uint32_t i) {
        // The cast truncates toward zero, so the samples stay within ±6553.
        return static_cast<int16_t>(0.2 * 32767 * std::sin(2 * 3.141592653589793 * 440.0 * i / 44100));
    });
}

TEST_F(DashboardPages, WaveformOfThePlayableMixAndLoudnessOnRequest) {
    Server server;
    AdminClient b(server);
    TempDir music;
    // 44100 frames make one second at the rate the formula assumes.
    write_file(music / "song_mix.wav", sine_wav(44100));
    // Begins like a WAV file but holds no audio that can be decoded.
    write_file(music / "broken_master.wav", "RIFF....WAVEjunk");
    // The music folder is added as a scanner root before files inside it are registered as assets.
    b.post("/scanner/roots/new", {{"path", music.path.string()}, {"label", "Music"}});
    const std::string project = new_project(b, {{"working_title", "Night Drive"}});
    b.post(project + "/assets/register", {{"asset_type", "mix"}, {"file_path", music.file("song_mix.wav")}, {"mark_current", "on"}});

    const std::string page = b.page(project);
    EXPECT_TRUE(contains(page, "<svg class=\"waveform\"")) << "no waveform on the project page";
    EXPECT_TRUE(contains(b.page("/"), "<svg class=\"waveform\"")) << "no waveform on the dashboard";
    // There is a single version, so this is its hash; the peaks cache file is named after it.
    const std::string hash = DbFile(server.db_path()).text("SELECT content_hash FROM asset_versions");
    EXPECT_TRUE(fs::exists(server.data.path / "audio_cache" / "peaks" / (hash + ".peaks")));

    // Loudness, measured and stored with its audit event.
    const std::string version = ids(server, "asset_versions").front();
    // A measurement redirects back to the assets section of the project page.
    auto measured = b.post("/asset-versions/" + version + "/measure-loudness");
    expect_redirect(measured, project + "#assets");
    DbFile db(server.db_path());
    // The flag is read as text, so "1" means ffmpeg was used.
    EXPECT_EQ(db.text("SELECT ffmpeg_used FROM audio_analyses"), "1");
    const double lufs = std::stod(db.text("SELECT integrated_loudness_lufs FROM audio_analyses"));
    // 20·log10(0.2) ≈ −14 dB at the peak, so a result between −20 and −10 LUFS fits this signal.
    EXPECT_GT(lufs, -20.0);  // a stereo sine at 0.2 of full scale
    EXPECT_LT(lufs, -10.0);
    // Exactly one audit event for the single measurement.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM audit_events WHERE event_type = 'asset.loudness_measured'"), 1);
    const std::string measured_page = b.page(project);
    EXPECT_TRUE(contains(measured_page, "LUFS")) << "no figures";
    // The measured page also shows the streaming reference level next to the figures.
    EXPECT_TRUE(contains(measured_page, "Spotify -14 LUFS"));

    // Malformed and unknown ids; a file that cannot be decoded is plain audio with no error.
    auto malformed = b.post("/asset-versions/not-an-id/measure-loudness");
    // An id that does not parse is rejected with 400 before any lookup.
    EXPECT_EQ(malformed->status, 400);
    auto unknown = b.post("/asset-versions/00000000-0000-0000-0000-000000000000/measure-loudness");
    // A well-formed id that matches no version gets 404.
    EXPECT_EQ(unknown->status, 404);
    b.post(project + "/assets/register",
           {{"asset_type", "master"}, {"file_path", music.file("broken_master.wav")}, {"mark_current", "on"}});
    const std::string broken = b.page(project);
    EXPECT_TRUE(contains(broken, "broken_master.wav"));
    EXPECT_TRUE(contains(broken, "<audio controls"));
    // The search starts at the player, so the mix's waveform earlier on the page is not counted;
    // the undecodable master gets a plain audio player without a waveform.
    EXPECT_FALSE(contains(broken.substr(broken.find("class=\"player\"")), "<svg class=\"waveform\""));
}

TEST_F(DashboardPages, WithoutFfmpegTheButtonSaysHowToInstallIt) {
    // ffmpeg is pointed at a path that does not exist.
    Server server(std::map<std::string, std::string>{{"CORVALANE_FFMPEG_PATH", "/nonexistent/ffmpeg"}});
    AdminClient b(server);
    TempDir music;
    // 4410 frames, a tenth of a second, are enough here because no loudness is measured.
    write_file(music / "mix.wav", sine_wav(4410));
    const std::string project = new_project(b, {{"working_title", "Night Drive"}});
    b.post(project + "/assets/register", {{"asset_type", "mix"}, {"file_path", music.file("mix.wav")}, {"mark_current", "on"}});
    // Without ffmpeg the project page offers the install command in place of the measurement.
    EXPECT_TRUE(contains(b.page(project), "sudo apt install ffmpeg"));
    auto refused = b.post("/asset-versions/" + ids(server, "asset_versions").front() + "/measure-loudness");
    // The refused request still redirects to the assets section.
    expect_redirect(refused, project + "#assets");
    // An analysis row is still stored, with ffmpeg_used set to "0".
    EXPECT_EQ(DbFile(server.db_path()).text("SELECT ffmpeg_used FROM audio_analyses"), "0");
}

}  // namespace
