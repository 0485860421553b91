// The scanner pages over real HTTP against the real binary: folders, a scan and its findings,
// approval into a project and rejection with their refusals; a scan leaves every scanned file as
// it was; and a long scan lets logins and edits through while it refuses a second scan.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "scanners/hashing.hpp"
#include "support/client.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

using namespace testsupport;

namespace {

// Takes the newest finding for a path by rowid and adds hyphens so the id fits the finding URLs.
// SQL comparisons use the raw stored form instead.
std::string finding_id(DbFile& db, const std::string& path) {
    return hyphenated(db.text("SELECT id FROM scanner_findings WHERE path = ? ORDER BY rowid DESC LIMIT 1", path));
}

// Counts overlapping occurrences, restarting one character after each hit, and returns an int.
int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(ScannerPages, FoldersScanApproveAndReject) {
    TempDir music;
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    const std::string root = music.path.string();

    Client stranger(server);
    expect_redirect(stranger.get("/scanner"), "/login?next=/scanner");
    EXPECT_TRUE(contains(b.page("/scanner"), "No folders yet"));

    expect_redirect(b.post("/scanner/roots/new", {{"path", root}, {"label", "Bounces"}}), "/scanner");
    // An empty path gets no error page, only a redirect back. The root count below shows it stored
    // nothing.
    expect_redirect(b.post("/scanner/roots/new", {{"path", ""}}), "/scanner");
    // The same folder added twice, and a path of 1025 characters (one over the limit of 1024), are
    // each answered with 400 and their own message.
    const std::vector<std::pair<std::string, std::string>> refused_roots = {
        {root, "is a scanner root already."},
        {std::string(1025, 'x'), "The folder path is too long: at most 1024 characters."},
    };
    for (const auto& [path, message] : refused_roots) {
        auto res = b.post("/scanner/roots/new", {{"path", path}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_TRUE(contains(res->body, message)) << message;
    }
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM scanner_roots"), 1);

    // Three files: a mix version by its name, an image, and a .md file whose extension is refused.
    write_file(music / "Song_MIX_v4.wav", "RIFF not really a wav");
    write_file(music / "cover.png", "png");
    write_file(music / "notes.md", "markdown is not allowed");
    const std::string project_url = new_project(b, {{"working_title", "Night Drive"}});
    const std::string project_id = project_url.substr(std::string("/projects/").size());

    expect_redirect(b.post("/scanner/scan"), "/scanner");
    std::string page = b.page("/scanner");
    EXPECT_TRUE(contains(page, "Scan completed: 3 files scanned, 3 findings."));
    EXPECT_TRUE(contains(page, "Extension &apos;.md&apos; is not in the allowlist."));
    // The .md finding gets a reject button but no approve button, hence 2 approve links against 3
    // reject links.
    EXPECT_EQ(count_of(page, "/approve\""), 2) << "approval only for new files and versions";
    EXPECT_EQ(count_of(page, "/reject\""), 3);
    EXPECT_EQ(db.text("SELECT status FROM scanner_runs"), "COMPLETED");
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'scanner.run_completed'"),
              "Scan completed: 3 files scanned, 3 findings.");
    // The first scan writes a hash cache in the data folder, which a later step overwrites with
    // junk.
    EXPECT_TRUE(fs::exists(server.data.path / "cache" / "scanner-hashes.bin"));

    const std::string mix = finding_id(db, (music / "Song_MIX_v4.wav").string());
    const std::string png = finding_id(db, (music / "cover.png").string());
    const std::string approve = "/scanner/findings/" + mix + "/approve";
    const std::string status_sql = "SELECT status FROM scanner_findings WHERE id = ?";
    // Kept unhyphenated because status_sql compares it with the stored id.
    const std::string mix_hex = db.text("SELECT id FROM scanner_findings WHERE finding_type = 'NEW_MIX_VERSION'");

    // Refusals change nothing.
    struct Refused {
        std::string path;
        httplib::Params form;
        int status;
        std::string message;
    };
    // Each refusal either redirects to /scanner or answers 400 with its message. Missing fields,
    // an unknown project, a forged token and an unknown finding redirect. Ill-formed ids and a bad
    // asset type give 400.
    const std::vector<Refused> refusals = {
        {approve, {{"project_id", project_id}}, 303, ""},
        {approve, {{"asset_type", "mix"}}, 303, ""},
        {approve, {{"project_id", project_id}, {"asset_type", "nope"}}, 400, "&apos;nope&apos; is not an asset type."},
        {approve, {{"project_id", "not-an-id"}, {"asset_type", "mix"}}, 400, "Choose a project from the list."},
        {approve, {{"project_id", "00000000-0000-4000-8000-000000000000"}, {"asset_type", "mix"}}, 303, ""},
        {approve, {{"project_id", project_id}, {"asset_type", "mix"}, {"csrf_token", "forged"}}, 303, ""},
        {"/scanner/findings/not-an-id/approve",
         {{"project_id", project_id}, {"asset_type", "mix"}},
         400,
         "The finding id in the address is not valid."},
        {"/scanner/findings/00000000-0000-4000-8000-000000000000/approve",
         {{"project_id", project_id}, {"asset_type", "mix"}},
         303,
         ""},
        {"/scanner/findings/not-an-id/reject", {}, 400, "The finding id in the address is not valid."},
        {"/scanner/roots/not-an-id/deactivate", {}, 400, "The scanner root id in the address is not valid."},
    };
    for (const auto& r : refusals) {
        // httplib::Params is a multimap sorted by key, so begin() is the alphabetically first
        // field: asset_type when present, otherwise project_id.
        SCOPED_TRACE(r.path + " " + (r.form.empty() ? "" : r.form.begin()->second));
        auto res = b.post(r.path, r.form);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, r.status);
        if (r.status == 303) {
            EXPECT_EQ(res->get_header_value("Location"), "/scanner");
        }
        if (!r.message.empty()) {
            EXPECT_TRUE(contains(res->body, r.message)) << res->body.substr(0, 300);
        }
    }
    // After all ten refusals the finding is still NEW and no asset version exists.
    EXPECT_EQ(db.text(status_sql, mix_hex), "NEW");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM asset_versions"), 0);

    // Only a post with both a known project and a valid asset type approves.
    expect_redirect(b.post(approve, {{"project_id", project_id}, {"asset_type", "mix"}}), "/scanner");
    EXPECT_EQ(db.text(status_sql, mix_hex), "APPROVED");
    EXPECT_EQ(db.text("SELECT registered_via FROM asset_versions"), "SCANNER");
    EXPECT_EQ(db.text("SELECT is_current FROM asset_versions"), "1");
    // The three events arrive in this rowid order, with the current-version mark before the
    // registration.
    EXPECT_EQ(db.column("SELECT event_type FROM audit_events WHERE event_type LIKE 'asset.%' OR event_type LIKE "
                        "'scanner.finding%' ORDER BY rowid"),
              (std::vector<std::string>{"asset.version_marked_current", "asset.version_registered",
                                        "scanner.finding_approved"}));
    EXPECT_TRUE(contains(b.page(project_url), "Song_MIX_v4.wav"));

    expect_redirect(b.post("/scanner/findings/" + png + "/reject"), "/scanner");
    page = b.page("/scanner");
    // Rejected and approved findings drop off the page, while the .md finding, neither approved
    // nor rejected, stays listed.
    EXPECT_FALSE(contains(page, (music / "cover.png").string()));
    EXPECT_FALSE(contains(page, (music / "Song_MIX_v4.wav").string()));
    EXPECT_TRUE(contains(page, (music / "notes.md").string()));

    // A corrupt cache is ignored; the approved file is now registered and unchanged, so it gives
    // no finding. A deactivated folder is no longer walked.
    write_file(server.data.path / "cache" / "scanner-hashes.bin", "not a cache");
    expect_redirect(b.post("/scanner/scan"), "/scanner");
    EXPECT_TRUE(contains(b.page("/scanner"), "Scan completed: 3 files scanned, 2 findings."));
    const std::string root_id = hyphenated(db.text("SELECT id FROM scanner_roots"));
    expect_redirect(b.post("/scanner/roots/" + root_id + "/deactivate"), "/scanner");
    expect_redirect(b.post("/scanner/scan"), "/scanner");
    EXPECT_TRUE(contains(b.page("/scanner"), "Scan completed: 0 files scanned, 0 findings."));
    // Three runs: the first scan, the rescan, and the scan after deactivation, which still
    // completes and is recorded.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM scanner_runs"), 3);

    auto progress = b.get("/scanner/progress");
    ASSERT_TRUE(progress);
    // With no scan in flight, the progress endpoint reports running as false.
    EXPECT_EQ(nlohmann::json::parse(progress->body)["running"], false);
}

// Everything about a path that a scan could change: its type, permissions, size and
// modification time, a link's target and a file's content hash; and every name in the tree.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // closedir is the deleter, so the directory handle is closed when the function returns.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    // A directory that cannot be opened yields an empty map.
    if (!d) return out;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const fs::path p = dir / name;
        // lstat describes a link itself rather than its target, so each link is recorded by its
        // own facts and target string and is never followed.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        // st_mode holds both the file type and the permission bits. The modification time is kept
        // to the nanosecond.
        std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) facts += " -> " + fs::read_symlink(p).string();
        if (S_ISREG(st.st_mode)) {
            // An unreadable file is lent the permission to read it for the moment.
            ::chmod(p.c_str(), 0600);
            // chmod changes only the inode's change time, which the facts leave out, so lending
            // and restoring the permission does not alter the snapshot. & 07777 keeps the
            // permission, setuid, setgid and sticky bits.
            facts += " " + corvalane::scanners::hash_file(p.string());
            ::chmod(p.c_str(), st.st_mode & 07777);
        }
        out[p.string()] = facts;
        // Only real directories, as lstat sees them, are descended into, so the back_up link to
        // the root is recorded but not walked again. Paths are distinct, so merge moves every
        // entry across.
        if (S_ISDIR(st.st_mode)) out.merge(snapshot(p));
    }
    return out;
}

TEST(ScannerPages, AScanChangesNoScannedFile) {
    TempDir music;
    TempDir outside;
    write_file(music / "Song_MIX_v1.wav", std::string(300000, 'm'));
    write_file(music / ".hidden" / "take.wav", "hidden take");
    write_file(music / "sub" / "cover.png", "png");
    write_file(music / "closed.wav", "unreadable");
    ::chmod((music / "closed.wav").c_str(), 0);
    write_file(outside / "elsewhere.wav", "outside");
    // A fifo named like audio: opening it for reading blocks until a writer appears.
    ASSERT_EQ(::mkfifo((music / "pipe.wav").c_str(), 0600), 0);
    fs::create_symlink(music / "Song_MIX_v1.wav", music / "link.wav");
    fs::create_symlink(outside / "elsewhere.wav", music / "out.wav");
    fs::create_symlink(music / "missing.wav", music / "broken.wav");
    // loop_a and loop_b point at each other, so resolving either one fails.
    fs::create_symlink(music / "loop_a.wav", music / "loop_b.wav");
    fs::create_symlink(music / "loop_b.wav", music / "loop_a.wav");
    fs::create_symlink(music.path, music / "sub" / "back_up");
    // Both trees are recorded before the server exists, so anything the server or its scans change
    // shows up as a difference.
    const auto before = snapshot(music.path);
    const auto outside_before = snapshot(outside.path);

    Server server;
    AdminClient b(server);
    expect_redirect(b.post("/scanner/roots/new", {{"path", music.path.string()}}), "/scanner");
    // Two scans, so the second runs after the first has stored its results and cache.
    for (int i = 0; i < 2; ++i) expect_redirect(b.post("/scanner/scan"), "/scanner");

    EXPECT_EQ(snapshot(music.path), before);
    // out.wav points outside the root, and that tree must be left unchanged too.
    EXPECT_EQ(snapshot(outside.path), outside_before);
    DbFile db(server.db_path());
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM scanner_runs WHERE status = 'COMPLETED'"), 2);
    // link.wav and Song_MIX_v1.wav, take.wav, cover.png, closed.wav, pipe.wav, out.wav, broken.wav,
    // loop_a.wav and loop_b.wav; the link back up is a folder link and not followed.
    EXPECT_EQ(db.text("SELECT files_scanned FROM scanner_runs ORDER BY rowid DESC LIMIT 1"), "10");
}

TEST(ScannerPages, ALongScanLetsLoginsAndEditsThroughAndRefusesASecondScan) {
    TempDir music;
    // Large files without disk blocks: reading them takes seconds all the same.
    for (int i = 0; i < 2; ++i) {
        // Resizing an empty file makes it 1 GiB (1LL << 30 bytes) long. The two files together
        // give 2LL << 30 bytes to read.
        const fs::path p = music / ("stems_" + std::to_string(i) + ".zip");
        write_file(p, "");
        fs::resize_file(p, 1LL << 30);
    }
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    expect_redirect(b.post("/scanner/roots/new", {{"path", music.path.string()}}), "/scanner");
    const std::string project_url = new_project(b, {{"working_title", "Long Night"}});

    // The login headers and token are copied before the thread starts. The thread then uses only
    // these copies and its own client from server.client(), while b keeps making requests here.
    const httplib::Headers headers = b.headers();
    const std::string token = b.csrf();
    int scan_status = 0;
    std::thread scan([&] {
        auto c = server.client();
        // A 300-second read timeout, because the response comes only once the scan has finished.
        c.set_read_timeout(300, 0);
        auto res = c.Post("/scanner/scan", headers, httplib::Params{{"csrf_token", token}});
        // -1 marks no response. scan_status is written only in the thread and read after join,
        // which orders the two.
        scan_status = res ? res->status : -1;
    });

    nlohmann::json progress;
    // Polls every 20 ms for up to 30 s until the scan is running, hashing, and has read some
    // bytes. If the deadline passes, the phase assertion below reports the last progress seen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        progress = nlohmann::json::parse(b.get("/scanner/progress")->body);
        if (progress["running"] == true && progress["phase"] == "hashing" && progress["bytes_read"] > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(progress["phase"], "hashing") << progress.dump();
    // 2LL << 30 is the full size of the two files, 2147483648 bytes.
    EXPECT_EQ(progress["bytes_to_read"], 2LL << 30);
    EXPECT_EQ(progress["files_to_read"], 2);

    // A second start is tried while the first scan is still hashing.
    auto second = b.post("/scanner/scan");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 400);
    EXPECT_TRUE(contains(second->body, "A scan is already running. Wait until it has finished, then start another."));

    Client other(server);
    other.log_in();
    auto edit = other.post(project_url + "/edit", {{"genre", "Ambient"}});
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->status, 303);
    EXPECT_EQ(db.text("SELECT genre FROM projects"), "Ambient");
    // Checking running again after the edit shows that the login and the edit finished while the
    // scan was still going.
    EXPECT_EQ(nlohmann::json::parse(b.get("/scanner/progress")->body)["running"], true)
        << "the login and the edit happened while the scan ran";

    // join waits until both files have been hashed to the end and the scan has answered.
    scan.join();
    EXPECT_EQ(scan_status, 303);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM scanner_runs"), 1) << "the refused start stored nothing";
    // Two findings for the two files, from the single run.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM scanner_findings"), 2);
}

}  // namespace
