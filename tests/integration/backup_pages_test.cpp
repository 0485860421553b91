// Backups and restores as the user meets them: the three commands, the backup pages, a restore
// while other requests keep writing, and a process killed in the middle of a restore.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "models/registry.hpp"
#include "support/client.hpp"
#include "support/db.hpp"

using namespace testsupport;

namespace {

// The binary is pointed at the temporary data folder and kept from opening a browser; other
// entries in extra pass through, but these two keys always override any given there.
std::map<std::string, std::string> env_for(const TempDir& dir, std::map<std::string, std::string> extra = {}) {
    extra["CORVALANE_DATA_DIR"] = dir.path.string();
    extra["CORVALANE_OPEN_BROWSER"] = "false";
    return extra;
}

// The first 64 characters of sha256sum's output are the hex digest, so equal digests mean a file
// is unchanged byte for byte.
std::string sha_of(const fs::path& p) {
    auto r = run({"/usr/bin/sha256sum", p.string()});
    return r.out.substr(0, 64);
}

// A marker row in the settings store, written straight into the file (fixture only).
void add_marker(const fs::path& db, const std::string& key) {
    // The row is written straight into the file with a random 32-hex id and fixed timestamps; the
    // connection closes when d leaves scope, before the caller reads the file again.
    SQLite::Database d(db.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement st(d,
                         "INSERT INTO app_settings (id, created_at, updated_at, key, value) VALUES "
                         "(lower(hex(randomblob(16))), '2026-01-01 00:00:00.000000', '2026-01-01 00:00:00.000000', ?, "
                         "'1')");
    st.bind(1, key);
    st.exec();
}

// Sorted by key, so results compare directly against literal vectors whatever the insertion order.
std::vector<std::string> markers(const fs::path& db) {
    DbFile f(db);
    return f.column("SELECT key FROM app_settings WHERE key LIKE 'marker-%' ORDER BY key");
}

// Collects the pre_restore_*.db snapshots in the backups folder; rfind with position 0 is a prefix
// test, and directory order is unspecified, so callers index only when there is exactly one.
std::vector<fs::path> pre_restore_files(const fs::path& data) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data / "backups"))
        if (e.path().filename().string().rfind("pre_restore_", 0) == 0 && e.path().extension() == ".db")
            out.push_back(e.path());
    return out;
}

// Strips the prefix and the trailing newline; when the output does not start with the prefix the
// result is empty, which callers check before use.
std::string backup_path_from(const RunResult& r) {
    const std::string prefix = "Backup created: ";
    if (r.out.rfind(prefix, 0) != 0) return "";
    return r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1);
}

}  // namespace

TEST(BackupCommands, BackUpPreviewAndRestoreFromTheCommandLine) {
    TempDir dir;
    const auto env = env_for(dir);
    const fs::path live = dir.path / "corvalane.db";
    // db-upgrade creates the database and its tables in the empty folder, so app_settings exists
    // before a marker is inserted.
    ASSERT_EQ(run({CORVALANE_BINARY, "db-upgrade"}, env).status, 0);
    add_marker(live, "marker-a");

    auto made = run({CORVALANE_BINARY, "backup-create"}, env);
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path backup = backup_path_from(made);
    EXPECT_EQ(backup.parent_path(), dir.path / "backups");
    // The name holds a timestamp of eight digits, T, six digits and Z, then 32 hex characters.
    EXPECT_TRUE(std::regex_match(backup.filename().string(), std::regex("corvalane_[0-9]{8}T[0-9]{6}Z_[0-9a-f]{32}\\.db")));
    // The backup is an ordinary database file for SQLite's own shell.
    auto shell = run({"/usr/bin/sqlite3", backup.string(), "PRAGMA integrity_check; SELECT count(*) FROM app_settings;"});
    // A count of 1 means the backup holds marker-a and no other settings row.
    EXPECT_EQ(shell.out, "ok\n1\n") << shell.err;

    auto preview = run({CORVALANE_BINARY, "restore-dry-run", backup.string()}, env);
    EXPECT_EQ(preview.status, 0);
    // The preview must begin with this text, tables listed from analytics_imports onward;
    // app_settings shows the one marker, and a good file gives no warning.
    EXPECT_EQ(preview.out.rfind("OK: True\nIntegrity check: ok\nTable counts:\n  analytics_imports: 0 rows\n", 0), 0u)
        << preview.out;
    EXPECT_NE(preview.out.find("\n  app_settings: 1 rows\n"), std::string::npos);
    EXPECT_EQ(preview.out.find("WARNING"), std::string::npos);

    // Hostile files: the preview says why, the restore refuses, the live file stays as it was.
    add_marker(live, "marker-b");
    const fs::path text = dir.path / "notes.db";
    std::ofstream(text) << "not a database at all, just a few words of text in a file";
    const fs::path empty = dir.path / "empty.db";
    std::ofstream{empty};
    const std::string live_sha = sha_of(live);
    // Four inputs fail: plain text, a zero-byte file, a path that does not exist and a folder;
    // each fails the preview with exit 1 and a warning, and the restore with exit 1 and the live
    // digest unchanged.
    for (const auto& hostile : {text, empty, dir.path / "missing.db", dir.path / "backups"}) {
        auto p = run({CORVALANE_BINARY, "restore-dry-run", hostile.string()}, env);
        EXPECT_EQ(p.status, 1) << hostile;
        EXPECT_EQ(p.out.rfind("OK: False\nIntegrity check: ", 0), 0u) << p.out;
        EXPECT_NE(p.out.find("\nWARNING: "), std::string::npos) << p.out;
        auto r = run({CORVALANE_BINARY, "restore", hostile.string(), "--yes"}, env);
        EXPECT_EQ(r.status, 1) << hostile;
        EXPECT_NE(r.err.find("Refusing to restore: backup validation failed ("), std::string::npos) << r.err;
        EXPECT_EQ(sha_of(live), live_sha) << hostile;
    }
    // Refused restores leave no snapshot behind.
    EXPECT_TRUE(pre_restore_files(dir.path).empty());

    auto restored = run({CORVALANE_BINARY, "restore", backup.string(), "--yes"}, env);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "Restored from '" + backup.string() + "'. Live database is now: " + live.string() + "\n");
    // The live file is back to marker-a alone, and the single snapshot, taken before the swap,
    // still holds both markers.
    EXPECT_EQ(markers(live), std::vector<std::string>{"marker-a"});
    ASSERT_EQ(pre_restore_files(dir.path).size(), 1u);
    EXPECT_EQ(markers(pre_restore_files(dir.path)[0]), (std::vector<std::string>{"marker-a", "marker-b"}));
    // Restoring the snapshot by its path undoes the restore.
    auto undone = run({CORVALANE_BINARY, "restore", pre_restore_files(dir.path)[0].string(), "--yes"}, env);
    ASSERT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(markers(live), (std::vector<std::string>{"marker-a", "marker-b"}));
}

TEST(BackupCommands, ARestoreFromTheCommandLineWaitsForNobodyAndRefusesWhileTheServerRuns) {
    Server server;
    AdminClient b(server);
    b.page("/projects");
    // With the server holding the database, the restore fails at once with exit 1; the file's
    // digest is unchanged and the server keeps serving.
    auto made = run({CORVALANE_BINARY, "backup-create"}, server.env);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string before = sha_of(server.db_path());
    auto r = run({CORVALANE_BINARY, "restore", backup_path_from(made), "--yes"}, server.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Another Corvalane program has the database open. Quit it and run the restore again."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(sha_of(server.db_path()), before);
    EXPECT_EQ(b.get("/projects")->status, 200);
}

// The process is killed at each step of a restore: afterwards the folder holds the old or the new
// database, intact, and the next start works.
TEST(BackupCommands, AKilledRestoreLeavesTheOldOrTheNewDatabase) {
    // Each step name is passed to the binary to kill it there; before the swap the old database
    // must survive, after it the new one.
    struct Step {
        std::string name;
        std::string expected;  // the marker set the live file holds afterwards
    };
    // Every step runs in a fresh folder so no leftover file from an earlier kill affects the next.
    for (const Step& step : std::vector<Step>{
             {"snapshot", "old"}, {"folded", "old"}, {"staged", "old"}, {"swapped", "new"}}) {
        SCOPED_TRACE(step.name);
        TempDir dir;
        const fs::path live = dir.path / "corvalane.db";
        ASSERT_EQ(run({CORVALANE_BINARY, "db-upgrade"}, env_for(dir)).status, 0);
        // marker-new is in the backup, and marker-old and marker-older are written after it, so
        // the marker set afterwards shows which database survived.
        add_marker(live, "marker-new");
        const std::string backup = backup_path_from(run({CORVALANE_BINARY, "backup-create"}, env_for(dir)));
        ASSERT_FALSE(backup.empty());
        add_marker(live, "marker-old");
        {
            // The live file in WAL mode with unfolded pages, as a running server leaves it.
            SQLite::Database d(live.string(), SQLite::OPEN_READWRITE);
            // With automatic checkpoints off, marker-older stays in the WAL file, so the old set
            // is complete only if the WAL's pages survive the kill as well.
            d.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
            add_marker(live, "marker-older");
        }
        auto killed = run({CORVALANE_BINARY, "restore", backup, "--yes"},
                          env_for(dir, {{"CORVALANE_TEST_RESTORE_KILL_AT", step.name}}));
        // The restore must die by SIGKILL at the named step, reported as 128 + SIGKILL.
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        auto integrity = run({"/usr/bin/sqlite3", live.string(), "PRAGMA integrity_check;"});
        EXPECT_EQ(integrity.out, "ok\n");
        const auto now = markers(live);
        if (step.expected == "new") {
            EXPECT_EQ(now, std::vector<std::string>{"marker-new"});
        } else {
            EXPECT_EQ(now, (std::vector<std::string>{"marker-new", "marker-old", "marker-older"}));
        }
        // The folder must then upgrade and serve as after a normal start.
        EXPECT_EQ(run({CORVALANE_BINARY, "db-upgrade"}, env_for(dir)).status, 0);
        Server server(env_for(dir));
        EXPECT_EQ(server.client().Get("/healthz")->status, 200);
    }
}

TEST(BackupPages, MakeVerifyPreviewRestoreAndExport) {
    Server server;
    AdminClient b(server);
    new_project(b, {{"working_title", "In the backup"}});

    // Without the token nothing is made.
    auto forged = b.post("/backup/create", {{"csrf_token", "forged"}});
    expect_redirect(forged, "/backup");
    // A forged token redirects like a real post, but the backups folder stays empty.
    EXPECT_TRUE(fs::is_empty(server.data.path / "backups"));
    expect_redirect(b.post("/backup/create"), "/backup");
    DbFile db(server.db_path());
    const std::string id = hyphenated(db.text("SELECT id FROM backup_records"));
    const std::string file = db.text("SELECT file_path FROM backup_records");
    const std::string page = b.page("/backup");
    EXPECT_TRUE(contains(page, fs::path(file).filename().string()));
    // A new backup shows as not yet verified.
    EXPECT_TRUE(contains(page, "Not yet"));

    // Verifying redirects back to the list, which then reports success, and the record stores
    // verified as 1.
    expect_redirect(b.post("/backup/" + id + "/verify"), "/backup");
    EXPECT_TRUE(contains(b.page("/backup"), "The backup passed verification"));
    EXPECT_EQ(db.text("SELECT verified FROM backup_records"), "1");

    // The dry run answers JSON by default; with Accept text/html, below, it renders a confirm page
    // whose form posts confirm=yes.
    auto json_preview = b.post("/backup/" + id + "/restore-dry-run");
    ASSERT_EQ(json_preview->status, 200);
    auto preview = nlohmann::json::parse(json_preview->body);
    EXPECT_EQ(preview["ok"], true);
    EXPECT_EQ(preview["integrity_check"], "ok");
    EXPECT_EQ(preview["table_counts"]["projects"], 1);
    EXPECT_EQ(preview["warnings"], nlohmann::json::array());
    auto html_preview = server.client().Post(("/backup/" + id + "/restore-dry-run").c_str(),
                                             b.headers({{"Accept", "text/html"}}),
                                             httplib::Params{{"csrf_token", b.csrf()}});
    EXPECT_TRUE(contains(html_preview->body, "Restore this backup"));
    EXPECT_TRUE(contains(html_preview->body, "name=\"confirm\" value=\"yes\""));

    // Bad ids: malformed is no page, unknown goes back to the list.
    EXPECT_EQ(b.post("/backup/not-an-id/verify")->status, 404);
    expect_redirect(b.post("/backup/00000000-0000-4000-8000-000000000000/restore-dry-run"), "/backup");

    // A backup whose file is gone previews as not found.
    expect_redirect(b.post("/backup/create"), "/backup");
    // Each row is "id|path"; the id takes 32 characters and the separator one, so the path starts
    // at offset 33.
    const auto second = DbFile(server.db_path()).column("SELECT id || '|' || file_path FROM backup_records ORDER BY rowid");
    ASSERT_EQ(second.size(), 2u);
    const std::string gone_id = hyphenated(second[1].substr(0, 32));
    fs::remove(second[1].substr(33));
    auto gone = nlohmann::json::parse(b.post("/backup/" + gone_id + "/restore-dry-run")->body);
    EXPECT_EQ(gone["ok"], false);
    EXPECT_EQ(gone["integrity_check"], "file not found");

    new_project(b, {{"working_title", "Made after the backup"}});
    // Any confirm value other than exactly "yes", uppercase, "true" or missing, redirects without
    // restoring, and both projects remain.
    for (const std::string confirm : {"YES", "true", ""}) {
        httplib::Params form;
        if (!confirm.empty()) form.emplace("confirm", confirm);
        expect_redirect(b.post("/backup/" + id + "/restore-confirm", form), "/backup");
        EXPECT_EQ(db.count("SELECT count(*) FROM projects"), 2) << confirm;
    }
    // The real restore leaves only the project from the backup, and the snapshot keeps both.
    expect_redirect(b.post("/backup/" + id + "/restore-confirm", {{"confirm", "yes"}}), "/backup");
    EXPECT_TRUE(contains(b.page("/backup"), "Restored from"));
    DbFile after(server.db_path());
    EXPECT_EQ(after.column("SELECT working_title FROM projects"), std::vector<std::string>{"In the backup"});
    ASSERT_EQ(pre_restore_files(server.data.path).size(), 1u);
    EXPECT_EQ(DbFile(pre_restore_files(server.data.path)[0]).count("SELECT count(*) FROM projects"), 2);
    EXPECT_EQ(b.get("/projects")->status, 200);

    // The exports.
    auto metadata = b.get("/backup/export/metadata.json");
    ASSERT_EQ(metadata->status, 200);
    EXPECT_EQ(metadata->get_header_value("Content-Type").rfind("application/json", 0), 0u);
    EXPECT_EQ(metadata->get_header_value("Content-Disposition"), "attachment; filename=\"corvalane-metadata-export.json\"");
    auto exported = nlohmann::ordered_json::parse(metadata->body);
    size_t i = 0;
    // ordered_json keeps the export's key order, so the tables must follow all_tables() one by
    // one, and i confirms none is missing.
    for (const auto& [table, rows] : exported.items()) EXPECT_EQ(table, corvalane::models::all_tables()[i++]->name);
    EXPECT_EQ(i, corvalane::models::all_tables().size());
    EXPECT_EQ(exported["projects"][0]["working_title"], "In the backup");
    auto manifest = b.get("/backup/export/audio-manifest.json");
    EXPECT_EQ(manifest->get_header_value("Content-Disposition"), "attachment; filename=\"corvalane-audio-manifest.json\"");
    // With no audio files the manifest is an empty JSON array.
    EXPECT_EQ(manifest->body, "[]");


    // Without cookies both the page and the export redirect to login.
    Client guest(server);
    EXPECT_EQ(guest.get("/backup")->status, 303);
    EXPECT_EQ(guest.get("/backup/export/metadata.json")->status, 303);
}

// While clients keep writing, a restore of an older backup runs: every acknowledged write ends up
// in the pre-restore snapshot or, after the swap, in the live file; the live file holds exactly
// the backup's rows and the writes made after it; nobody sees a server error.
TEST(BackupPages, ARestoreUnderLoadLosesNothing) {
    Server server;
    AdminClient b(server);
    // The backup holds exactly these three base projects.
    for (int i = 0; i < 3; ++i) new_project(b, {{"working_title", "base-" + std::to_string(i)}});
    expect_redirect(b.post("/backup/create"), "/backup");
    const std::string id = hyphenated(DbFile(server.db_path()).text("SELECT id FROM backup_records"));

    // One finished request: its title, its status (-1 when no answer came), when it ended, and
    // where it redirected.
    struct Write {
        std::string title;
        int status = 0;
        std::chrono::steady_clock::time_point ended;
        std::string location;
    };
    std::mutex lock;
    std::vector<Write> writes;
    std::atomic<bool> stop{false};
    const auto headers = b.headers();
    const std::string token = b.csrf();
    std::vector<std::thread> writers;
    // Each thread uses its own client connection, with the headers and token copied before the
    // threads start; the lock guards only the shared writes list.
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            httplib::Client c(server.host, server.port);
            // The 60-second read timeout gives a request delayed by the restore time to get its
            // answer.
            c.set_read_timeout(60, 0);
            for (int n = 0; !stop; ++n) {
                const std::string title = "load-" + std::to_string(t) + "-" + std::to_string(n);
                auto res = c.Post("/projects/new", headers, httplib::Params{{"csrf_token", token}, {"working_title", title}});
                std::lock_guard g(lock);
                writes.push_back({title, res ? res->status : -1, std::chrono::steady_clock::now(),
                                  res ? res->get_header_value("Location") : ""});
            }
        });
    }
    // 400 ms of load before the restore and 400 ms after it make writes land on both sides of the
    // swap, which the early and late counts need.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto restore_started = std::chrono::steady_clock::now();
    auto restored = b.post("/backup/" + id + "/restore-confirm", {{"confirm", "yes"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop = true;
    for (auto& w : writers) w.join();
    expect_redirect(restored, "/backup");
    // The server is stopped, with exit status 0, before the files are read.
    ASSERT_EQ(server.stop(), 0);

    const auto live = DbFile(server.db_path()).column("SELECT working_title FROM projects");
    ASSERT_EQ(pre_restore_files(server.data.path).size(), 1u);
    const auto before = DbFile(pre_restore_files(server.data.path)[0]).column("SELECT working_title FROM projects");
    EXPECT_EQ(run({"/usr/bin/sqlite3", server.db_path().string(), "PRAGMA integrity_check;"}).out, "ok\n");
    const std::set<std::string> live_set(live.begin(), live.end()), before_set(before.begin(), before.end());
    std::set<std::string> acknowledged;
    int early = 0, late = 0;
    for (const auto& w : writes) {
        EXPECT_NE(w.status, 500) << w.title;
        // Only 303, created, or 503 is allowed; a 503 write was not acknowledged and is not
        // traced.
        EXPECT_TRUE(w.status == 303 || w.status == 503) << w.title << " " << w.status;
        if (w.status != 303) continue;
        // Created: the browser is sent to the new project's page.
        EXPECT_EQ(w.location.rfind("/projects/", 0), 0u) << w.title << " sent to " << w.location;
        acknowledged.insert(w.title);
        const bool in_before = before_set.count(w.title) > 0, in_live = live_set.count(w.title) > 0;
        // Each acknowledged write is in exactly one file: found in neither means it was lost,
        // found in both means it was duplicated.
        EXPECT_NE(in_before, in_live) << w.title << " must be in exactly one of the two files";
        // A write that ended before the restore began must be in the snapshot.
        if (w.ended < restore_started) {
            EXPECT_TRUE(in_before) << w.title;
        }
        early += in_before;
        late += in_live;
    }
    // Both sides of the swap must have seen acknowledged writes, or the test proved nothing about
    // the swap.
    EXPECT_GT(early, 0);
    EXPECT_GT(late, 0);
    // The live file: the backup's three projects and the writes that came after the swap.
    for (const auto& title : live)
        EXPECT_TRUE(title.rfind("base-", 0) == 0 || acknowledged.count(title)) << title;
    // Exactly the three base projects came back from the backup.
    EXPECT_EQ(std::count_if(live.begin(), live.end(), [](const std::string& t) { return t.rfind("base-", 0) == 0; }), 3);
    // The load titles in the live file match the late count, so none is duplicated, and the check
    // above shows none is unacknowledged.
    EXPECT_EQ(std::count_if(live.begin(), live.end(), [](const std::string& t) { return t.rfind("load-", 0) == 0; }), late);
}
