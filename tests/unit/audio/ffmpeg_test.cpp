/*
 * Tests the ffmpeg layer of the audio code in three ways: against the real ffmpeg and ffprobe on
 * small generated files, against shell scripts that print fixed text, and through run_process
 * directly. The FakeFfmpeg fixture writes two scripts that only print the contents of a file. Each
 * test rewrites those files between calls, so every call sees new output without a new script. The
 * real-program tests need ffmpeg and ffprobe on PATH.
 */
#include "audio/ffmpeg.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "core/errors.hpp"
#include "support/files.hpp"
#include "support/wav.hpp"

namespace corvalane::audio {
namespace {

using testsupport::make_with_ffmpeg;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_script;
using Strings = std::vector<std::string>;

TEST(FfmpegStatus, ConfiguredPathsAndSearchPath) {
    FfmpegStatus found = ffmpeg_status();
    // Asserted rather than expected, because the lines below dereference both optional paths.
    ASSERT_TRUE(found.available) << "ffmpeg and ffprobe are expected on PATH";
    EXPECT_NE(found.ffmpeg_path->find("ffmpeg"), std::string::npos);
    EXPECT_NE(found.ffprobe_path->find("ffprobe"), std::string::npos);

    // A configured path where nothing exists counts as missing, even with ffmpeg on PATH.
    FfmpegStatus missing = ffmpeg_status({.ffmpeg_path = "/nonexistent/ffmpeg"});
    EXPECT_FALSE(missing.available);
    EXPECT_EQ(missing.ffmpeg_path, std::nullopt);
    // Only the configured ffmpeg lookup fails: ffprobe is still found on PATH, and availability
    // needs both programs.
    EXPECT_EQ(missing.ffprobe_path, found.ffprobe_path);

    FfmpegStatus configured = ffmpeg_status({.ffmpeg_path = *found.ffmpeg_path, .ffprobe_path = *found.ffprobe_path});
    EXPECT_TRUE(configured.available);
}

TEST(AnalyzeLoudness, RealFfmpegOnASineWave) {
    TempDir dir;
    // The name holds spaces and a dash, so the analysis must reach the file by this exact path.
    const std::string path = dir.file("tone - take 1.wav");
    make_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5:sample_rate=44100", "-c:a", "pcm_s16le"},
                     path);
    LoudnessAnalysis a = analyze_loudness(path);
    EXPECT_EQ(a.warnings, std::nullopt);
    ASSERT_TRUE(a.integrated_loudness_lufs);
    EXPECT_LT(*a.integrated_loudness_lufs, -10.0);
    EXPECT_GT(*a.integrated_loudness_lufs, -40.0);
    ASSERT_TRUE(a.true_peak_dbfs);
    // The analysis reports one figure under both names, so the two fields must hold the same
    // value.
    EXPECT_EQ(a.peak_level_dbfs, a.true_peak_dbfs);
    EXPECT_TRUE(a.loudness_range_lu);
    // The generated tone is mono 16-bit at 44100 Hz: 44100 × 16 = 705600 bit/s, shown in whole
    // kbps as 705.
    EXPECT_EQ(a.codec_info, "pcm_s16le @ 705kbps");
    EXPECT_EQ(probe_codec_info(path), "pcm_s16le @ 705kbps");
}

TEST(AnalyzeLoudness, SilenceLeavesNonFiniteFiguresAbsent) {
    TempDir dir;
    const std::string path = dir.file("silence.wav");
    make_with_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "0.5", "-c:a", "pcm_s16le"}, path);
    LoudnessAnalysis a = analyze_loudness(path);
    EXPECT_EQ(a.warnings, std::nullopt);
    // Silence has no finite loudness or peak, so those fields stay absent, while the loudness
    // range is still reported as 0.
    EXPECT_EQ(a.integrated_loudness_lufs, std::nullopt);
    EXPECT_EQ(a.true_peak_dbfs, std::nullopt);
    EXPECT_EQ(a.peak_level_dbfs, std::nullopt);
    EXPECT_EQ(a.loudness_range_lu, 0.0);
}

TEST(AnalyzeLoudness, MissingFfmpeg) {
    LoudnessAnalysis a = analyze_loudness("/any/file.wav", {.ffmpeg_path = "/nonexistent/ffmpeg"});
    // The only warning is one fixed sentence, and no figure or codec is filled in.
    EXPECT_EQ(a.warnings, Strings{"FFmpeg not detected; advanced loudness analysis unavailable."});
    EXPECT_EQ(a.integrated_loudness_lufs, std::nullopt);
    EXPECT_EQ(a.codec_info, std::nullopt);
    EXPECT_EQ(probe_codec_info("/any/file.wav", {.ffprobe_path = "/nonexistent/ffprobe"}), std::nullopt);
}

// Stand-in programs that print fixed output, to pin down how the output is read.
class FakeFfmpeg : public ::testing::Test {
protected:
    TempDir dir;
    // Field order is ffmpeg_path, then ffprobe_path.
    FfmpegPaths paths{dir.file("ffmpeg"), dir.file("ffprobe")};
    void SetUp() override {
        // Both scripts exit non-zero (1 and 3), so these tests also show that the printed output
        // is read whatever the exit status.
        write_script(paths.ffmpeg_path, "cat '" + dir.file("stderr.txt") + "' >&2\nexit 1");
        write_script(paths.ffprobe_path, "cat '" + dir.file("stdout.txt") + "'\nexit 3");
        // The default probe output, so a loudness analysis also gets codec "flac".
        set_probe("{\"streams\": [{\"codec_name\": \"flac\"}]}");
    }
    void set_loudness_output(const std::string& text) { write_file(dir.file("stderr.txt"), text); }
    void set_probe(const std::string& text) { write_file(dir.file("stdout.txt"), text); }
};

TEST_F(FakeFfmpeg, ReadsTheLastJsonObjectOfTheErrorOutput) {
    // A brace pair that is not JSON comes before the real object, and only the last object is
    // read.
    set_loudness_output(
        "Input #0, wav, from 'x.wav': {not json}\n[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : \"-14.02\",\n"
        "\t\"input_tp\" : \"-1.02\",\n\t\"input_lra\" : \"6.10\",\n\t\"input_thresh\" : \"-24.5\"\n}\n");
    LoudnessAnalysis a = analyze_loudness("/music/x.wav", paths);
    EXPECT_EQ(a.warnings, std::nullopt);
    EXPECT_EQ(a.integrated_loudness_lufs, -14.02);
    // The values arrive as quoted strings and are converted to numbers; "6.10" becomes 6.1.
    EXPECT_EQ(a.loudness_range_lu, 6.1);
    EXPECT_EQ(a.true_peak_dbfs, -1.02);
    EXPECT_EQ(a.peak_level_dbfs, -1.02);
    // The codec comes from the fake ffprobe, so analyze_loudness calls the probe as well.
    EXPECT_EQ(a.codec_info, "flac");
}

TEST_F(FakeFfmpeg, LoudnessOutputProblems) {
    struct Case {
        std::string output;
        Strings warnings;
    };
    // Covers output with no braces, an opening brace never closed, and a value that does not
    // convert; the last warning quotes the bad value.
    const std::vector<Case> cases = {
        {"no json here\n", {"FFmpeg ran but did not return loudness JSON."}},
        {"only an opening {\n", {"FFmpeg ran but did not return loudness JSON."}},
        {"{\"input_i\": \"loud\"}", {"FFmpeg loudness analysis failed: could not convert string to float: 'loud'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        set_loudness_output(c.output);
        LoudnessAnalysis a = analyze_loudness("/music/x.wav", paths);
        EXPECT_EQ(a.warnings, c.warnings);
        EXPECT_EQ(a.integrated_loudness_lufs, std::nullopt);
        // When the loudness step fails, codec_info is left absent too.
        EXPECT_EQ(a.codec_info, std::nullopt);
    }
    // A closing brace before the last opening one leaves nothing to parse.
    set_loudness_output("} then {");
    LoudnessAnalysis reversed = analyze_loudness("/music/x.wav", paths);
    ASSERT_TRUE(reversed.warnings);
    // Only the prefix of the message is fixed; the rest is not checked.
    EXPECT_EQ(reversed.warnings->at(0).rfind("FFmpeg loudness analysis failed: ", 0), 0u);

    // Empty and missing values stay absent without a warning.
    set_loudness_output("{\"input_i\": \"\", \"input_tp\": \"-inf\", \"input_lra\": \" 3.5 \"}");
    LoudnessAnalysis partial = analyze_loudness("/music/x.wav", paths);
    EXPECT_EQ(partial.warnings, std::nullopt);
    EXPECT_EQ(partial.integrated_loudness_lufs, std::nullopt);
    EXPECT_EQ(partial.true_peak_dbfs, std::nullopt);
    EXPECT_EQ(partial.loudness_range_lu, 3.5);
}

TEST_F(FakeFfmpeg, CodecSummaries) {
    // bit_rate is in bit/s and is divided by 1000 without rounding, so 2304999 becomes 2304. A
    // stream with no codec_name is "unknown". No stream, empty output or bad JSON gives nothing. A
    // bit_rate that is not a number, such as "N/A", also gives nothing rather than the codec name
    // alone.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"{\"streams\": [{\"codec_name\": \"flac\"}]}", "flac"},
        {"{\"streams\": [{\"codec_name\": \"mp3\", \"bit_rate\": \"320000\"}]}", "mp3 @ 320kbps"},
        {"{\"streams\": [{\"codec_name\": \"pcm_s24le\", \"bit_rate\": \"2304999\"}]}", "pcm_s24le @ 2304kbps"},
        {"{\"streams\": [{\"bit_rate\": \"\"}]}", "unknown"},
        {"{\"streams\": []}", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"{\"streams\": [{\"codec_name\": \"aac\", \"bit_rate\": \"N/A\"}]}", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        SCOPED_TRACE(output);
        set_probe(output);
        EXPECT_EQ(probe_codec_info("/music/x.wav", paths), expected);
    }
}

TEST(RunProcess, CapturesBothStreamsWithoutDeadlockAndStopsAtTimeOut) {
    TempDir dir;
    // More than a pipe buffer on each stream, written one after the other.
    write_script(dir.file("noisy"), "head -c 300000 /dev/zero\nhead -c 300000 /dev/zero >&2\necho done >&2");
    ProcessOutput noisy = run_process({dir.file("noisy")}, std::chrono::seconds(60));
    EXPECT_FALSE(noisy.timed_out);
    EXPECT_EQ(noisy.stdout_text.size(), 300000u);
    EXPECT_EQ(noisy.stderr_text.size(), 300005u);

    ProcessOutput slow = run_process({"/bin/sleep", "30"}, std::chrono::milliseconds(200));
    EXPECT_TRUE(slow.timed_out);
    // After the 200 ms time-out the sleep is ended by a signal, not left to finish.
    EXPECT_TRUE(WIFSIGNALED(slow.wait_status));

    // A program that cannot be started throws OSError instead of returning an exit status.
    EXPECT_THROW(run_process({dir.file("no-such-program")}, std::chrono::seconds(5)), OSError);
    // Arguments pass through verbatim, never interpreted by a shell.
    ProcessOutput echo = run_process({"/bin/echo", "$(id)", "a;b", "*"}, std::chrono::seconds(10));
    // Each argument stays one word: echo joins them with spaces and adds a newline.
    EXPECT_EQ(echo.stdout_text, "$(id) a;b *\n");
}

}  // namespace
}  // namespace corvalane::audio
