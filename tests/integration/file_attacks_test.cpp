// Registering a user's file against the real binary while the file misbehaves: a large file is
// read without holding the database's write lock, and a pipe swapped in for the file while it is
// being read is never opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "support/client.hpp"
#include "support/db.hpp"
#include "support/wav.hpp"

using namespace testsupport;

namespace {

// Sparse, so it takes no disk space, yet reading and hashing it keeps the server busy for a while.
constexpr uint64_t LARGE_FILE_BYTES = uint64_t{2} << 30;

// A 16-bit stereo 48 kHz WAV header on `size` bytes of sparse silence.
void write_sparse_wav(const fs::path& path, uint64_t size) {
    const uint32_t data = static_cast<uint32_t>(size - 44);
    write_file(path,
               wav_bytes({.channels = 2, .sample_rate = 48000, .declared_data_bytes = data, .present_data_bytes = 0}));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// True while the process holds the file open: under its path, or marked "(deleted)" once
// something else was put in its place.
bool holds_open(pid_t pid, const fs::path& file) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(it->path(), link_ec).string();
        if (!link_ec && (target == file.string() || target == file.string() + " (deleted)")) return true;
    }
    return false;
}

bool wait_until_open(pid_t pid, const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds_open(pid, file)) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// A registration posted from a thread of its own; `status` is its answer (-1 for none).
struct BackgroundRegistration {
    std::atomic<int> status{0};
    std::thread thread;

    BackgroundRegistration(const Server& server, const Client& b, const std::string& project, const fs::path& path) {
        thread = std::thread([this, &server, headers = b.headers(), token = b.csrf(), project, path] {
            auto c = server.client();
            c.set_read_timeout(20, 0);
            auto res = c.Post(project + "/assets/register", headers,
                              httplib::Params{{"csrf_token", token},
                                              {"asset_type", "master"},
                                              {"file_path", path.string()},
                                              {"mark_current", "on"}});
            status = res ? res->status : -1;
        });
    }
    ~BackgroundRegistration() {
        if (thread.joinable()) thread.join();
    }
};

// What the newest version and its analysis row hold.
std::string stored_facts(const Server& server) {
    DbFile db(server.db_path());
    return db.text(
        "SELECT size_bytes || ' ' || length(content_hash) || ' ' || "
        "(SELECT sample_rate || ' ' || channels FROM audio_analyses WHERE asset_version_id = v.id) "
        "FROM asset_versions v ORDER BY rowid DESC LIMIT 1");
}

// A signed-in producer with a project, and a large file whose registration is under way.
struct FileAttacks : ::testing::Test {
    TempDir music;
    Server server;
    AdminClient b{server};
    std::string project = new_project(b, {{"working_title", "Night Drive"}});
    fs::path path = music / "Night_Drive_MASTER_v1.wav";
    std::unique_ptr<BackgroundRegistration> registration;

    // Posts the registration of the large file and returns once the server has opened it.
    void start_registration() {
        write_sparse_wav(path, LARGE_FILE_BYTES);
        registration = std::make_unique<BackgroundRegistration>(server, b, project, path);
        ASSERT_TRUE(wait_until_open(server.child->pid(), path)) << "the server never opened the file";
    }
};

TEST_F(FileAttacks, ReadingALargeFileNeverHoldsTheWriteLock) {
    ASSERT_NO_FATAL_FAILURE(start_registration());

    // While the server reads the file, another connection gets the write lock at once and a save
    // from another page goes through.
    SQLite::Database other(server.db_path().string(), SQLite::OPEN_READWRITE);
    other.exec("PRAGMA busy_timeout=0");
    std::string lock_error;
    try {
        other.exec("BEGIN IMMEDIATE");
        other.exec("ROLLBACK");
    } catch (const SQLite::Exception& e) {
        lock_error = e.what();
    }
    auto save =
        server.client().Post("/artists/new", b.headers(), httplib::Params{{"csrf_token", b.csrf()}, {"name", "Mira"}});
    const bool still_reading = holds_open(server.child->pid(), path);
    registration->thread.join();

    EXPECT_EQ(lock_error, "");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->status, 303);
    EXPECT_TRUE(still_reading) << "the server read the file before the checks ran, so they prove nothing";
    EXPECT_EQ(registration->status, 303);
    EXPECT_EQ(stored_facts(server), std::to_string(LARGE_FILE_BYTES) + " 64 48000 2");
}

TEST_F(FileAttacks, APipeSwappedInWhileTheFileIsReadIsNeverOpened) {
    ASSERT_NO_FATAL_FAILURE(start_registration());
    const fs::path pipe = music / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::rename(pipe.c_str(), path.c_str()), 0);
    const bool swapped_while_reading = holds_open(server.child->pid(), path);
    registration->thread.join();
    if (registration->status != 303) {
        // A reader stuck in the open of the pipe is released, so that the server can be stopped.
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }

    EXPECT_TRUE(swapped_while_reading) << "the server read the file before the swap, so this proves nothing";
    EXPECT_EQ(registration->status, 303);
    // The figures are those of the file that was opened, read through the one descriptor.
    EXPECT_EQ(stored_facts(server), std::to_string(LARGE_FILE_BYTES) + " 64 48000 2");
    // The server still writes, and stops when asked.
    auto save = b.post("/artists/new", {{"name", "Mira"}});
    ASSERT_TRUE(save);
    EXPECT_EQ(save->status, 303);
    server.child->signal(SIGINT);
    EXPECT_EQ(server.child->wait(std::chrono::seconds(10)), 0);
}

}  // namespace
