// The real binary's own files: a new data directory and everything in it is private to its
// owner, and a numeric setting out of its range stops the start with a message naming it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "support/client.hpp"

using namespace testsupport;

namespace {

std::string mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", st.st_mode & 07777);
    return buf;
}

TEST(DataDirectory, ANewDataDirectoryAndItsFilesAreTheOwnersOnly) {
    TempDir base;
    const fs::path data = base / "fresh" / "corvalane";
    const int port = free_port();
    Child child({CORVALANE_BINARY, "run", "--no-browser", "--port", std::to_string(port)},
                {{"CORVALANE_DATA_DIR", data.string()}, {"CORVALANE_OPEN_BROWSER", "false"}});
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1, 0);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        child.pump(20);
        auto res = c.Get("/healthz");
        up = res && res->status == 200;
    }
    ASSERT_TRUE(up) << child.err;
    // A page that reads the database, so that its journal files exist.
    ASSERT_TRUE(c.Get("/setup"));

    const std::map<std::string, fs::path> expected_0700 = {
        {"data directory", data},
        {"logs", data / "logs"},
        {"backups", data / "backups"},
        {"audio cache", data / "audio_cache"},
    };
    for (const auto& [what, path] : expected_0700) EXPECT_EQ(mode_of(path), "0700") << what;
    const std::map<std::string, fs::path> expected_0600 = {
        {"database", data / "corvalane.db"},
        {"write-ahead log", data / "corvalane.db-wal"},
        {"shared memory index", data / "corvalane.db-shm"},
        {"secret key", data / "secret.key"},
        {"log", data / "logs" / "corvalane.log"},
    };
    for (const auto& [what, path] : expected_0600) EXPECT_EQ(mode_of(path), "0600") << what;
    // The folders above the data directory are the user's and keep the usual mode.
    EXPECT_NE(mode_of(base / "fresh"), "0700");

    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
}

TEST(DataDirectory, ANumericSettingOutOfRangeStopsTheStart) {
    struct Case {
        const char* var;
        const char* value;
    };
    const Case cases[] = {
        {"CORVALANE_SESSION_MINUTES", "0"},
        {"CORVALANE_SESSION_MINUTES", "153722867280912930"},
        {"CORVALANE_PAIRING_RATE_LIMIT_PER_MINUTE", "0"},
        {"CORVALANE_PAIRING_CODE_TTL_MINUTES", "153722867280912930"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        TempDir dir;
        auto r = run({CORVALANE_BINARY, "run", "--no-browser", "--port", std::to_string(free_port())},
                     {{"CORVALANE_DATA_DIR", dir.path.string()}, {"CORVALANE_OPEN_BROWSER", "false"}, {c.var, c.value}},
                     std::chrono::seconds(20));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("Invalid value for ") + c.var + ": " + c.value + " is out of range"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir.path / "corvalane.db"));
    }
}

}  // namespace
