#pragma once
// A reader of RIFF/WAVE headers for uncompressed integer PCM. It walks the chunk headers only
// and never reads sample data, so it is cheap on multi-gigabyte files and safe on any bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/user_file.hpp"

namespace corvalane::audio {

struct WavHeaderInfo {
    int channels = 0;
    std::int64_t sample_rate = 0;
    // Bytes per sample times 8: stored bits per sample rounded up to whole bytes.
    int bit_depth = 0;
    // Whole frames of the data chunk divided by the sample rate, rounded to three decimals;
    // absent when the sample rate is 0.
    std::optional<double> duration_seconds;
    // Where the sample data starts in the file and its declared length (which a truncated file
    // may not reach).
    std::uint64_t data_offset = 0;
    std::uint64_t data_bytes = 0;
};

// Either the header figures, or the reason why the header was refused.
struct WavHeaderResult {
    std::optional<WavHeaderInfo> info;
    std::string error;
};

// Reads up to `size` bytes at `offset` into `buffer`; returns how many were read (fewer at the
// end of the data). May throw OSError on a read error.
using ReadAt = std::function<std::size_t(std::uint64_t offset, unsigned char* buffer, std::size_t size)>;

// Most chunks walked before the "data" chunk; files with more are refused.
inline constexpr std::size_t MAX_WAV_CHUNKS = 65536;

WavHeaderResult read_wav_header(const ReadAt& read_at);
WavHeaderResult read_wav_header_bytes(std::string_view bytes);
// Read errors, including failure to open the file (audio::open_user_file), become the error text.
WavHeaderResult read_wav_header_file(const std::string& path);
// The same from a file that is open already.
WavHeaderResult read_wav_header_file(const UserFile& file);

// Rounds to three decimals the way a correctly rounded decimal conversion does (ties to even
// on the exact binary value).
double round3(double value);

}  // namespace corvalane::audio
