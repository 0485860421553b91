#pragma once
// WAV files for tests, built byte by byte, and small audio files made with ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/process.hpp"
#include "support/files.hpp"

namespace testsupport {

// Little-endian integers as RIFF stores them.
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
    std::string chunks_before_fmt{};      // raw extra chunks placed before "fmt "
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

// The RIFF header, the chunks and the data chunk with its present (silent) bytes; the RIFF size
// counts the declared data, so a file cut short says so.
inline std::string wav_bytes(const WavSpec& w) {
    std::string inner = "WAVE" + w.chunks_before_fmt + fmt_chunk(w) + "data";
    put32(inner, w.declared_data_bytes);
    inner.append(w.present_data_bytes, '\0');
    std::string out = "RIFF";
    put32(out, static_cast<uint32_t>(inner.size() + (w.declared_data_bytes - w.present_data_bytes)));
    return out + inner;
}

// A 16-bit stereo PCM WAV at 44.1 kHz of `frames` frames: silent, or with the value `sample(i)`
// in both channels of frame i.
inline std::string stereo16_wav_bytes(uint32_t frames, const std::function<int16_t(uint32_t)>& sample = {}) {
    const uint32_t data_bytes = frames * 4;
    if (!sample) return wav_bytes({.channels = 2, .declared_data_bytes = data_bytes, .present_data_bytes = data_bytes});
    std::string b = wav_bytes({.channels = 2, .declared_data_bytes = data_bytes, .present_data_bytes = 0});
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t v = sample(i);
        put16(b, static_cast<uint16_t>(v));
        put16(b, static_cast<uint16_t>(v));
    }
    return b;
}

inline void write_wav(const fs::path& path, uint32_t frames, const std::function<int16_t(uint32_t)>& sample = {}) {
    write_file(path, stereo16_wav_bytes(frames, sample));
}

// Runs ffmpeg (from PATH) quietly with the given arguments; fails the test when no output file
// appears.
inline void make_with_ffmpeg(const std::vector<std::string>& args, const std::string& output) {
    std::vector<std::string> argv = {"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(output);
    auto run = corvalane::audio::run_process(argv, std::chrono::seconds(60));
    ASSERT_TRUE(std::filesystem::exists(output)) << run.stderr_text;
}

}  // namespace testsupport
