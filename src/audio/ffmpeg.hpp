#pragma once
// Optional FFmpeg/FFprobe figures (loudness, true peak, codec) on top of the built-in readers.
// The programs run as child processes from argument lists, never through a shell.
#include <optional>
#include <string>
#include <vector>

namespace corvalane::audio {

// Time-out of every FFmpeg and FFprobe run, in seconds.
inline constexpr int FFMPEG_TIMEOUT_SECONDS = 120;

// The configured program paths; an empty path means "search the executable search path".
struct FfmpegPaths {
    std::string ffmpeg_path{};
    std::string ffprobe_path{};
};

struct FfmpegStatus {
    bool available = false;
    std::optional<std::string> ffmpeg_path;
    std::optional<std::string> ffprobe_path;
};

struct LoudnessAnalysis {
    // Non-finite measurements (FFmpeg reports "-inf" for digital silence) are left absent.
    std::optional<double> integrated_loudness_lufs;
    std::optional<double> loudness_range_lu;
    std::optional<double> true_peak_dbfs;
    std::optional<double> peak_level_dbfs;
    std::optional<std::string> codec_info;
    // Absent when there is nothing to say.
    std::optional<std::vector<std::string>> warnings;
};

// Resolves both programs anew on every call.
FfmpegStatus ffmpeg_status(const FfmpegPaths& paths = {});
// The status found for the same paths and executable search path at most two seconds ago, or
// found anew; for pages that show it on every view (a search path with no FFmpeg costs two
// failed lookups per directory). A program installed meanwhile shows up within two seconds.
FfmpegStatus recent_ffmpeg_status(const FfmpegPaths& paths);

// "mp3 @ 320kbps", "flac", ... from the first audio stream; absent when FFprobe is unavailable
// or fails.
std::optional<std::string> probe_codec_info(const std::string& path, const FfmpegPaths& paths = {});

// Measures loudness with FFmpeg's loudnorm filter; never throws.
LoudnessAnalysis analyze_loudness(const std::string& path, const FfmpegPaths& paths = {});

}  // namespace corvalane::audio
