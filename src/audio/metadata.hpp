#pragma once
// Technical facts of a registered file: type, duration, sample rate, bit depth, channels, size
// and the common embedded tags. Best-effort: every problem becomes a warning text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/user_file.hpp"

namespace corvalane::audio {

// Extensions treated as audio, compared with the lower-cased last extension of the name.
inline constexpr std::array<std::string_view, 7> AUDIO_EXTENSIONS{".aif", ".aiff", ".flac", ".m4a",
                                                                  ".mp3", ".ogg",  ".wav"};

struct ExtractedAudioMetadata {
    // Lower-cased last extension without its dot ("wav"); empty without extension.
    std::string file_type;
    bool is_audio = false;
    // Rounded to three decimals.
    std::optional<double> duration_seconds;
    std::optional<std::int64_t> sample_rate;
    std::optional<int> bit_depth;
    std::optional<int> channels;
    std::optional<std::int64_t> file_size_bytes;
    std::optional<std::string> embedded_title;
    std::optional<std::string> embedded_artist;
    std::optional<std::string> embedded_album;
    std::optional<std::string> embedded_track_number;
    std::vector<std::string> warnings;
};

// The lower-cased last extension of a file name with its dot (".wav"), or "" when it has none.
std::string lower_extension(std::string_view path);

bool is_audio_extension(std::string_view lowered_extension);

// Opens the file once (audio::open_user_file) and reads everything from that descriptor. Never
// throws for a file that exists and can be examined; a path where nothing readable as a file of
// its own exists (missing, or a link, which is never followed) gives the single warning "File not
// found: {path}"; something that cannot be read as a file (a folder, a pipe) gives the readers'
// warnings. A failing status lookup other than a missing file throws OSError.
ExtractedAudioMetadata extract_metadata(const std::string& path);
// The same from a file that is open already: the size from its status, the WAV header and the
// tags from its descriptor. Never throws.
ExtractedAudioMetadata extract_metadata(const UserFile& file);

}  // namespace corvalane::audio
