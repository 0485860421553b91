/*
 * Runs a scan in three steps over shared, in-memory state. First a Walker lists each active root
 * depth-first and appends one Entry per file, in walk order, to a vector, while recording the
 * resolved paths it accepted and counting files into the run. Next, read_entries hashes the READ
 * entries on a small pool of threads, taking hashes from the cache where it can. Then scan_roots
 * turns each entry into a finding, adds MISSING_FILE findings and replaces the cache. record_scan,
 * record_failed_run and run_scan store the result through a session, and ScanProgress atomics
 * report each phase to other threads.
 */
#include "services/scanner_engine.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/user_file.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/orm.hpp"
#include "models/assets.hpp"
#include "scanners/filename_parser.hpp"
#include "scanners/hashing.hpp"
#include "security/paths.hpp"
#include "security/primitives.hpp"

namespace corvalane::services::scanner {

namespace fs = std::filesystem;
using models::FindingType;
using models::ScannerFinding;
using models::ScannerRoot;
using models::ScannerRun;

namespace {

// One file entry of the walk, in walk order, with what became of it; or an invalid root.
struct Entry {
    // Each kind becomes a finding in scan_roots: INVALID_ROOT gives INVALID_PATH, OUTSIDE gives
    // OUTSIDE_ROOT, REFUSED_EXTENSION and TOO_LARGE give UNEXPECTED_FILE, and UNSIZED gives
    // LOCKED_FILE. Only READ entries are hashed and then classified.
    enum Kind { INVALID_ROOT, OUTSIDE, REFUSED_EXTENSION, UNSIZED, TOO_LARGE, READ };
    Kind kind = READ;
    std::string path;    // resolved; as walked for OUTSIDE; as stored for INVALID_ROOT
    std::string detail;  // of the refusals
    int64_t size = 0;
    // Only regular files use the hash cache and count toward files_to_read, files_read and the
    // byte counters. Other READ entries are still opened and hashed.
    bool regular = false;  // a regular file by its status before it is opened
    scanners::FileKey key;
    // Filled when the file is read.
    std::optional<std::string> hash;
    std::string read_error;
    bool from_cache = false;
    // Set for a cache hit, or for a fresh read of an unchanged, settled file; scan_roots copies
    // only these hashes into the next cache.
    bool cacheable = false;
};

// Avoids a doubled slash when the folder already ends in one: "/" plus "a" gives "/a", not "//a".
std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// A path without a slash is returned whole.
std::string last_component(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ASCII only; used to match ".FLP" as well as ".flp".
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The roots that the walk resolves links against: each active root in resolved form; a root
// that cannot be resolved contains nothing.
std::vector<fs::path> resolved_roots(const std::vector<std::string>& paths) {
    std::vector<fs::path> out;
    for (const auto& p : paths) {
        try {
            // An unresolvable root is dropped, so files walked below it are OUTSIDE unless another
            // resolved root holds them.
            out.push_back(security::resolve_path(p));
        } catch (const PathSecurityError&) {}
    }
    return out;
}

// The resolved path when it lies within one of the roots, else nullopt; a PathSecurityError means
// refusal here, not failure.
std::optional<std::string> contained(const std::string& path, const std::vector<fs::path>& roots) {
    try {
        return security::resolve_within_allowed_roots(path, roots).string();
    } catch (const PathSecurityError&) {
        return std::nullopt;
    }
}

// Holds references to scan_roots' entries, seen set and run.files_scanned, so it must not outlive
// them. One Walker serves every root, so its counts add up across roots.
class Walker {
    struct Dir {
        std::string path;
        std::optional<std::string> resolved;  // absent: each file is resolved on its own
    };

public:
    Walker(const ScanOptions& options, const std::vector<fs::path>& containment, std::vector<Entry>& entries,
           std::unordered_set<std::string>& seen, int64_t& files_scanned)
        : options_(options), containment_(containment), entries_(entries), seen_(seen), files_scanned_(files_scanned) {}

    // Walks the tree below `top` (an existing folder), top-down: a folder's files, then its
    // subfolders, each in the order the listing gives them. Links to folders are not followed.
    void walk(const std::string& top) {
        // Entries that are no link resolve to the resolved folder plus their name, which saves
        // resolving every file component by component; links are resolved one by one.
        std::optional<std::string> resolved_top;
        // When the top cannot be resolved, every entry below it is resolved on its own through
        // contained.
        try {
            resolved_top = security::resolve_path(top).string();
        } catch (const PathSecurityError&) {}
        // An explicit stack instead of recursion, so deep trees cannot exhaust the call stack.
        std::vector<Dir> stack{{top, resolved_top}};
        while (!stack.empty()) {
            Dir dir = std::move(stack.back());
            stack.pop_back();
            std::vector<Dir> subdirs;
            list(dir.path, dir.resolved, subdirs);
            // Pushed in reverse so the first-listed subfolder is popped first: listing a, b pushes
            // b then a, and a's tree is walked before b.
            for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back(std::move(*it));
        }
    }

private:
    // Marks a symbolic link, whose target must be resolved on its own rather than from its
    // folder's resolved path.
    struct Listed {
        std::string name;
        bool link = false;
    };

    void list(const std::string& path, const std::optional<std::string>& resolved, std::vector<Dir>& subdirs) {
        // closedir runs on every exit from the listing, including an exception thrown while a file
        // is handled.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
        if (!dir) return;  // a folder that cannot be listed is skipped
        std::vector<Listed> files;
        while (const dirent* d = ::readdir(dir.get())) {
            const std::string name = d->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = join(path, name);
            unsigned char type = d->d_type;
            // When the file system gives no type, lstat decides without following links. An entry
            // whose lstat fails is dropped without a finding, and anything that is neither a
            // folder nor a link counts as a file.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(full.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                // The subfolder's resolved path is derived from its parent's only when the parent
                // has one.
                subdirs.push_back({full, resolved ? std::optional<std::string>(join(*resolved, name)) : std::nullopt});
            } else if (type == DT_LNK) {
                struct stat st {};
                // stat follows the link: a link to a folder is skipped and not counted. A broken
                // link fails stat and is kept as a file, so containment and the later stat decide
                // what becomes of it.
                if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // a link to a folder
                files.push_back({name, true});
            } else {
                files.push_back({name, false});
            }
        }
        // Closes the listing before its files are handled, so only one folder is open at a time
        // during the walk.
        dir.reset();
        // Links, and files under an unresolved folder, get no resolved path, so file() resolves
        // them against the roots.
        for (const auto& f : files)
            file(join(path, f.name), f.link || !resolved ? std::nullopt : std::optional(join(*resolved, f.name)));
    }

    // Checks run in a fixed order: containment, extension, stat, size limit. Every file entry,
    // refused or not, is counted in files_scanned and files_found.
    void file(const std::string& walked, std::optional<std::string> resolved) {
        ++files_scanned_;
        if (options_.progress) options_.progress->files_found.fetch_add(1, std::memory_order_relaxed);
        Entry e;
        if (!resolved) resolved = contained(walked, containment_);
        if (!resolved) {
            e.kind = Entry::OUTSIDE;
            e.path = walked;
            e.detail = OUTSIDE_ROOT_DETAIL;
            entries_.push_back(std::move(e));
            return;
        }
        e.path = std::move(*resolved);
        // Inserted before the extension and size checks, so a registered file that is refused or
        // too large still counts as met and is not reported missing.
        seen_.insert(e.path);
        if (!security::is_allowed_extension(e.path, options_.allowed_extensions)) {
            e.kind = Entry::REFUSED_EXTENSION;
            e.detail = "Extension '" + written_extension(last_component(e.path)) + "' is not in the allowlist.";
            entries_.push_back(std::move(e));
            return;
        }
        struct stat st {};
        // stat follows links, so the size and key are those of the target; a failure here makes
        // the file UNSIZED.
        if (::stat(e.path.c_str(), &st) != 0) {
            e.kind = Entry::UNSIZED;
            e.detail = "File could not be read: " + audio::os_error_text(errno, e.path);
            entries_.push_back(std::move(e));
            return;
        }
        e.size = static_cast<int64_t>(st.st_size);
        if (!security::is_within_size_limit(e.size, options_.max_file_size_mb)) {
            e.kind = Entry::TOO_LARGE;
            e.detail = "Skipped: file exceeds the " + std::to_string(options_.max_file_size_mb) +
                       " MiB scanner limit. Its contents were not read.";
            entries_.push_back(std::move(e));
            return;
        }
        e.kind = Entry::READ;
        e.regular = S_ISREG(st.st_mode);
        // The key from the walk's stat; read_entry compares it with the status of the descriptor
        // it opens.
        e.key = scanners::file_key(st);
        // Only regular files are announced, matching read_entry, which reports progress only for
        // regular files.
        if (options_.progress && e.regular) {
            options_.progress->files_to_read.fetch_add(1, std::memory_order_relaxed);
            options_.progress->bytes_to_read.fetch_add(e.size, std::memory_order_relaxed);
        }
        entries_.push_back(std::move(e));
    }

    const ScanOptions& options_;
    const std::vector<fs::path>& containment_;
    std::vector<Entry>& entries_;
    std::unordered_set<std::string>& seen_;
    int64_t& files_scanned_;
};

// Wall-clock nanoseconds since the epoch, compared with the file keys' mtime_ns and ctime_ns.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads one file: from the cache when its key is there, else hashed from one descriptor opened
// as every user file is. A failure to open or read becomes the entry's read error; any other
// error is passed on.
void read_entry(Entry& e, const ScanOptions& options, int64_t settled_before) {
    ScanProgress* progress = options.progress;
    // A cache hit counts the whole announced size as read and stays cacheable, so it is carried
    // into the next cache.
    if (options.cache && e.regular) {
        if (auto hash = options.cache->find(e.key)) {
            e.hash = std::move(hash);
            e.from_cache = true;
            e.cacheable = true;
            if (progress) {
                progress->bytes_read.fetch_add(e.size, std::memory_order_relaxed);
                progress->files_read.fetch_add(1, std::memory_order_relaxed);
            }
            return;
        }
    }
    // Bytes already reported for this file, never more than e.size: with size 100 and chunks of 60
    // and 60, the steps are 60 and 40, so bytes_read cannot pass bytes_to_read when a file grows.
    int64_t counted = 0;
    try {
        const audio::UserFile file = audio::open_user_file(e.path);
        e.hash = scanners::hash_file(file, [&](std::size_t n) {
            // Progress counts no more than the size the walk announced.
            const int64_t step = std::min<int64_t>(static_cast<int64_t>(n), e.size - counted);
            if (progress && step > 0) progress->bytes_read.fetch_add(step, std::memory_order_relaxed);
            counted += std::max<int64_t>(step, 0);
        });
        // Kept for the next scan only when the file opened is the one the walk saw and it had
        // settled before this scan began.
        e.cacheable =
            scanners::file_key(file.status) == e.key && std::max(e.key.mtime_ns, e.key.ctime_ns) < settled_before;
    } catch (const OSError& error) {
        e.hash.reset();
        e.read_error = error.what();
    }
    // Tops up after a short or failed read, so each regular file adds exactly its announced size
    // and one file to the progress counters.
    if (progress && e.regular) {
        if (counted < e.size) progress->bytes_read.fetch_add(e.size - counted, std::memory_order_relaxed);
        progress->files_read.fetch_add(1, std::memory_order_relaxed);
    }
}

// Reads the entries on up to `threads` threads; each file is read by one thread, and the results
// stay in walk order.
void read_entries(std::vector<Entry>& entries, const ScanOptions& options) {
    // Pointers into entries stay valid because the vector is not resized while the files are read.
    std::vector<Entry*> queue;
    for (auto& e : entries)
        if (e.kind == Entry::READ) queue.push_back(&e);
    // One cutoff for all files, taken before any file is read.
    const int64_t settled_before = now_ns() - options.cache_settle_ns;
    unsigned threads = options.hash_threads;
    // hardware_concurrency may return 0, which the clamp turns into 1. The result is then capped
    // at the queue length: 8 cores and 3 files give 4 threads, then 3.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(queue.size(), 1)));

    // A shared index: each thread takes the next unclaimed entry, so no entry is read twice.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        for (;;) {
            // After a failure, threads take no new entries; reads already under way finish.
            if (stop.load()) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= queue.size()) return;
            try {
                read_entry(*queue[i], options, settled_before);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                // Only the first exception is kept and rethrown.
                if (!failure) failure = std::current_exception();
                stop = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    // The calling thread also works, so only threads − 1 helpers start. All are joined before the
    // rethrow, so no thread touches entries after this returns.
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (auto& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

// A bare finding, without hash or size; the caller adds those where they apply.
ScannerFinding finding(FindingType type, std::string path, std::string detail) {
    ScannerFinding f;
    f.finding_type = type;
    f.path = std::move(path);
    f.detail = std::move(detail);
    return f;
}

// The finding of a file that was read, if it gets one: by path, hash, name and size against the
// registered versions, then by what its name says.
std::optional<ScannerFinding> classify(const Entry& e, const RegisteredFiles& registered) {
    const std::string name = last_component(e.path);
    auto make = [&](FindingType type, const std::string& detail) {
        ScannerFinding f = finding(type, e.path, detail);
        f.content_hash = e.hash;
        f.size_bytes = e.size;
        return f;
    };
    // A path match decides alone. A registered version without a hash, or with the same hash,
    // yields no finding. first_by_path points to the earliest row for a path.
    if (auto it = registered.first_by_path.find(e.path); it != registered.first_by_path.end()) {
        const RegisteredVersion& v = registered.versions[it->second];
        // e.hash is always present here, because scan_roots classifies only entries that have one.
        if (v.content_hash && *v.content_hash != *e.hash)
            return make(FindingType::CHANGED_FILE, "'" + name + "' content differs from the registered version.");
        return std::nullopt;
    }
    if (registered.hashes.count(*e.hash))
        return make(FindingType::EXACT_DUPLICATE, "'" + name + "' is byte-identical to an already-registered file.");
    // Compares the file's last path component with the registered original_filename, together with
    // the size.
    if (registered.names_and_sizes.count({name, e.size}))
        return make(FindingType::POSSIBLE_DUPLICATE,
                    "'" + name + "' matches filename+size of an existing version; verify manually.");
    const scanners::ParsedFilename parsed = scanners::parse_filename(name);
    // Project files are checked before mix or master, so an ".flp" named as a mix is still a
    // project version.
    if (parsed.asset_hint == std::optional<std::string>("fl_project") || lower(written_extension(name)) == ".flp")
        return make(FindingType::NEW_PROJECT_VERSION, "'" + name + "' looks like a new FL Studio project checkpoint.");
    if (parsed.mix_or_master == std::optional<std::string>("mix"))
        return make(FindingType::NEW_MIX_VERSION, "'" + name + "' looks like a new mix version.");
    if (parsed.mix_or_master == std::optional<std::string>("master"))
        return make(FindingType::NEW_MASTER_VERSION, "'" + name + "' looks like a new master version.");
    return make(FindingType::NEW_FILE, "'" + name + "' is not yet registered in Corvalane.");
}

// The run is inserted first, and its id is then written into each finding's run_id.
void insert_run_and_findings(db::Session& session, ScannerRun& run, std::vector<ScannerFinding>& findings) {
    db::insert(session, run);
    for (auto& f : findings) {
        f.run_id = run.id;
        db::insert(session, f);
    }
}

}  // namespace

void ScanProgress::reset() {
    phase = IDLE;
    files_found = 0;
    files_to_read = 0;
    files_read = 0;
    bytes_to_read = 0;
    bytes_read = 0;
}

// "song.mix.wav" gives ".wav", ".bashrc" gives "" (the only dot comes before the first non-dot),
// "..." gives "", and "a." gives ".".
std::string written_extension(const std::string& name) {
    const size_t start = name.find_first_not_of('.');
    const size_t dot = name.rfind('.');
    if (start == std::string::npos || dot == std::string::npos || dot < start) return "";
    return name.substr(dot);
}

// Ordered by rowid so that, for a duplicated path, emplace keeps the earliest row in
// first_by_path. Versions with a null hash or null size are left out of hashes and names_and_sizes
// respectively.
RegisteredFiles load_registered_files(db::Session& session) {
    RegisteredFiles out;
    auto st = session.prepare(
        "SELECT id, full_path, content_hash, original_filename, size_bytes, is_current FROM asset_versions "
        "ORDER BY rowid");
    while (st.step()) {
        RegisteredVersion v;
        v.id = db::Codec<Uuid>::read(st.column(0));
        v.full_path = st.column(1).getString();
        if (!st.column(2).isNull()) v.content_hash = st.column(2).getString();
        v.original_filename = st.column(3).getString();
        if (!st.column(4).isNull()) v.size_bytes = st.column(4).getInt64();
        v.is_current = st.column(5).getInt() != 0;
        out.first_by_path.emplace(v.full_path, out.versions.size());
        if (v.content_hash) out.hashes.insert(*v.content_hash);
        if (v.size_bytes) out.names_and_sizes.emplace(v.original_filename, *v.size_bytes);
        out.versions.push_back(std::move(v));
    }
    return out;
}

void scan_roots(const std::vector<ScannerRoot>& roots, const RegisteredFiles& registered, const ScanOptions& options,
                ScanResult& result) {
    // The run starts as RUNNING and dry. Only active roots, in the given order, are walked and
    // used for containment.
    ScannerRun& run = result.run;
    run.started_at = utcnow();
    run.status = models::ScannerRunStatus::RUNNING;
    run.triggered_by = options.triggered_by;
    run.dry_run = true;
    run.scanned_roots.clear();
    for (const auto& r : roots)
        if (r.is_active) run.scanned_roots.push_back(r.path);
    result.findings.clear();
    if (options.progress) {
        options.progress->reset();
        options.progress->phase = ScanProgress::WALKING;
    }

    // A file is accepted when it resolves within any active root, not only the root being walked.
    const std::vector<fs::path> containment = resolved_roots(run.scanned_roots);
    std::vector<Entry> entries;
    std::unordered_set<std::string> seen;
    Walker walker(options, containment, entries, seen, run.files_scanned);
    for (const auto& top : run.scanned_roots) {
        struct stat st {};
        // A path containing NUL cannot be passed to stat, so it is refused first. An invalid root
        // gives one finding and is not walked.
        if (top.find('\0') != std::string::npos || ::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Entry e;
            e.kind = Entry::INVALID_ROOT;
            e.path = top;
            e.detail = INVALID_ROOT_DETAIL;
            entries.push_back(std::move(e));
            continue;
        }
        walker.walk(top);
    }

    if (options.progress) options.progress->phase = ScanProgress::HASHING;
    // An exception from reading ends the scan here. result.run then keeps started_at, the roots
    // and files_scanned, and the old cache is left in place.
    read_entries(entries, options);

    // Built fresh, so only hashes that are cacheable in this scan survive.
    scanners::HashCache next_cache;
    for (const Entry& e : entries) {
        switch (e.kind) {
            case Entry::INVALID_ROOT:
                result.findings.push_back(finding(FindingType::INVALID_PATH, e.path, e.detail));
                break;
            case Entry::OUTSIDE:
                result.findings.push_back(finding(FindingType::OUTSIDE_ROOT, e.path, e.detail));
                break;
            case Entry::REFUSED_EXTENSION:
            case Entry::UNSIZED:
                result.findings.push_back(
                    finding(e.kind == Entry::UNSIZED ? FindingType::LOCKED_FILE : FindingType::UNEXPECTED_FILE, e.path,
                            e.detail));
                break;
            case Entry::TOO_LARGE: {
                ScannerFinding f = finding(FindingType::UNEXPECTED_FILE, e.path, e.detail);
                f.size_bytes = e.size;
                result.findings.push_back(std::move(f));
                break;
            }
            case Entry::READ:
                // A READ entry without a hash failed to open or read.
                if (!e.hash) {
                    result.findings.push_back(
                        finding(FindingType::LOCKED_FILE, e.path, "File is locked or unavailable: " + e.read_error));
                    break;
                }
                if (e.cacheable) next_cache.remember(e.key, *e.hash);
                if (auto f = classify(e, registered)) result.findings.push_back(std::move(*f));
                break;
        }
    }

    // Registered current files below an active root that the walk did not meet.
    for (const RegisteredVersion& v : registered.versions) {
        if (!v.is_current) continue;
        auto resolved = contained(v.full_path, containment);
        if (!resolved || seen.count(*resolved)) continue;
        ScannerFinding f = finding(FindingType::MISSING_FILE, v.full_path,
                                   "Registered file '" + v.original_filename + "' was not found during this scan.");
        f.related_asset_version_id = v.id;
        result.findings.push_back(std::move(f));
    }
    // The cache is replaced only after a complete walk and read.
    if (options.cache) *options.cache = std::move(next_cache);
}

ScannerRun record_scan(db::Session& session, ScanResult& result) {
    ScannerRun& run = result.run;
    run.status = models::ScannerRunStatus::COMPLETED;
    run.completed_at = utcnow();
    run.findings_count = static_cast<int64_t>(result.findings.size());
    // A savepoint, so that a failure undoes only the run and its findings and leaves the caller's
    // transaction usable.
    session.exec("SAVEPOINT scan_record");
    try {
        insert_run_and_findings(session, run, result.findings);
        session.exec("RELEASE scan_record");
    } catch (...) {
        try {
            // Errors while rolling back are swallowed so that the original error is the one
            // rethrown.
            session.exec("ROLLBACK TO scan_record");
            session.exec("RELEASE scan_record");
        } catch (...) {}
        // Returns the run to its state before recording, without the id of rows that were rolled
        // back, so it can be passed to record_failed_run.
        run.id = Uuid();
        run.status = models::ScannerRunStatus::RUNNING;
        run.completed_at.reset();
        run.findings_count = 0;
        throw;
    }
    return run;
}

ScannerRun record_failed_run(db::Session& session, ScannerRun run, const std::string& error) {
    // A fresh Uuid(), like the one record_scan's failure path leaves; no findings are stored with
    // a failed run.
    run.id = Uuid();
    run.status = models::ScannerRunStatus::FAILED;
    run.error_message = error;
    run.completed_at = utcnow();
    run.findings_count = 0;
    db::insert(session, run);
    return run;
}

ScannerRun run_scan(db::Session& session, const std::vector<ScannerRoot>& roots,
                    const std::vector<std::string>& allowed_extensions, models::ScannerTrigger triggered_by,
                    std::optional<int64_t> max_file_size_mb) {
    ScanOptions options;
    options.allowed_extensions = allowed_extensions;
    // An explicit limit overrides the setting. This path uses no cache and no progress, and the
    // default thread count.
    options.max_file_size_mb = max_file_size_mb ? *max_file_size_mb : config::get_settings()->scanner_max_file_size_mb;
    options.triggered_by = triggered_by;
    ScanResult result;
    // Read outside the try, so a failure here is passed on without recording a failed run.
    const RegisteredFiles registered = load_registered_files(session);
    try {
        scan_roots(roots, registered, options, result);
        return record_scan(session, result);
    } catch (const std::exception& e) {
        try {
            // A failure to store the failed run is ignored so that the scan's own error is
            // rethrown.
            record_failed_run(session, result.run, e.what());
        } catch (...) {}
        throw;
    }
}

}  // namespace corvalane::services::scanner
