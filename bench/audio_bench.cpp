// Benchmarks of the filename parser, the content hash and metadata extraction.
//   CORVALANE_BENCH_HASH_FILE=/path/to/big/file  enables the hash benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/metadata.hpp"
#include "scanners/filename_parser.hpp"
#include "scanners/hashing.hpp"

namespace {

// Names in the shapes the parser meets: version tags, dates, BPM and key, plain names, a full path
// and non-audio files.
const std::vector<std::string> NAMES = {
    "Artist_TrackName_MIX_v03_2026-07-19.wav",
    "Nova - Night Drive - Master v2.wav",
    "NightDrive_Instrumental_120BPM_Am.wav",
    "NightDrive_FL_v12.flp",
    "Kick_01.wav",
    "Vocals_Lead_Take3_2025-11-02.wav",
    "Summer Anthem (Radio Edit) - Master v4.wav",
    "BASS_stems_v2.zip",
    "cover_art_final.png",
    "Beat_140bpm_F#m_v1.wav",
    "drums-loop-95bpm.wav",
    "PRJ-0042_mix_v07.wav",
    "Client Revisions 2026-01-15.pdf",
    "Sunset_Acapella_Clean.wav",
    "/home/user/Music/Projects/Sunset/Bounces/Sunset_MASTER_v05_2026-03-01.wav",
    "Lena Ray - Golden Hour (Extended Mix).flac",
    "GoldenHour_Mastered_24bit_48k.wav",
    "Pad_Ambient_Dm_90 BPM_v2.aif",
    "Session Notes.txt",
    "Ostinato_FL_v128.flp",
};

void BM_ParseFilename(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        // Takes each name in turn. The index wraps to 0 after the last one, so all twenty are
        // parsed equally often.
        auto parsed = corvalane::scanners::parse_filename(NAMES[i]);
        benchmark::DoNotOptimize(parsed);
        if (++i == NAMES.size()) i = 0;
    }
    // One name per iteration, so the report gives names parsed per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseFilename);

void BM_HashFile(benchmark::State& state) {
    const char* path = std::getenv("CORVALANE_BENCH_HASH_FILE");
    // The benchmark is skipped rather than run when the variable is unset or empty.
    if (path == nullptr || *path == '\0') {
        state.SkipWithError("CORVALANE_BENCH_HASH_FILE is not set");
        return;
    }
    // The size is read once, outside the loop. Multiplied by the iteration count, it gives bytes
    // per second.
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvalane::scanners::hash_file(path));
    }
    state.SetBytesProcessed(size * static_cast<int64_t>(state.iterations()));
}
// Uses real time, so time spent waiting on the file counts, and runs for at least three seconds.
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// A sparse WAV whose header declares 1 GiB of 16-bit stereo samples.
class SparseWav {
public:
    SparseWav() {
        // The process id in the name keeps concurrent runs from writing the same file.
        path_ = (std::filesystem::temp_directory_path() / ("corvalane-bench-" + std::to_string(::getpid()) + ".wav"))
                    .string();
        // 2^30 bytes of samples. The RIFF size 36 + data_bytes covers "WAVE", the 24-byte fmt
        // chunk and the 8-byte data chunk header. With the 8-byte RIFF header, these make a
        // 44-byte header.
        const uint32_t data_bytes = 1u << 30;
        std::string h = "RIFF";
        // Little-endian, low byte first. put32 writes the low half, then the high half.
        auto put16 = [&h](uint16_t v) { h.append({static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}); };
        auto put32 = [&](uint32_t v) {
            put16(static_cast<uint16_t>(v & 0xffff));
            put16(static_cast<uint16_t>(v >> 16));
        };
        put32(36 + data_bytes);
        h += "WAVEfmt ";
        put32(16);
        // The fmt fields follow the WAVE layout: PCM format 1, 2 channels, 48000 Hz, byte rate
        // 48000 × 4, block align 4 (2 channels × 2 bytes), 16 bits per sample.
        put16(1);
        put16(2);
        put32(48000);
        put32(48000 * 4);
        put16(4);
        put16(16);
        h += "data";
        put32(data_bytes);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // ftruncate extends the file to 44 + 2^30 bytes without writing any samples. Any failure
        // to open, write or extend ends the process.
        if (fd < 0 || ::write(fd, h.data(), h.size()) != static_cast<ssize_t>(h.size()) ||
            ::ftruncate(fd, static_cast<off_t>(h.size()) + data_bytes) != 0) {
            std::abort();
        }
        ::close(fd);
    }
    ~SparseWav() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void BM_ExtractMetadataSparseWav1GiB(benchmark::State& state) {
    // Static, so the file is made once and removed at program exit.
    static SparseWav wav;
    for (auto _ : state) {
        auto m = corvalane::audio::extract_metadata(wav.path());
        benchmark::DoNotOptimize(m);
        // A result with no duration marks the run as errored.
        if (!m.duration_seconds) state.SkipWithError("no duration read");
    }
}
BENCHMARK(BM_ExtractMetadataSparseWav1GiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
