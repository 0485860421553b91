#pragma once
// Loudness measured on request for one asset version: FFmpeg decodes the whole file (slow, so the
// caller runs it outside any write transaction), then the figures go into the version's analysis
// row in one short write.
#include <optional>
#include <string>

#include "audio/ffmpeg.hpp"
#include "core/settings.hpp"
#include "db/session.hpp"
#include "models/assets.hpp"

namespace corvalane::services::loudness {

inline constexpr const char* FFMPEG_MISSING_MESSAGE =
    "Measuring loudness needs FFmpeg. Install it (on Debian or Ubuntu: sudo apt install ffmpeg; on Windows or "
    "macOS: from ffmpeg.org), or set ffmpeg_path and ffprobe_path in config.toml, then try again.";

// The reference targets shown beside a measurement.
struct Target {
    const char* service;
    double lufs;
};
inline constexpr Target STREAMING_TARGETS[] = {
    {"Spotify", -14.0}, {"YouTube", -14.0}, {"Apple Music", -16.0}, {"Amazon Music", -14.0}};
inline constexpr double TRUE_PEAK_CEILING_DBFS = -1.0;

// The slow part: analyze_loudness on the version's file, which must be a regular file (no link,
// pipe or device is handed to FFmpeg). Never throws; problems come back as warnings.
audio::LoudnessAnalysis measure(const config::Settings& settings, const models::AssetVersion& version);

// The short part: stores the figures in the version's analysis row (a new row when it has none),
// marks it measured with FFmpeg and writes "asset.loudness_measured". A result without an
// integrated loudness raises ValueError with the analysis's warning and changes nothing.
models::AudioAnalysis record_loudness(db::Session& session, const models::AssetVersion& version,
                                      const audio::LoudnessAnalysis& result,
                                      const std::optional<Uuid>& user_id = std::nullopt);

}  // namespace corvalane::services::loudness
