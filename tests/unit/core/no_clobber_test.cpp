// The no-clobber copy and move against what can stand at a destination or a source: every
// refusal leaves every entry that existed before exactly as it was (content hash and status).
#include "core/no_clobber.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "support/files.hpp"

namespace corvalane {
namespace {

namespace fs = std::filesystem;
using no_clobber::FileSystemError;
using testsupport::TempDir;
using testsupport::write_file;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lowercase hex of the SHA-256 digest, two characters per byte, so snapshots compare content
// through a short string.
std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    return hex;
}

// Every entry under the folder (links not followed) with its type, identity, mode, size, times and,
// for a file, the hash of its content; for a link, its target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // lstat describes a link itself, so a dangling link is recorded instead of followed.
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // Inode, link count and nanosecond mtime are included, so replacing a file with a copy,
        // adding a hard link or merely touching it changes the snapshot.
        std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_nlink);
        if (S_ISREG(st.st_mode)) d += " " + sha256(read_file(entry.path()));
        if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(entry.path()).string();
        out[entry.path().string()] = d;
    }
    return out;
}

// What stands at a path before the operation.
enum class Entry { FILE, LINK_TO_FILE, DANGLING_LINK, FOLDER, FIFO };

// Creates at dir/name the kind of entry a case needs; the link kinds point at target.wav or
// nowhere.wav beside it, and only target.wav is actually written.
void make_entry(const TempDir& dir, const std::string& name, Entry kind) {
    const fs::path p = dir / name;
    switch (kind) {
        case Entry::FILE:
            write_file(p, "precious bytes");
            break;
        case Entry::LINK_TO_FILE:
            write_file(dir / "target.wav", "the link's target");
            fs::create_symlink(dir / "target.wav", p);
            break;
        case Entry::DANGLING_LINK:
            fs::create_symlink(dir / "nowhere.wav", p);
            break;
        case Entry::FOLDER:
            fs::create_directory(p);
            break;
        case Entry::FIFO:
            // ASSERT in a void helper returns only from this helper on failure, and the calling
            // test carries on.
            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
            break;
    }
}

using Operation = std::function<void(const std::string&, const std::string&)>;

struct NamedOperation {
    const char* name;
    Operation run;
};

// The three operations under test. 'move by link' calls the internal link-then-unlink step
// directly so that its refusals are checked on their own.
const NamedOperation OPERATIONS[] = {
    {"copy", [](const std::string& s, const std::string& d) { no_clobber::copy_file_exclusive(s, d); }},
    {"move", [](const std::string& s, const std::string& d) { no_clobber::rename_file_noreplace(s, d); }},
    {"move by link",
     [](const std::string& s, const std::string& d) {
         // require_regular_file is evaluated before link_then_unlink is entered, so for an
         // irregular source its refusal is what outcome_of reports.
         no_clobber::detail::link_then_unlink(s, d, no_clobber::require_regular_file(s));
     }},
};

// The error number of what the operation raised, or 0; "ordinary" for the ordinary-files refusal.
std::string outcome_of(const Operation& op, const std::string& source, const std::string& destination) {
    return testsupport::bounded(
        [&]() -> std::string {
            try {
                op(source, destination);
                return "done";
            } catch (const FileSystemError& e) {
                // A filesystem refusal becomes its error number, so expectations compare plain
                // strings.
                return "errno " + std::to_string(e.error_number());
            } catch (const ValueError& e) {
                // The ordinary-file refusal becomes 'ordinary', and any other ValueError keeps its
                // message so an unexpected one shows in the failure text; other exception types
                // propagate.
                return e.what() == std::string(no_clobber::NOT_AN_ORDINARY_FILE) ? "ordinary" : e.what();
            }
        },
        {destination, source});
}

TEST(NoClobber, AnExistingDestinationOfAnyKindIsRefusedAndLeftAsItWas) {
    const std::pair<const char*, Entry> cases[] = {
        {"file", Entry::FILE},
        {"link to a file", Entry::LINK_TO_FILE},
        {"dangling link", Entry::DANGLING_LINK},
        {"folder", Entry::FOLDER},
        {"pipe", Entry::FIFO},
    };
    for (const auto& op : OPERATIONS) {
        for (const auto& [label, kind] : cases) {
            SCOPED_TRACE(std::string(op.name) + " onto a " + label);
            TempDir dir;
            write_file(dir / "source.wav", "new content");
            make_entry(dir, "dest.wav", kind);
            const auto before = snapshot(dir.path);
            // Every kind of existing destination, a dangling link and a FIFO included, must be
            // refused with the same error number.
            EXPECT_EQ(outcome_of(op.run, dir.file("source.wav"), dir.file("dest.wav")), "errno 17");
            // Equal snapshots mean no content, mode, time, inode or link count changed anywhere in
            // the folder.
            EXPECT_EQ(snapshot(dir.path), before);
            // The dangling link is not followed to create its target.
            EXPECT_FALSE(fs::exists(dir / "nowhere.wav"));
        }
    }
}

TEST(NoClobber, ASourceThatIsNoOrdinaryFileIsRefusedAndNothingIsCreated) {
    const std::pair<const char*, Entry> cases[] = {
        {"link to a file", Entry::LINK_TO_FILE},
        {"dangling link", Entry::DANGLING_LINK},
        {"folder", Entry::FOLDER},
        {"pipe", Entry::FIFO},
    };
    for (const auto& op : OPERATIONS) {
        for (const auto& [label, kind] : cases) {
            SCOPED_TRACE(std::string(op.name) + " of a " + label);
            TempDir dir;
            make_entry(dir, "source.wav", kind);
            const auto before = snapshot(dir.path);
            // Links, even to a regular file, folders and FIFOs are all refused as sources, and
            // nothing appears at dest.wav.
            EXPECT_EQ(outcome_of(op.run, dir.file("source.wav"), dir.file("dest.wav")), "ordinary");
            EXPECT_EQ(snapshot(dir.path), before);
        }
        SCOPED_TRACE(std::string(op.name) + " of nothing");
        TempDir dir;
        // A missing source yields a filesystem error number rather than the ordinary-file refusal,
        // and the folder stays empty.
        EXPECT_EQ(outcome_of(op.run, dir.file("missing.wav"), dir.file("dest.wav")), "errno 2");
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
}

TEST(NoClobber, CopiesAreByteIdenticalAndTheObserverSeesEveryByteOnce) {
    // Three full chunks plus a partial one, so the copy loop runs several times and ends on a
    // short read.
    std::string big(3 * no_clobber::COPY_CHUNK_BYTES + 12345, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The empty and one-byte files copy with no full chunk at all; for the empty file seen must
    // stay empty.
    for (const std::string& content : {std::string(), std::string("x"), big}) {
        SCOPED_TRACE(content.size());
        TempDir dir;
        write_file(dir / "source.wav", content);
        std::string seen;
        no_clobber::copy_file_exclusive(dir.file("source.wav"), dir.file("copy.wav"),
                                        [&](const unsigned char* data, size_t size) {
                                            // Each chunk is at most COPY_CHUNK_BYTES, and the
                                            // concatenation must equal the file, so no chunk is
                                            // skipped or passed twice.
                                            EXPECT_LE(size, no_clobber::COPY_CHUNK_BYTES);
                                            seen.append(reinterpret_cast<const char*>(data), size);
                                        });
        EXPECT_EQ(read_file(dir / "copy.wav"), content);
        EXPECT_EQ(seen, content);
        // Copying leaves the source untouched.
        EXPECT_EQ(read_file(dir / "source.wav"), content);
    }
}

TEST(NoClobber, ACopyIntoAMissingFolderFailsWithNotFound) {
    TempDir dir;
    write_file(dir / "source.wav", "abc");
    // Missing parent folders are not created; the copy fails with error number 2 and leaves no
    // folder behind.
    EXPECT_EQ(outcome_of(OPERATIONS[0].run, dir.file("source.wav"), dir.file("no/such/dest.wav")), "errno 2");
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(NoClobber, MovesKeepTheFileAndItsIdentity) {
    for (const auto& op : {OPERATIONS[1], OPERATIONS[2]}) {
        SCOPED_TRACE(op.name);
        TempDir dir;
        write_file(dir / "a.wav", "take 3");
        struct stat before {};
        ::lstat(dir.file("a.wav").c_str(), &before);
        EXPECT_EQ(outcome_of(op.run, dir.file("a.wav"), dir.file("b.wav")), "done");
        EXPECT_FALSE(fs::exists(dir / "a.wav"));
        struct stat after {};
        ::lstat(dir.file("b.wav").c_str(), &after);
        // Same inode and a link count of one: the file was renamed or relinked rather than copied,
        // and no second name remains.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_EQ(read_file(dir / "b.wav"), "take 3");
    }
}

TEST(NoClobber, AMoveToAnotherFileSystemFailsWithoutCopying) {
    // /dev/shm is a tmpfs on Linux, apart from the temporary folder's file system.
    struct stat shm {};
    TempDir dir;
    struct stat tmp {};
    // Skips unless /dev/shm exists and lies on a different device from the temporary folder.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system";
    write_file(dir / "a.wav", "take 3");
    // The process id keeps the target name distinct between test runs that overlap.
    const std::string target = "/dev/shm/corvalane-no-clobber-" + std::to_string(::getpid()) + ".wav";
    for (const auto& op : {OPERATIONS[1], OPERATIONS[2]}) {
        SCOPED_TRACE(op.name);
        // Both moves refuse to cross devices; the target is never created and the source keeps its
        // content.
        EXPECT_EQ(outcome_of(op.run, dir.file("a.wav"), target), "errno 18");
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(read_file(dir / "a.wav"), "take 3");
    }
}

}  // namespace
}  // namespace corvalane
