// The scan engine and the scanner service on a real migrated database with real folders: what
// each file becomes, links, refusals and the size limit, invalid roots and missing files, a failed
// run, the hash cache, and the roots and findings workflow.
#include "services/scanner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/settings.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "scanners/hash_cache.hpp"
#include "scanners/hashing.hpp"
#include "services/assets.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace fs = std::filesystem;
namespace scanner = services::scanner;
using models::AssetType;
using models::AssetVersion;
using models::FindingType;
using models::ScannerFinding;
using models::ScannerRoot;
using models::ScannerRun;
using testsupport::TempDir;
using testsupport::write_file;

struct Seen {
    FindingType type;
    std::string path;
    std::string detail;
};

// Each test gets its own temporary base folder. It also gets a copy of the allowed extensions, so
// one test can drop an entry without touching the config.
struct ScanEngine : ServiceFixture {
    TempDir base;
    std::vector<std::string> extensions = config::ALLOWED_SCANNER_EXTENSIONS;

    // An inactive root stays stored and listed. Only the scan decides whether to walk it.
    ScannerRoot root(const fs::path& path, bool active = true) {
        ScannerRoot r = scanner::add_root(s(), path.string());
        if (!active) scanner::deactivate_root(s(), r);
        return r;
    }
    ScannerRun scan(int64_t limit_mb = 4096) {
        // Every listed root is passed, active or not. The engine skips inactive roots, as the
        // inactive-root test shows.
        return scanner::run_scan(s(), scanner::list_roots(s()), extensions, models::ScannerTrigger::MANUAL, limit_mb);
    }
    std::vector<ScannerFinding> findings_of(const ScannerRun& run) {
        // rowid order is insertion order, and the order checks in the walk and invalid-root tests
        // depend on it.
        return db::select<ScannerFinding>(s(), "WHERE run_id = ? ORDER BY rowid", run.id);
    }
    // The findings of the run by path (a path found twice keeps its first finding).
    std::map<std::string, ScannerFinding> by_path(const ScannerRun& run) {
        std::map<std::string, ScannerFinding> out;
        for (auto& f : findings_of(run)) out.emplace(f.path, f);
        return out;
    }
    // mark_current decides whether the new version becomes the current one for its type.
    // Non-current versions still count for duplicate matching.
    AssetVersion reg(const fs::path& path, bool current = true, AssetType type = AssetType::MIX) {
        services::assets::RegisterOptions o;
        o.mark_current = current;
        return services::assets::register_asset_version(s(), project, type, path.string(), o);
    }
};

// The expected hash comes from the scanner's own hashing routine, so a finding's content_hash can
// be compared directly.
std::string hash_of(const fs::path& p) { return scanners::hash_file(p.string()); }

// The expected table shows the order of the rules. Changed content at a registered path comes
// first, then identical bytes, then a matching name and size, then FL project names, then mix or
// master names, and a new file comes last.
TEST_F(ScanEngine, ClassifiesEachReadableFileByTheFirstRuleThatApplies) {
    const fs::path music = base / "music";
    const fs::path elsewhere = base / "elsewhere";
    write_file(music / "reg.wav", "registered and unchanged");
    write_file(music / "changed.wav", "old content");
    write_file(elsewhere / "orig.wav", "same bytes");
    write_file(elsewhere / "same.wav", "12345");
    reg(music / "reg.wav");
    reg(music / "changed.wav", true, AssetType::MASTER);
    // orig.wav is registered but not current, yet copy_MIX.wav matches its bytes and is reported
    // as an exact duplicate. Non-current versions take part in byte matching.
    reg(elsewhere / "orig.wav", false);
    reg(elsewhere / "same.wav", false, AssetType::STEMS);
    write_file(music / "changed.wav", "new content");
    write_file(music / "copy_MIX.wav", "same bytes");  // identical bytes win over the name's stage
    // "54321" has the same name and size (5 bytes) as the registered elsewhere/same.wav, but
    // different bytes, so it can only be a possible duplicate.
    write_file(music / "same.wav", "54321");
    write_file(music / "Song_FL_v3.flp", "fl");
    write_file(music / "x_FL_v3.zip", "zip");
    write_file(music / "Beat.FLP", "upper-case extension");
    write_file(music / "Song_MIX_v4.wav", "mix");
    write_file(music / "Song_Mastered.wav", "master");
    // The name holds both MASTER and MIX, and it is reported as a mix. The order of the naming
    // rules, not the order of the words in the name, decides.
    write_file(music / "Song_MASTER_MIX.wav", "table order decides");
    write_file(music / "cover.png", "png");
    root(music);

    ScannerRun run = scan();
    const std::vector<std::tuple<std::string, FindingType, std::string>> expected = {
        {"changed.wav", FindingType::CHANGED_FILE, "'changed.wav' content differs from the registered version."},
        {"copy_MIX.wav", FindingType::EXACT_DUPLICATE,
         "'copy_MIX.wav' is byte-identical to an already-registered file."},
        {"same.wav", FindingType::POSSIBLE_DUPLICATE,
         "'same.wav' matches filename+size of an existing version; verify manually."},
        {"Song_FL_v3.flp", FindingType::NEW_PROJECT_VERSION,
         "'Song_FL_v3.flp' looks like a new FL Studio project checkpoint."},
        {"x_FL_v3.zip", FindingType::NEW_PROJECT_VERSION,
         "'x_FL_v3.zip' looks like a new FL Studio project checkpoint."},
        {"Beat.FLP", FindingType::NEW_PROJECT_VERSION, "'Beat.FLP' looks like a new FL Studio project checkpoint."},
        {"Song_MIX_v4.wav", FindingType::NEW_MIX_VERSION, "'Song_MIX_v4.wav' looks like a new mix version."},
        {"Song_Mastered.wav", FindingType::NEW_MASTER_VERSION, "'Song_Mastered.wav' looks like a new master version."},
        {"Song_MASTER_MIX.wav", FindingType::NEW_MIX_VERSION, "'Song_MASTER_MIX.wav' looks like a new mix version."},
        {"cover.png", FindingType::NEW_FILE, "'cover.png' is not yet registered in Corvalane."},
    };
    auto found = by_path(run);
    EXPECT_EQ(found.size(), expected.size()) << "an unchanged registered file gives no finding";
    EXPECT_FALSE(found.count((music / "reg.wav").string()));
    for (const auto& [name, type, detail] : expected) {
        SCOPED_TRACE(name);
        const fs::path path = music / name;
        ASSERT_TRUE(found.count(path.string()));
        const ScannerFinding& f = found[path.string()];
        EXPECT_EQ(f.finding_type, type);
        EXPECT_EQ(f.detail, detail);
        EXPECT_EQ(f.content_hash, hash_of(path));
        EXPECT_EQ(f.size_bytes, static_cast<int64_t>(fs::file_size(path)));
        EXPECT_EQ(f.status, models::FindingStatus::NEW);
        EXPECT_FALSE(f.related_asset_version_id);
        EXPECT_FALSE(f.duplicate_of_path);
    }
    EXPECT_EQ(run.status, models::ScannerRunStatus::COMPLETED);
    // All 11 files in music are counted, including reg.wav, which gives no finding. The elsewhere
    // folder is no root and is not walked.
    EXPECT_EQ(run.files_scanned, 11);
    EXPECT_EQ(run.findings_count, static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(run.dry_run);
    EXPECT_EQ(run.scanned_roots, db::StringList{music.string()});
    EXPECT_TRUE(run.completed_at && *run.completed_at >= run.started_at);

    // Every run reports again what the previous one reported.
    EXPECT_EQ(by_path(scan()).size(), expected.size());
}

// scan(1) sets a 1 MiB limit. exact.wav is 1048576 bytes and is allowed; over.wav is one byte more
// and is refused.
TEST_F(ScanEngine, RefusesByExtensionAndSizeWithoutReadingAndReportsUnreadableFiles) {
    const fs::path music = base / "music";
    // Removing ".txt" from the allowlist makes notes.txt an extension refusal.
    extensions.erase(std::find(extensions.begin(), extensions.end(), ".txt"));
    write_file(music / "notes.txt", "text");
    write_file(music / "README", "no extension");
    write_file(music / ".hidden", "a hidden file's name has no extension");
    write_file(music / "LOUD.WAV", "allowed in any case");
    write_file(music / "exact.wav", std::string(1048576, 'e'));
    write_file(music / "over.wav", std::string(1048577, 'o'));
    ASSERT_EQ(::mkfifo((music / "pipe.wav").c_str(), 0600), 0);
    // gone.wav points at a file that does not exist. Its finding is filed under the target's path,
    // nowhere.wav.
    fs::create_symlink(music / "nowhere.wav", music / "gone.wav");
    write_file(music / "closed.wav", "unreadable");
    ::chmod((music / "closed.wav").c_str(), 0);
    // An access time older than the file's modification: reading the file moves it (relatime).
    for (const char* name : {"exact.wav", "over.wav"}) {
        // UTIME_OMIT in the second entry keeps the modification time. Only the access time is
        // moved back to 1000000000 seconds.
        const struct timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (music / name).c_str(), times, 0), 0);
    }
    root(music);

    auto found = by_path(scan(1));
    auto expect = [&](const std::string& name, FindingType type, const std::string& detail) {
        SCOPED_TRACE(name);
        const std::string path = (music / name).string();
        ASSERT_TRUE(found.count(path));
        EXPECT_EQ(found[path].finding_type, type);
        EXPECT_EQ(found[path].detail, detail);
    };
    expect("notes.txt", FindingType::UNEXPECTED_FILE, "Extension '.txt' is not in the allowlist.");
    expect("README", FindingType::UNEXPECTED_FILE, "Extension '' is not in the allowlist.");
    expect(".hidden", FindingType::UNEXPECTED_FILE, "Extension '' is not in the allowlist.");
    expect("LOUD.WAV", FindingType::NEW_FILE, "'LOUD.WAV' is not yet registered in Corvalane.");
    expect("exact.wav", FindingType::NEW_FILE, "'exact.wav' is not yet registered in Corvalane.");
    expect("over.wav", FindingType::UNEXPECTED_FILE,
           "Skipped: file exceeds the 1 MiB scanner limit. Its contents were not read.");
    expect("pipe.wav", FindingType::LOCKED_FILE,
           "File is locked or unavailable: [Errno 22] Invalid argument: '" + (music / "pipe.wav").string() + "'");
    // A broken link resolves to where it points, which cannot be sized.
    expect("nowhere.wav", FindingType::LOCKED_FILE,
           "File could not be read: [Errno 2] No such file or directory: '" + (music / "nowhere.wav").string() + "'");
    // A process running as root can open a mode-0 file, so the permission case is only checked for
    // other users.
    if (::geteuid() != 0)
        expect(
            "closed.wav", FindingType::LOCKED_FILE,
            "File is locked or unavailable: [Errno 13] Permission denied: '" + (music / "closed.wav").string() + "'");

    EXPECT_EQ(found[(music / "exact.wav").string()].content_hash, hash_of(music / "exact.wav"));
    // A file over the limit is still sized but never hashed, while a file refused by extension
    // gets neither.
    EXPECT_EQ(found[(music / "over.wav").string()].size_bytes, 1048577);
    EXPECT_FALSE(found[(music / "over.wav").string()].content_hash);
    EXPECT_FALSE(found[(music / "notes.txt").string()].size_bytes) << "refused files are not even sized";
    struct stat over {
    }, exact{};
    ASSERT_EQ(::stat((music / "over.wav").c_str(), &over), 0);
    ASSERT_EQ(::stat((music / "exact.wav").c_str(), &exact), 0);
    // The access time is unchanged, which shows that over.wav was never opened. exact.wav was
    // opened, so reading it moved its time forward.
    EXPECT_EQ(over.st_atim.tv_sec, 1000000000) << "a file over the limit is never opened";
    EXPECT_GT(exact.st_atim.tv_sec, 1000000000) << "a file of exactly the limit is read";
}

TEST_F(ScanEngine, WalksTopDownWithoutFollowingFolderLinksAndResolvesFileLinks) {
    const fs::path a = base / "a";
    const fs::path b = base / "b";
    const fs::path outside = base / "outside";
    write_file(b / "target.wav", "target");
    write_file(outside / "x.wav", "outside");
    write_file(a / ".hidden" / "deep" / "h.wav", "hidden");
    write_file(a / "top.wav", "top");
    // in_b.wav resolves into root b. It is reported under its target's path, which is why
    // target.wav appears twice.
    fs::create_symlink(b / "target.wav", a / "in_b.wav");
    fs::create_symlink(outside / "x.wav", a / "out.wav");
    // A link to a folder is not followed, so nothing under outside is walked through it.
    fs::create_symlink(outside, a / "folder_link");
    // A link to itself cannot be resolved. The expectation is that it is reported as outside the
    // roots, not as locked.
    fs::create_symlink(a / "loop.wav", a / "loop.wav");
    root(a);
    root(a / ".hidden");  // overlapping: its files are walked twice
    root(b);

    ScannerRun run = scan();
    const auto findings = findings_of(run);
    std::vector<std::string> paths;
    for (const auto& f : findings) paths.push_back(f.path);
    auto count = [&](const fs::path& p) { return std::count(paths.begin(), paths.end(), p.string()); };

    // a: top, in_b, out, loop, .hidden/deep/h; a/.hidden: deep/h; b: target. The folder link is no file.
    EXPECT_EQ(run.files_scanned, 7);
    EXPECT_EQ(run.findings_count, static_cast<int64_t>(findings.size()));
    EXPECT_EQ(count(b / "target.wav"), 2) << "the link is reported under its target's path, and the target itself";
    EXPECT_EQ(count(a / ".hidden" / "deep" / "h.wav"), 2);
    // out.wav is reported under the link's own path as outside the roots. The target's path,
    // outside/x.wav, never appears.
    EXPECT_EQ(count(outside / "x.wav"), 0);
    for (const fs::path& link : {a / "out.wav", a / "loop.wav"}) {
        SCOPED_TRACE(link);
        auto it = std::find(paths.begin(), paths.end(), link.string());
        ASSERT_NE(it, paths.end());
        const auto& f = findings[static_cast<size_t>(it - paths.begin())];
        EXPECT_EQ(f.finding_type, FindingType::OUTSIDE_ROOT);
        EXPECT_EQ(f.detail, "File resolved outside all approved scanner roots.");
        EXPECT_FALSE(f.content_hash);
    }
    // A folder's files come before its subfolders' files, and the roots follow each other in order.
    auto at = [&](const fs::path& p) { return std::find(paths.begin(), paths.end(), p.string()) - paths.begin(); };
    EXPECT_LT(at(a / "top.wav"), at(a / ".hidden" / "deep" / "h.wav"));
    EXPECT_LT(at(a / "out.wav"), at(a / ".hidden" / "deep" / "h.wav"));
    // b is the last root, so its only file comes last.
    EXPECT_EQ(paths.back(), (b / "target.wav").string());
}

TEST_F(ScanEngine, InvalidAndInactiveRootsAndMissingFiles) {
    const fs::path music = base / "music";
    const fs::path old = base / "old";
    const fs::path absent = base / "absent";
    write_file(music / "kept.wav", "kept");
    write_file(music / "gone.wav", "gone");
    write_file(music / "earlier.wav", "earlier");
    write_file(old / "old.wav", "old");
    write_file(base / "plain_file", "not a folder");
    reg(music / "kept.wav");
    reg(music / "earlier.wav", true, AssetType::MASTER);
    // kept.wav is registered a second time as MASTER, which takes the current MASTER slot from
    // earlier.wav. Its later removal is therefore not reported.
    reg(music / "kept.wav", true, AssetType::MASTER);  // "earlier.wav" is no longer current
    const AssetVersion gone = reg(music / "gone.wav", true, AssetType::STEMS);
    reg(old / "old.wav", true, AssetType::ARTWORK);
    // This file never existed. It is still reported missing even though its root is invalid.
    const AssetVersion under_absent = reg(absent / "x.wav", true, AssetType::VIDEO);
    fs::remove(music / "gone.wav");
    fs::remove(music / "earlier.wav");
    fs::remove(old / "old.wav");
    // new.wav sits under the inactive root, so it is never walked and gives no new-file finding.
    write_file(old / "new.wav", "never walked");
    root(music);
    root(old, false);
    root(absent);
    root(base / "plain_file");

    // Two runs give identical results, so nothing from the first run changes what the second
    // reports.
    for (int i = 0; i < 2; ++i) {
        ScannerRun run = scan();
        const auto findings = findings_of(run);
        // The scanned roots are listed in path order, and the inactive root is left out.
        EXPECT_EQ(run.scanned_roots, (db::StringList{absent.string(), music.string(), (base / "plain_file").string()}));
        EXPECT_EQ(run.files_scanned, 1) << "only kept.wav: the inactive root is not walked";
        // Invalid roots come first, in root order, and missing current files follow.
        ASSERT_EQ(findings.size(), 4u);
        EXPECT_EQ(run.findings_count, 4);
        EXPECT_EQ(findings[0].finding_type, FindingType::INVALID_PATH);
        EXPECT_EQ(findings[0].path, absent.string());
        EXPECT_EQ(findings[0].detail, "Configured scanner root does not exist or is not a directory.");
        EXPECT_EQ(findings[1].finding_type, FindingType::INVALID_PATH);
        EXPECT_EQ(findings[1].path, (base / "plain_file").string());
        // Missing current files, in registration order; the earlier version and the file below
        // the inactive root are not reported.
        EXPECT_EQ(findings[2].finding_type, FindingType::MISSING_FILE);
        EXPECT_EQ(findings[2].path, (music / "gone.wav").string());
        EXPECT_EQ(findings[2].related_asset_version_id, gone.id);
        EXPECT_EQ(findings[2].detail, "Registered file 'gone.wav' was not found during this scan.");
        EXPECT_EQ(findings[3].related_asset_version_id, under_absent.id);
    }

    // Without any active root: nothing walked, nothing missing.
    for (auto& r : scanner::list_roots(s())) scanner::deactivate_root(s(), r);
    // Once no root is active, the still-current gone.wav and x.wav are no longer reported missing
    // either.
    ScannerRun idle = scan();
    EXPECT_EQ(idle.status, models::ScannerRunStatus::COMPLETED);
    EXPECT_TRUE(idle.scanned_roots.empty());
    EXPECT_EQ(idle.files_scanned, 0);
    EXPECT_EQ(idle.findings_count, 0);
    EXPECT_TRUE(findings_of(idle).empty());
}

TEST_F(ScanEngine, AnErrorThatIsNoFindingStoresAFailedRunWithoutFindingsAndIsPassedOn) {
    const fs::path music = base / "music";
    write_file(music / "a.wav", "a");
    write_file(music / "b.wav", "b");
    root(music);
    // The temporary trigger aborts every insert into scanner_findings on this connection. Writing
    // the first finding therefore fails with "disk is full".
    s().exec(
        "CREATE TEMP TRIGGER refuse_findings BEFORE INSERT ON scanner_findings "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    EXPECT_THROW(scan(), std::exception);
    auto runs = db::select<ScannerRun>(s(), "");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, models::ScannerRunStatus::FAILED);
    ASSERT_TRUE(runs[0].error_message);
    EXPECT_NE(runs[0].error_message->find("disk is full"), std::string::npos);
    // Both files were walked before the failure, yet the stored run counts no findings, and no
    // partial findings remain.
    EXPECT_EQ(runs[0].files_scanned, 2);
    EXPECT_EQ(runs[0].findings_count, 0);
    EXPECT_TRUE(runs[0].completed_at);
    EXPECT_EQ(db::count<ScannerFinding>(s()), 0);
}

// Findings as the tests compare them: everything but ids and times.
std::vector<std::tuple<FindingType, std::string, std::optional<std::string>, std::optional<int64_t>, std::string>>
comparable(const scanner::ScanResult& r) {
    std::vector<std::tuple<FindingType, std::string, std::optional<std::string>, std::optional<int64_t>, std::string>>
        out;
    // detail is dereferenced on the assumption that every finding the engine produces has a
    // detail.
    for (const auto& f : r.findings) out.emplace_back(f.finding_type, f.path, f.content_hash, f.size_bytes, *f.detail);
    return out;
}

TEST_F(ScanEngine, HashCacheGivesTheSameFindingsAndMissesRewrittenFiles) {
    const fs::path music = base / "music";
    // 40 files are spread over five subfolders, sized 1000 + 3000·i bytes; take 39, for example,
    // is 118000 bytes. Each has _MIX in its name.
    for (int i = 0; i < 40; ++i)
        write_file(music / ("f" + std::to_string(i % 5)) / ("take_" + std::to_string(i) + "_MIX.wav"),
                   std::string(static_cast<size_t>(1000 + i * 3000), static_cast<char>('a' + i % 26)));
    write_file(music / "song.wav", "first version");
    reg(music / "song.wav");
    root(music);
    const auto roots = scanner::list_roots(s());
    const auto registered = scanner::load_registered_files(s());

    scanners::HashCache cache;
    auto run = [&](scanners::HashCache* c, unsigned threads) {
        scanner::ScanOptions o;
        o.allowed_extensions = extensions;
        o.cache = c;
        o.hash_threads = threads;
        // A settle time of zero lets files that were just written go into the cache.
        o.cache_settle_ns = 0;
        scanner::ScanResult r;
        scanner::scan_roots(roots, registered, o, r);
        return r;
    };
    const auto plain = comparable(run(nullptr, 1));
    // 40 findings: the takes. The registered and unchanged song.wav gives none.
    EXPECT_EQ(plain.size(), 40u);
    EXPECT_EQ(comparable(run(&cache, 4)), plain) << "cold, on four threads";
    // 41 entries: every file walked is hashed and cached, including song.wav.
    EXPECT_EQ(cache.size(), 41u);
    EXPECT_EQ(comparable(run(&cache, 2)), plain) << "warm";

    // Rewritten with the same size and its modification time put back: the change time moves.
    struct stat before {};
    ASSERT_EQ(::stat((music / "song.wav").c_str(), &before), 0);
    // The pause lets the rewrite land at a later change time. After utimensat restores the access
    // and modification times, only the change time tells the rewrite apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_file(music / "song.wav", "other version");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (music / "song.wav").c_str(), times, 0), 0);
    const auto after = comparable(run(&cache, 2));
    // 41 now, because song.wav was rewritten. Its finding must carry the new hash, so the cached
    // hash of the old content was not used.
    ASSERT_EQ(after.size(), 41u);
    EXPECT_TRUE(std::find_if(after.begin(), after.end(), [&](const auto& f) {
                    return std::get<0>(f) == FindingType::CHANGED_FILE &&
                           std::get<1>(f) == (music / "song.wav").string() &&
                           std::get<2>(f) == hash_of(music / "song.wav");
                }) != after.end());

    // A file changed just before the scan is read but not kept for the next one.
    scanners::HashCache fresh;
    scanner::ScanOptions o;
    o.allowed_extensions = extensions;
    // The default options are used here, so their settle time applies and the freshly written
    // files are hashed but not stored.
    o.cache = &fresh;
    scanner::ScanResult r;
    scanner::scan_roots(roots, registered, o, r);
    EXPECT_EQ(fresh.size(), 0u);
}

TEST(HashCacheFile, RoundTripsAndIgnoresWhatIsNotACacheFile) {
    TempDir dir;
    const fs::path file = dir / "hashes.bin";
    const std::string hex(64, 'a');
    // Each key below differs from this one in a single field, so a mismatch in any of those fields
    // misses.
    const scanners::FileKey key{1, 2, 3, 4, 5};
    scanners::HashCache cache;
    cache.remember(key, hex);
    cache.remember({1, 9, 3, 4, 5}, std::string(64, 'b'));
    cache.save(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The cache file is written with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto loaded = scanners::HashCache::load(file);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.find(key), hex);
    for (const auto& other : {scanners::FileKey{1, 2, 3, 4, 6}, scanners::FileKey{1, 2, 4, 4, 5},
                              scanners::FileKey{1, 2, 3, 7, 5}, scanners::FileKey{2, 2, 3, 4, 5}})
        EXPECT_FALSE(loaded.find(other));

    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string flipped = bytes;
    flipped[20] = static_cast<char>(flipped[20] ^ 1);
    // The broken inputs are one flipped bit, a copy one byte short, text of another shape, an
    // empty file and one trailing extra byte. Each must load as an empty cache, not throw.
    const std::vector<std::string> broken = {flipped, bytes.substr(0, bytes.size() - 1), "garbage", "", bytes + "x"};
    for (const auto& b : broken) {
        write_file(file, b);
        EXPECT_EQ(scanners::HashCache::load(file).size(), 0u) << b.size();
    }
    // A missing file also loads as an empty cache.
    EXPECT_EQ(scanners::HashCache::load(dir / "absent.bin").size(), 0u);
}

TEST_F(ScanEngine, RootsAndFindingsWorkflow) {
    // Paths are kept exactly as typed and listed by path; a second root with a path is refused.
    scanner::add_root(s(), " /music/b/ ", std::string("Bounces"));
    ScannerRoot a = scanner::add_root(s(), "/music/a");
    EXPECT_THROW(scanner::add_root(s(), "/music/a"), std::exception);
    auto roots = scanner::list_roots(s());
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].path, " /music/b/ ");
    EXPECT_EQ(roots[0].label, "Bounces");
    EXPECT_EQ(roots[1].path, "/music/a");
    EXPECT_TRUE(roots[1].is_active);
    scanner::deactivate_root(s(), a);
    EXPECT_FALSE(db::get<ScannerRoot>(s(), a.id)->is_active);

    const fs::path music = base / "music";
    write_file(music / "one.wav", "1");
    write_file(music / "two.wav", "2");
    root(music);
    ScannerRun first = scan();
    ScannerRun second = scan();
    auto open = scanner::list_findings(s(), std::nullopt, models::FindingStatus::NEW);
    // The roots are " /music/b/ ", which is active but does not exist, the deactivated "/music/a",
    // and music.
    ASSERT_EQ(open.size(), 6u);  // in each run: the root that does not exist, and two files
    EXPECT_EQ(open.front().run_id, second.id) << "newest first";
    EXPECT_EQ(scanner::list_findings(s(), first.id).size(), 3u);

    // f is the newest finding of the second run.
    ScannerFinding f = open.front();
    scanner::reject_finding(s(), f, user_id);
    ScannerFinding stored = *db::get<ScannerFinding>(s(), f.id);
    EXPECT_EQ(stored.status, models::FindingStatus::REJECTED);
    EXPECT_EQ(stored.resolved_by, user_id);
    EXPECT_TRUE(stored.resolved_at);
    EXPECT_EQ(scanner::list_findings(s(), std::nullopt, models::FindingStatus::NEW).size(), 5u);
    EXPECT_EQ(scanner::list_findings(s(), second.id, models::FindingStatus::REJECTED).size(), 1u);
    auto event = db::select_one<models::AuditEvent>(s(), "WHERE event_type = 'scanner.finding_rejected'");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->summary, "Finding for '" + f.path + "' rejected.");
    EXPECT_EQ(event->entity_type, "ScannerFinding");
    EXPECT_EQ(event->entity_id, f.id);
    EXPECT_EQ(event->user_id, user_id);

    // Approval registers the path as the new current version and links it to the finding.
    auto mix = std::find_if(open.begin() + 1, open.end(),
                            [](const auto& x) { return x.finding_type == FindingType::NEW_FILE; });
    ASSERT_NE(mix, open.end());
    ScannerFinding chosen = *mix;
    const auto examined = services::assets::examine_asset_file(chosen.path, AssetType::MIX);
    // Approving registers the examined file as a MIX version in the fixture's project and marks
    // the finding approved.
    AssetVersion v =
        services::assets::approve_finding_as_asset(s(), chosen, project, AssetType::MIX, examined, user_id);
    EXPECT_TRUE(v.is_current);
    EXPECT_EQ(v.registered_via, models::AssetRegisteredVia::SCANNER);
    EXPECT_EQ(v.content_hash, hash_of(chosen.path));
    stored = *db::get<ScannerFinding>(s(), chosen.id);
    EXPECT_EQ(stored.status, models::FindingStatus::APPROVED);
    EXPECT_EQ(stored.related_asset_version_id, v.id);

    // Only new-version finding types are accepted by is_new_version_type; a duplicate finding is
    // not.
    EXPECT_TRUE(scanner::is_new_version_type(FindingType::NEW_PROJECT_VERSION));
    EXPECT_FALSE(scanner::is_new_version_type(FindingType::EXACT_DUPLICATE));
}

}  // namespace
}  // namespace corvalane
