// Reading a user's file: what stands at the path instead of a plain file (a pipe, a link, a
// folder) is refused at once and never followed or waited on, and once a file is open every
// reader takes its bytes from that one descriptor, whatever is swapped in at the path meanwhile.
#include "audio/user_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/metadata.hpp"
#include "audio/wav_header.hpp"
#include "scanners/hashing.hpp"
#include "support/wav.hpp"

namespace corvalane::audio {
namespace {

using testsupport::bounded;
using testsupport::TempDir;

// Reduces a hash attempt to one string, "hash " plus the digest or "error " plus the OSError text,
// so the outcome can be returned from bounded and checked by its prefix.
std::string hash_outcome(const std::string& path) {
    try {
        return "hash " + scanners::hash_file(path);
    } catch (const OSError& e) {
        return std::string("error ") + e.what();
    }
}

// Puts each warning on its own line so the whole list can be searched with find.
std::string joined(const std::vector<std::string>& warnings) {
    std::string out;
    for (const auto& w : warnings) out += w + "\n";
    return out;
}

struct UserFileTest : ::testing::Test {
    TempDir dir;
    std::string real = dir.file("real.wav");
    void SetUp() override { testsupport::write_wav(real, 441); }  // 16-bit stereo, 44.1 kHz, 0.01 s
};

TEST_F(UserFileTest, WhatIsNoPlainFileIsRefusedAtOnceAndNeverFollowed) {
    struct Case {
        const char* what;
        std::string name;
        std::function<void(const std::string&)> make;
        const char* reason;    // in the hashing error
        const char* metadata;  // in the metadata warnings
    };
    const std::string target = real;
    // Each object is created at the path before any reader runs. The pipe has no writer, so a
    // reader that waited on it would block. Links fail with the symbolic-link text and count as
    // not found for metadata, so neither reader reaches the target, not even the real WAV.
    const Case cases[] = {
        {"a pipe named like a WAV", "pipe.wav", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "Invalid argument", "Could not read WAV header: [Errno 22] Invalid argument"},
        {"a pipe named like an MP3", "pipe.mp3", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "Invalid argument", "Tag reader could not parse the file: [Errno 22] Invalid argument"},
        {"a link to a WAV", "link.wav",
         [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); },
         "Too many levels of symbolic links", "File not found: "},
        {"a link to a device", "zero.wav",
         [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         "Too many levels of symbolic links", "File not found: "},
        {"a folder named like a WAV", "folder.wav",
         [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "Is a directory",
         "Could not read WAV header: [Errno 21] Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(c.name);
        c.make(path);
        const std::string hashed = bounded([&] { return hash_outcome(path); }, {path});
        EXPECT_EQ(hashed.rfind("error ", 0), 0u) << hashed;
        EXPECT_NE(hashed.find(c.reason), std::string::npos) << hashed;

        const std::string examined = bounded(
            [&] {
                ExtractedAudioMetadata m = extract_metadata(path);
                // "figures" only when a sample rate came back, followed by every warning, so one
                // string records both.
                return std::string(m.sample_rate ? "figures " : "no figures ") + joined(m.warnings);
            },
            {path});
        // No case may yield figures, and the expected warning must be among those listed.
        EXPECT_EQ(examined.rfind("no figures ", 0), 0u) << examined;
        EXPECT_NE(examined.find(c.metadata), std::string::npos) << examined;
    }
}

// Each case copies the real WAV to one path, opens it, then replaces the path. Hash, metadata and
// header reader all take the UserFile and must give the original's figures.
TEST_F(UserFileTest, EveryReaderUsesTheDescriptorOpenedFirst) {
    const std::string expected_hash = scanners::hash_file(real);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> swap_in;
    };
    const std::string other = dir.file("other.wav");
    testsupport::write_file(
        other,
        testsupport::wav_bytes(
            {.channels = 1, .sample_rate = 8000, .bits = 8, .declared_data_bytes = 80, .present_data_bytes = 80}));
    const Case cases[] = {
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to another WAV", [&](const std::string& p) { ASSERT_EQ(::symlink(other.c_str(), p.c_str()), 0); }},
        {"another file", [](const std::string& p) { testsupport::write_file(p, "RIFF but nothing else"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("swapped.wav");
        std::filesystem::copy_file(real, path, std::filesystem::copy_options::overwrite_existing);
        UserFile file = open_user_file(path);
        // The path now names something else; the open file is still the original.
        const std::string fresh = dir.file("fresh");
        c.swap_in(fresh);
        // rename replaces the directory entry in one step; the descriptor opened above still
        // refers to the copied file.
        ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);

        const std::string result = bounded(
            [&] {
                ExtractedAudioMetadata m = extract_metadata(file);
                return scanners::hash_file(file) + " " + std::to_string(m.sample_rate.value_or(0)) + " " +
                       std::to_string(m.channels.value_or(0)) + " " + std::to_string(m.file_size_bytes.value_or(0)) +
                       " " + joined(m.warnings);
            },
            {path});
        // Expected: the original's hash, 44.1 kHz, two channels, the original's size and no
        // warnings. The 8-bit, 8 kHz mono other.wav or the stub file would change these.
        EXPECT_EQ(result, expected_hash + " 44100 2 " + std::to_string(std::filesystem::file_size(real)) + " ");
        // The header reader alone must also parse the original through the same descriptor.
        EXPECT_TRUE(read_wav_header_file(file).info);
        // Removes whatever now stands at the path, so the next case's copy and rename start from
        // nothing.
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace corvalane::audio
