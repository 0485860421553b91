// Waveform peaks: every integer PCM width, files cut short, what is no PCM at all, the stored form,
// a 1 GiB file in constant memory, and FFmpeg's decoder for other formats.
#include "audio/peaks.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "audio/ffmpeg.hpp"
#include "support/files.hpp"
#include "support/wav.hpp"

namespace corvalane::audio {
namespace {

using testsupport::put16;
using testsupport::put32;
using testsupport::TempDir;
using testsupport::WavSpec;

// Appends one sample, low byte first. 8-bit samples are stored unsigned with 128 added, so -64
// becomes 64. Wider ones are stored as two's complement, so 24-bit -1 becomes ff ff ff.
void put_sample(std::string& out, int bits, int32_t v) {
    const int bytes = bits / 8;
    if (bytes == 1) {
        out.push_back(static_cast<char>(v + 128));
        return;
    }
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
}

// Opens the path with open_user_file and hands the open file to wav_peaks, asking for
// WAVEFORM_BINS slices unless told otherwise.
std::optional<Peaks> peaks_of(const std::filesystem::path& path, size_t bins = WAVEFORM_BINS) {
    return wav_peaks(open_user_file(path.string()), bins);
}

TEST(WavPeaks, EveryWidthAndChannelCount) {
    TempDir dir;
    struct Case {
        int bits;
        uint16_t channels;
        std::vector<int32_t> frames;  // the first channel; the second carries the negated value
        std::vector<std::pair<float, float>> expected;
    };
    // Each expected pair is the lowest and highest value of a slice, divided by 2^(bits-1): 16384
    // / 32768 = 0.5, and -32768 gives -1. In stereo a slice spans both channels, so 16384 and its
    // negation give (-0.5, 0.5).
    const std::vector<Case> cases = {
        {8, 1, {64, -64, 0, 127}, {{0.5f, 0.5f}, {-0.5f, -0.5f}, {0, 0}, {127 / 128.0f, 127 / 128.0f}}},
        {16, 1, {16384, -32768, 0, 100}, {{0.5f, 0.5f}, {-1, -1}, {0, 0}, {100 / 32768.0f, 100 / 32768.0f}}},
        {16, 2, {16384, -8192, 0, 0}, {{-0.5f, 0.5f}, {-0.25f, 0.25f}, {0, 0}, {0, 0}}},
        {24, 1, {4194304, -8388608, 1, -1}, {{0.5f, 0.5f}, {-1, -1}, {1 / 8388608.0f, 1 / 8388608.0f}, {-1 / 8388608.0f, -1 / 8388608.0f}}},
        {24, 2, {-4194304, 0, 0, 8388607}, {{-0.5f, 0.5f}, {0, 0}, {0, 0}, {-8388607 / 8388608.0f, 8388607 / 8388608.0f}}},
        {32, 1, {1073741824, -2147483647 - 1, 0, 0}, {{0.5f, 0.5f}, {-1, -1}, {0, 0}, {0, 0}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit, " + std::to_string(c.channels) + " channels");
        // The declared data length is frames × channels × bytes per sample; for 24-bit stereo that
        // is 4 × 2 × 3 = 24.
        const uint32_t data = static_cast<uint32_t>(c.frames.size() * c.channels * (c.bits / 8));
        std::string bytes = testsupport::wav_bytes(
            {.channels = c.channels, .bits = static_cast<uint16_t>(c.bits), .declared_data_bytes = data});
        for (int32_t v : c.frames) {
            put_sample(bytes, c.bits, v);
            // Negating INT32_MIN would overflow, so the second channel gets INT32_MAX instead.
            if (c.channels == 2) put_sample(bytes, c.bits, v == INT32_MIN ? INT32_MAX : -v);
        }
        const auto path = dir / ("w" + std::to_string(n++) + ".wav");
        testsupport::write_file(path, bytes);
        const auto peaks = peaks_of(path);  // more slices asked for than there are frames
        ASSERT_TRUE(peaks.has_value());
        // With fewer frames than slices asked for, one slice per frame comes back, so each
        // expected pair is a single frame's value.
        ASSERT_EQ(peaks->size(), c.frames.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(peaks->low[i], c.expected[i].first) << i;
            EXPECT_FLOAT_EQ(peaks->high[i], c.expected[i].second) << i;
        }
    }
}

TEST(WavPeaks, SlicesCoverEveryFrameOfAFileCutShort) {
    TempDir dir;
    // Declares 1000 frames, holds 10: the slices cover the ten present frames, the loudest last.
    std::string bytes = testsupport::wav_bytes({.declared_data_bytes = 2000});
    for (int i = 0; i < 10; ++i) put16(bytes, static_cast<uint16_t>(i == 9 ? 32767 : 0));
    testsupport::write_file(dir / "short.wav", bytes);
    const auto peaks = peaks_of(dir / "short.wav", 5);
    ASSERT_TRUE(peaks.has_value());
    // Ten frames in five slices are two per slice; the full-scale sample at frame 9 lands in slice
    // 4, and slice 3 holds only silence.
    ASSERT_EQ(peaks->size(), 5u);
    EXPECT_FLOAT_EQ(peaks->high[4], 32767 / 32768.0f);
    EXPECT_FLOAT_EQ(peaks->high[3], 0);
}

TEST(WavPeaks, NothingForWhatIsNoIntegerPcm) {
    TempDir dir;
    // Float samples, an empty data chunk, text that is no RIFF file and a header whose data never
    // follows must all give no peaks, rather than an empty or silent result.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"float.wav", testsupport::wav_bytes({.format = 3, .bits = 32, .declared_data_bytes = 8, .present_data_bytes = 8})},
        {"empty-data.wav", testsupport::wav_bytes({.declared_data_bytes = 0})},
        {"text.wav", "not a wave file at all"},
        {"header-only.wav", testsupport::wav_bytes({.declared_data_bytes = 400})},
    };
    for (const auto& [name, bytes] : files) {
        testsupport::write_file(dir / name, bytes);
        EXPECT_FALSE(peaks_of(dir / name).has_value()) << name;
    }
}

TEST(StoredPeaks, RoundTripAndRefusals) {
    Peaks peaks{{-0.5f, -1.0f, 0.0f}, {0.25f, 1.0f, 0.0f}};
    const std::string stored = serialize_peaks(peaks);
    // The stored form is an 8-byte prefix plus 4 bytes per slice: 8 + 3 × 4 = 20 bytes.
    EXPECT_EQ(stored.size(), 8u + 3 * 4);
    const auto back = parse_peaks(stored);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Values come back within 1e-4 rather than bit for bit, so the stored form may round them.
        EXPECT_NEAR(back->low[i], peaks.low[i], 1e-4);
        EXPECT_NEAR(back->high[i], peaks.high[i], 1e-4);
    }
    EXPECT_EQ(parse_peaks(serialize_peaks({}))->size(), 0u);
    // Refused inputs: empty input, a lone four-byte prefix, one byte short, a changed first byte
    // and one byte extra; the length must match the slice count exactly.
    for (const std::string& bad : {std::string(), std::string("CVPK"), stored.substr(0, stored.size() - 1),
                                   "XVPK" + stored.substr(4), stored + "x"})
        EXPECT_FALSE(parse_peaks(bad).has_value());

    // The SVG path for the same peaks starts with a move to x 0.0 and is closed with Z.
    const std::string d = peaks_svg_path(peaks);
    EXPECT_EQ(d.rfind("M0.0 ", 0), 0u) << d;
    EXPECT_EQ(d.back(), 'Z');
    EXPECT_NE(d.find(" L1.5 2.0"), std::string::npos) << d;  // full scale reaches the top margin
    // No slices give an empty path rather than a lone move.
    EXPECT_TRUE(peaks_svg_path({}).empty());
}

// ru_maxrss is the process's peak resident size, in KiB on Linux, so it only grows; the difference
// shows how far a call raised the peak.
long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(WavPeaks, AGibibyteFileInConstantMemory) {
    TempDir dir;
    // 2^30 bytes of 24-bit stereo at 6 bytes per frame are 178956970 whole frames, about 3728 s at
    // 48 kHz.
    const uint32_t data = 1u << 30;
    const auto path = dir / "huge.wav";
    std::string header = testsupport::wav_bytes({.channels = 2, .sample_rate = 48000, .bits = 24, .declared_data_bytes = data});
    testsupport::write_file(path, header);
    std::filesystem::resize_file(path, header.size() + data);  // sparse: reads as silence

    const long before = max_rss_kib();
    const auto peaks = peaks_of(path);
    const long grown = max_rss_kib() - before;
    ASSERT_TRUE(peaks.has_value());
    EXPECT_EQ(peaks->size(), WAVEFORM_BINS);
    EXPECT_FLOAT_EQ(peaks->high[WAVEFORM_BINS - 1], 0);
    // The test passes only if the peak grows by less than 16 MiB while 1 GiB of samples is read.
    EXPECT_LT(grown, 16 * 1024) << "KiB";
}

TEST(FfmpegPeaks, OtherFormatsThroughTheDecoder) {
    const auto status = ffmpeg_status();
    // Skipped, not failed, when no FFmpeg binary is found.
    if (!status.ffmpeg_path) GTEST_SKIP() << "FFmpeg is not installed";
    TempDir dir;
    const std::string flac = dir.file("tone.flac");
    testsupport::make_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:duration=2", "-af", "volume=0.5"}, flac);
    const auto peaks = ffmpeg_peaks(*status.ffmpeg_path, flac);
    ASSERT_TRUE(peaks.has_value());
    ASSERT_EQ(peaks->size(), WAVEFORM_BINS);
    // A sine at half volume, so the middle slice must show a clearly positive peak.
    EXPECT_GT(peaks->high[WAVEFORM_BINS / 2], 0.03);

    testsupport::write_file(dir / "noise.mp3", "this is no audio");
    // Bytes that FFmpeg cannot decode give no peaks.
    EXPECT_FALSE(ffmpeg_peaks(*status.ffmpeg_path, dir.file("noise.mp3")).has_value());
}

}  // namespace
}  // namespace corvalane::audio
