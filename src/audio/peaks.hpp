#pragma once
// Waveform peaks: the lowest and highest sample of each of a fixed number of equal slices of a
// recording, over all channels, as fractions of full scale. Integer PCM WAV files are read by
// our own reader in fixed-size blocks (constant memory whatever the file's size); other formats
// are decoded by FFmpeg when it is installed. Peaks are stored in a small file of their own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/user_file.hpp"

namespace corvalane::audio {

inline constexpr std::size_t WAVEFORM_BINS = 400;

struct Peaks {
    // Per slice, in [-1, 1]; both lists have the same length (zero for "could not be decoded").
    std::vector<float> low;
    std::vector<float> high;
    std::size_t size() const { return high.size(); }
};

// Peaks of the sample data of an integer PCM WAV file (the header's formats), read from the open
// file in blocks of a fixed size; absent when the header is refused or there are no samples.
std::optional<Peaks> wav_peaks(const UserFile& file, std::size_t bins = WAVEFORM_BINS);

// Peaks of any audio file FFmpeg can decode (mono, at a low sample rate, which is enough for a
// picture); absent when FFmpeg fails or finds no audio. `ffmpeg` is the program's path.
std::optional<Peaks> ffmpeg_peaks(const std::string& ffmpeg, const std::string& path,
                                  std::size_t bins = WAVEFORM_BINS);

// Peaks of interleaved little-endian samples already in memory.
Peaks pcm_peaks(std::string_view data, int channels, int bytes_per_sample, std::size_t bins = WAVEFORM_BINS);

// The stored form ("CVPK", the slice count, then low and high of each slice as 16-bit integers)
// and back; parse_peaks gives absent for anything that is not such a file.
std::string serialize_peaks(const Peaks& peaks);
std::optional<Peaks> parse_peaks(std::string_view bytes);

// An SVG path of the envelope in a box `peaks.size()` wide and 100 high, centred on 50.
std::string peaks_svg_path(const Peaks& peaks);

}  // namespace corvalane::audio
