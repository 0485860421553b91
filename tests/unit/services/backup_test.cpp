// Backups on a real migrated database file: snapshots and their register, verification, the
// preview of hostile files, the restore and its gate, and the exports.
#include "services/backup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "db/orm.hpp"
#include "models/all.hpp"
#include "models/registry.hpp"
#include "services/catalog.hpp"
#include "support/db.hpp"

namespace corvalane {
namespace {

namespace backup = services::backup;
namespace fs = std::filesystem;

// Adds Settings whose data directory is the test database's temporary directory, so backups and
// the live file path stay inside it.
struct BackupTest : testsupport::DatabaseTest {
    config::Settings settings;

    void SetUp() override {
        settings.data_dir = database.dir.path;
        settings.ensure_directories();
        // Installs the test engine as the process-wide one. TearDown clears it so that it does not
        // outlive this test.
        db::set_engine_for_testing(database.engine);
    }
    void TearDown() override { db::set_engine_for_testing(nullptr); }

    models::BackupRecord make_backup() {
        return in_session([&](db::Session& s) { return backup::create_backup(s, settings); });
    }
    void add_project(const std::string& title) {
        in_session([&](db::Session& s) { services::catalog::create_project(s, title); });
    }
    int64_t projects_in(const fs::path& file) {
        // Opens the file directly with SQLiteCpp in read-only mode, bypassing the app's engine, so
        // the count reflects only what the file itself holds.
        SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT count(*) FROM projects").getInt64();
    }
    static std::string integrity(const fs::path& file) {
        SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
        // SQLite returns the single row "ok" when the file passes the check, and describes the
        // problems otherwise.
        return db.execAndGet("PRAGMA integrity_check").getString();
    }
};

TEST_F(BackupTest, BackupsGetDistinctNamesAndARecordWithTheirChecksum) {
    add_project("Night Drive");
    const auto a = make_backup();
    const auto b = make_backup();
    // The name holds a compact UTC time plus 32 hex characters, so two backups made within the
    // same second still get different names.
    const std::regex name("corvalane_[0-9]{8}T[0-9]{6}Z_[0-9a-f]{32}\\.db");
    for (const auto& r : {a, b}) {
        const fs::path p = r.file_path;
        EXPECT_TRUE(std::regex_match(p.filename().string(), name)) << p;
        EXPECT_EQ(p.parent_path(), settings.backups_dir());
        EXPECT_EQ(*r.size_bytes, static_cast<int64_t>(fs::file_size(p)));
        // 64 characters is the hex length of a SHA-256 digest. A new backup stays unverified until
        // verify_backup runs.
        EXPECT_EQ(r.checksum_sha256->size(), 64u);
        EXPECT_FALSE(r.verified);
        EXPECT_EQ(integrity(p), "ok");
        // A standalone file: opening it leaves no log beside it.
        EXPECT_FALSE(fs::exists(p.string() + "-wal"));
        EXPECT_FALSE(fs::exists(p.string() + "-shm"));
        EXPECT_EQ(projects_in(p), 1);
    }
    EXPECT_NE(a.file_path, b.file_path);
    in_session([&](db::Session& s) {
        const auto listed = backup::list_backups(s);
        ASSERT_EQ(listed.size(), 2u);
        // Listed newest first: b was made after a.
        EXPECT_EQ(listed[0].id, b.id);
        auto events = db::select<models::AuditEvent>(s, "WHERE event_type = 'backup.created' ORDER BY rowid");
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].summary, "Backup created at '" + fs::path(a.file_path).filename().string() + "' (" +
                                         std::to_string(*a.size_bytes) + " bytes).");
        EXPECT_EQ(*events[0].entity_type, "BackupRecord");
        EXPECT_EQ(*events[0].entity_id, a.id);
    });
}

TEST_F(BackupTest, VerificationFailsForAChangedOrMissingFileWithoutAnError) {
    auto record = make_backup();
    const fs::path p = record.file_path;
    // verify_backup updates the record it is given, which is why record.verified and verified_at
    // are read after the calls.
    auto verify = [&] { return in_session([&](db::Session& s) { return backup::verify_backup(s, record); }); };
    EXPECT_TRUE(verify());
    std::ofstream(p.string() + "-wal");  // an empty log does not count
    EXPECT_TRUE(verify());
    fs::remove(p.string() + "-wal");
    {
        // Overwrites one byte inside the file, which changes its checksum.
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(5000);
        f.put('\x7f');
    }
    EXPECT_FALSE(verify());
    EXPECT_FALSE(record.verified);
    EXPECT_TRUE(record.verified_at.has_value());
    fs::remove(p);
    // A missing file makes verification return false instead of throwing.
    EXPECT_FALSE(verify());
    in_session([&](db::Session& s) {
        auto events = db::select<models::AuditEvent>(s, "WHERE event_type = 'backup.verified' ORDER BY rowid");
        // Four events: the two passes, then the failures for the changed file and the missing
        // file.
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].summary, "Backup '" + p.filename().string() + "' verification: passed.");
        EXPECT_EQ(events[3].summary, "Backup '" + p.filename().string() + "' verification: FAILED.");
        EXPECT_FALSE(db::get<models::BackupRecord>(s, record.id)->verified);
    });
}

TEST_F(BackupTest, ThePreviewAnswersEveryKindOfFile) {
    const fs::path good = make_backup().file_path;
    const fs::path dir = database.dir.path / "hostile";
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    auto copy_of_good = [&](const std::string& name) {
        fs::copy_file(good, dir / name);
        return dir / name;
    };
    // Plain text with no database content.
    const fs::path text = write("notes.db", "just some text, long enough to be no header at all............");
    const fs::path empty = write("empty.db", "");
    fs::path truncated = copy_of_good("truncated.db");
    // Cut to half its length, so pages the database needs are missing. The case below pins only ok
    // == false.
    fs::resize_file(truncated, fs::file_size(truncated) / 2);
    const fs::path foreign = dir / "other-app.db";
    {
        // A valid SQLite database whose schema has nothing in common with this app's.
        SQLite::Database db(foreign.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE photos (id INTEGER PRIMARY KEY, path TEXT)");
    }
    const fs::path newer = copy_of_good("newer.db");
    const fs::path older = copy_of_good("older.db");
    {
        SQLite::Database n(newer.string(), SQLite::OPEN_READWRITE);
        // Extra columns and tables are tolerated, and this copy is still accepted.
        n.exec("ALTER TABLE projects ADD COLUMN tempo_map TEXT; CREATE TABLE future_things (id TEXT)");
        SQLite::Database o(older.string(), SQLite::OPEN_READWRITE);
        // Dropping two required columns makes the copy unacceptable. The warning lists them
        // sorted, isrc before notes.
        o.exec("ALTER TABLE tracks DROP COLUMN notes; ALTER TABLE tracks DROP COLUMN isrc");
    }
    const fs::path with_log = copy_of_good("with-log.db");
    // A non-empty log beside the copy holds data that is not in the file, so the copy is refused.
    write("with-log.db-wal", "pages that never reached the file");
    const fs::path link = dir / "link.db";
    // A symlink is refused as "not an existing database file" even though its target is a good
    // backup.
    fs::create_symlink(good, link);

    struct Case {
        fs::path path;
        bool ok;
        std::string integrity;
        std::string first_warning;  // prefix; "" when none
    };
    const std::vector<Case> cases = {
        {good, true, "ok", ""},
        {newer, true, "ok", ""},
        {dir / "missing.db", false, "file not found", "'" + (dir / "missing.db").string() + "' is not an existing database file."},
        {dir, false, "file not found", "'" + dir.string() + "' is not an existing database file."},
        {link, false, "file not found", "'" + link.string() + "' is not an existing database file."},
        {with_log, false, "backup has pending WAL data", "Use a standalone backup without pending write-ahead-log data."},
        {text, false, "not a valid SQLite database", "'" + text.string() + "' is not a valid SQLite database: "},
        {truncated, false, "", ""},
        {foreign, false, "ok", "Required table 'analytics_sources' is missing or unreadable in the backup."},
        {empty, false, "ok", "Required table 'analytics_sources' is missing or unreadable in the backup."},
        {older, false, "ok", "Table 'tracks' is missing required columns: isrc, notes."},
    };
    for (const auto& c : cases) {
        const auto r = backup::restore_dry_run(c.path);
        EXPECT_EQ(r.ok, c.ok) << c.path;
        if (!c.integrity.empty()) {
            EXPECT_EQ(r.integrity_check, c.integrity) << c.path;
        }
        if (c.first_warning.empty()) {
            if (c.ok) {
                EXPECT_TRUE(r.warnings.empty()) << c.path;
            }
        } else {
            ASSERT_FALSE(r.warnings.empty()) << c.path;
            EXPECT_EQ(r.warnings[0].rfind(c.first_warning, 0), 0u) << r.warnings[0];
        }
        // A file that passes the integrity check but is still refused ends with the closing
        // compatibility warning.
        if (!c.ok && r.integrity_check == "ok") {
            EXPECT_EQ(r.warnings.back(), "Use a compatible Corvalane backup; older schemas must be upgraded first.");
        }
        if (c.ok) {
            // An accepted file yields one row count per model table.
            EXPECT_EQ(r.table_counts.size(), models::all_tables().size()) << c.path;
        }
    }
    // A zero-byte file: one warning per table and the closing one, and no counts.
    const auto e = backup::restore_dry_run(empty);
    // SQLite opens a zero-byte file as an empty database, which passes the integrity check. With N
    // tables, this gives N missing-table warnings plus the closing one, so N + 1.
    EXPECT_EQ(e.warnings.size(), models::all_tables().size() + 1);
    EXPECT_TRUE(e.table_counts.empty());
    // One warning for the missing columns and one closing warning.
    EXPECT_EQ(backup::restore_dry_run(older).warnings.size(), 2u);
    // The backup was made before any project existed.
    EXPECT_EQ(backup::restore_dry_run(good).table_counts.at("projects"), 0);
}

TEST_F(BackupTest, ARestoreSwapsTheFileAndKeepsTheOldOneAside) {
    add_project("Kept in the backup");
    const auto record = make_backup();
    add_project("Made after the backup");
    const fs::path live = settings.database_path();

    EXPECT_THROW(
        {
            try {
                // Without confirmation, the call is refused before anything is checked. The
                // handler rethrows so that EXPECT_THROW also sees the type.
                backup::restore_backup(settings, record.file_path, false);
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "Restore requires explicit confirmation.");
                throw;
            }
        },
        ValueError);
    const fs::path text = database.dir.path / "text.db";
    std::ofstream(text) << "hello";
    try {
        // An invalid file is refused before the swap, with the validation warning inside the
        // message. The live data keeps both projects.
        backup::restore_backup(settings, text, true);
        ADD_FAILURE() << "restored a text file";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Refusing to restore: backup validation failed ('" + text.string() +
                                                  "' is not a valid SQLite database: ",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(in_session([](db::Session& s) { return db::count<models::Project>(s); }), 2);
    auto pre_restore = [&] {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(settings.backups_dir()))
            if (e.path().filename().string().rfind("pre_restore_", 0) == 0) found.push_back(e.path());
        return found;
    };
    EXPECT_TRUE(pre_restore().empty());

    // Returns the live database path it replaced.
    EXPECT_EQ(backup::restore_backup(settings, record.file_path, true), live);
    // Only the project saved in the backup remains, which proves the swap took place.
    EXPECT_EQ(in_session([](db::Session& s) { return db::count<models::Project>(s); }), 1);
    EXPECT_EQ(integrity(live), "ok");
    ASSERT_EQ(pre_restore().size(), 1u);
    // The pre-restore snapshot holds both projects, so the replaced state can still be recovered.
    EXPECT_EQ(projects_in(pre_restore()[0]), 2);
    // The restore leaves the source backup in place.
    EXPECT_TRUE(fs::exists(record.file_path));
    // No staged file is left beside the live database after the swap.
    for (const auto& e : fs::directory_iterator(live.parent_path()))
        EXPECT_EQ(e.path().string().find(".restore-staged"), std::string::npos) << e.path();
    // The register is the one inside the restored file.
    EXPECT_EQ(in_session([](db::Session& s) { return backup::list_backups(s).size(); }), 0u);
}

TEST_F(BackupTest, ARestoreWithoutALiveFileCreatesIt) {
    add_project("Only in the backup");
    const auto record = make_backup();
    // Closes the engine's handles before the file and its -wal and -shm companions are deleted.
    database.engine->dispose();
    const fs::path live = settings.database_path();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(live.string() + suffix);
    auto engine = std::make_shared<db::Engine>(live, true);
    db::set_engine_for_testing(engine);
    backup::restore_backup(settings, record.file_path, true);
    EXPECT_EQ(projects_in(live), 1);
    // With no live file to preserve, no pre_restore_ snapshot is written.
    for (const auto& e : fs::directory_iterator(settings.backups_dir()))
        EXPECT_NE(e.path().filename().string().rfind("pre_restore_", 0), 0u);
}

TEST_F(BackupTest, ARestoreWaitsForOpenUnitsOfWorkAndHoldsNewOnesBack) {
    add_project("Kept in the backup");
    const auto record = make_backup();
    // An open, uncommitted unit of work holding one write.
    auto open = std::make_unique<db::Session>(database.engine, true);
    services::catalog::create_project(*open, "Written while the restore waits");

    std::atomic<bool> restored{false};
    std::thread restore([&] {
        backup::restore_backup(settings, record.file_path, true);
        restored = true;
    });
    // The restore thread must still be waiting on the open unit of work after 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(restored);
    // A unit of work that starts now waits for the restore; the open one still finishes.
    std::atomic<int64_t> seen_by_late{-1};
    std::thread late([&] {
        seen_by_late = in_session([](db::Session& s) { return db::count<models::Project>(s); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The late unit of work has not yet produced a count, because it is held back while the
    // restore is pending.
    EXPECT_EQ(seen_by_late, -1);
    // Committing and closing the open unit of work lets the restore proceed, and after it the late
    // unit of work.
    open->commit();
    open.reset();
    restore.join();
    late.join();
    EXPECT_TRUE(restored);
    EXPECT_EQ(seen_by_late, 1);  // the restored file, not the replaced one
    // The write that was acknowledged before the swap is in the pre-restore snapshot.
    for (const auto& e : fs::directory_iterator(settings.backups_dir()))
        if (e.path().filename().string().rfind("pre_restore_", 0) == 0) {
            // The snapshot is taken after the open write commits, so it holds both projects.
            EXPECT_EQ(projects_in(e.path()), 2);
        }
}

TEST_F(BackupTest, ExportsCarryEveryTableInReadableValues) {
    in_session([](db::Session& s) {
        auto p = services::catalog::create_project(s, "Café Nocturne");
        // Given as "120" and exported as "120.00", which shows how this decimal is written out.
        p.bpm = Decimal::parse("120");
        db::update(s, p);
        // Records a snapshot of size 7 with a 64-character checksum, without any file on disk.
        backup::record_backup(s, backup::Snapshot{"/nowhere/x.db", 7, std::string(64, 'a')});
    });
    db::Session s(database.engine, false);
    const auto all = backup::export_metadata_json(s);
    std::vector<std::string> keys;
    for (const auto& [k, v] : all.items()) keys.push_back(k);
    ASSERT_EQ(keys.size(), models::all_tables().size());
    // Keys appear in the same order as models::all_tables().
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], models::all_tables()[i]->name);
    EXPECT_TRUE(all["audit_events"].size() >= 1);
    EXPECT_TRUE(all["app_settings"].is_array());
    EXPECT_TRUE(all["tracks"].empty());
    const auto& project = all["projects"][0];
    EXPECT_EQ(project["working_title"], "Café Nocturne");
    EXPECT_EQ(project["bpm"], "120.00");
    EXPECT_EQ(project["state"], "IDEA");
    // Exported as the value "manual", not the stored name.
    EXPECT_EQ(all["backup_records"][0]["backup_type"], "manual");  // the value, not the stored name
    EXPECT_EQ(all["backup_records"][0]["verified"], false);
    // An empty list field is exported as an empty JSON array, not null.
    EXPECT_EQ(project["featured_artists"], nlohmann::ordered_json::array());
    EXPECT_TRUE(std::regex_match(project["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_TRUE(project["created_at"].get<std::string>().ends_with("+00:00"));

    // The streamed document reads back as the same value, indented, with non-ASCII escaped.
    std::ostringstream out;
    backup::write_metadata_json(s, out);
    const std::string text = out.str();
    EXPECT_EQ(nlohmann::ordered_json::parse(text), all);
    EXPECT_NE(text.find("\"Caf\\u00e9 Nocturne\""), std::string::npos);
    // Two-space indent, and an empty table is written inline as [].
    EXPECT_NE(text.find("\n  \"tracks\": [],\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"projects\": [\n    {\n      \""), std::string::npos);

    std::ostringstream manifest;
    backup::write_audio_manifest(s, manifest);
    // With no audio rows, the streamed manifest is exactly "[]".
    EXPECT_EQ(manifest.str(), "[]");
    EXPECT_EQ(backup::export_audio_manifest(s), nlohmann::ordered_json::array());
}

TEST(BackupCsv, RowsBecomeCsvWithTheFirstRowsKeys) {
    using J = nlohmann::ordered_json;
    // An empty array produces an empty string, with not even a header line.
    EXPECT_EQ(backup::rows_to_csv(J::array()), "");
    const J rows = J::parse(R"([{"name": "A, B", "count": 2, "note": "say \"hi\""}, {"name": "C"}])");
    // The header comes from the first row's keys. A key missing from a later row becomes an empty
    // field. Fields containing a comma or a quote are quoted, with inner quotes doubled, and rows
    // end with CRLF.
    EXPECT_EQ(backup::rows_to_csv(rows), "name,count,note\r\n\"A, B\",2,\"say \"\"hi\"\"\"\r\nC,,\r\n");
}

}  // namespace
}  // namespace corvalane
