#pragma once
// Temporary folders and the small files tests write into them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with its contents at the end of the scope.
struct TempDir {
    fs::path path;

    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "corvalane-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    fs::path operator/(const std::string& name) const { return path / name; }
    // The path of a file in the folder, as text.
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Writes the bytes to the file (its folders made as needed), replacing what was there.
inline void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Runs fn in a thread of its own and waits at most ten seconds for its answer; "hung" when it did
// not come. A reader stuck in the open of one of the pipes is released by opening the pipe's
// other end, so the test ends either way.
inline std::string bounded(const std::function<std::string()>& fn, const std::vector<std::string>& pipes = {}) {
    auto result = std::async(std::launch::async, fn);
    if (result.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return result.get();
    for (const auto& pipe : pipes) {
        int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    result.wait();
    return "hung";
}

// A shell script that the tests can run in place of a real program.
inline void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

}  // namespace testsupport
