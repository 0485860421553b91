#pragma once
// The waveform picture of a playable asset version: its peaks are worked out once per file
// content (the cache file is named by the content hash) and kept in the data directory's audio
// cache. A file that cannot be decoded simply has no waveform.
#include <filesystem>
#include <optional>
#include <string>

#include "audio/peaks.hpp"
#include "core/settings.hpp"
#include "db/session.hpp"
#include "models/assets.hpp"
#include "services/media.hpp"

namespace corvalane::services::waveform {

// The cache file of a content hash; absent unless the hash is 64 lower-case hexadecimal digits.
std::optional<std::filesystem::path> peaks_file(const config::Settings& settings, const std::string& content_hash);

// The version's peaks: from the cache, or read from the preview file (our own reader for PCM WAV,
// FFmpeg for other formats when installed) and then stored in the cache. Absent when the file
// cannot be decoded; never throws for a file's contents. A failed store is logged and ignored.
std::optional<audio::Peaks> version_peaks(const config::Settings& settings, const models::AssetVersion& version,
                                          const media::PreviewFile& preview);

// What a page draws: the envelope as an SVG path in a box `width` wide and 100 high.
struct Picture {
    std::string svg_path;
    std::size_t width = 0;
};

// The picture of a version that may be previewed (media::preview_file), or absent.
std::optional<Picture> version_picture(db::Session& session, const config::Settings& settings,
                                       const models::AssetVersion& version);

}  // namespace corvalane::services::waveform
