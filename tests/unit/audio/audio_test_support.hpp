#pragma once
// Helpers for the audio tests: a temporary folder, file writing, WAV byte building and running
// ffmpeg to make small audio files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/process.hpp"

namespace corvalane::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("corvalane-audio-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

inline void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// PCM subformat GUID and the IEEE float one, as stored in WAVE_FORMAT_EXTENSIBLE.
inline const std::string SUBTYPE_PCM("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
inline const std::string SUBTYPE_FLOAT("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);

struct WavSpec {
    uint16_t format = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    uint16_t channels = 1;
    uint32_t sample_rate = 44100;
    uint16_t bits = 16;
    std::string subformat = SUBTYPE_PCM;  // used with the extensible format
    uint32_t declared_data_bytes = 0;     // size written in the data chunk header
    uint32_t present_data_bytes = 0;      // bytes of (silent) data actually written
    std::string chunks_before_fmt{};        // raw extra chunks placed before "fmt "
};

inline std::string fmt_chunk(const WavSpec& w) {
    std::string body;
    put16(body, w.format);
    put16(body, w.channels);
    put32(body, w.sample_rate);
    const uint32_t block = static_cast<uint32_t>(w.channels) * ((w.bits + 7u) / 8u);
    put32(body, w.sample_rate * block);
    put16(body, static_cast<uint16_t>(block));
    put16(body, w.bits);
    if (w.format == 0xFFFE) {
        put16(body, 22);
        put16(body, w.bits);
        put32(body, w.channels == 2 ? 3u : 4u);
        body += w.subformat;
    }
    std::string chunk = "fmt ";
    put32(chunk, static_cast<uint32_t>(body.size()));
    return chunk + body;
}

inline std::string wav_bytes(const WavSpec& w) {
    std::string inner = "WAVE" + w.chunks_before_fmt + fmt_chunk(w) + "data";
    put32(inner, w.declared_data_bytes);
    inner.append(w.present_data_bytes, '\0');
    std::string out = "RIFF";
    put32(out, static_cast<uint32_t>(inner.size() + (w.declared_data_bytes - w.present_data_bytes)));
    return out + inner;
}

// Runs ffmpeg (from PATH) quietly with the given arguments; fails the test when no output file
// appears.
inline void make_with_ffmpeg(const std::vector<std::string>& args, const std::string& output) {
    std::vector<std::string> argv = {"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(output);
    auto run = audio::run_process(argv, std::chrono::seconds(60));
    ASSERT_TRUE(std::filesystem::exists(output)) << run.stderr_text;
}

}  // namespace corvalane::testing
