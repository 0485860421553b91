/*
 * Turns audio samples into waveform peaks (the lowest and highest sample of each equal slice) and
 * stores and draws them. All three sources feed the same Binner. pcm_peaks handles samples already
 * in memory. wav_peaks streams the WAV data region from the open file in blocks of about a
 * megabyte. ffmpeg_peaks lets FFmpeg decode to 16-bit mono and passes the output to pcm_peaks.
 * serialize_peaks and parse_peaks convert peaks to and from the compact "CVPK" form, and
 * peaks_svg_path draws the envelope.
 */
#include "audio/peaks.hpp"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/process.hpp"
#include "audio/wav_header.hpp"
#include "core/errors.hpp"

namespace corvalane::audio {

namespace {

// Target size of one read buffer; it is rounded down to whole frames.
constexpr std::size_t READ_BLOCK = 1u << 20;
// Upper bound on stored slices; parse_peaks refuses larger counts.
constexpr std::size_t MAX_STORED_BINS = 65536;
// FFmpeg's output rate for the picture: 2000 mono 16-bit samples a second keep hours of audio
// well under the captured-output limit.
constexpr const char* DECODE_RATE = "2000";

// Decodes one little-endian sample of B bytes to a signed value. For 24 bits the bytes fill the
// top of a 32-bit word and an arithmetic shift sign-extends them: 00 00 80 gives -8388608 and FF
// FF 7F gives 8388607.
template <int B>
inline int32_t sample_at(const unsigned char* p) {
    // 0 becomes -128 and 255 becomes 127.
    if constexpr (B == 1) return static_cast<int32_t>(p[0]) - 128;  // 8-bit WAV samples are unsigned
    if constexpr (B == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    if constexpr (B == 3)
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 24) >>
               8;
    if constexpr (B == 4)
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The running minimum and maximum cover all channels together, since interleaved samples are
// scanned as one sequence.
template <int B>
void scan(const unsigned char* data, std::size_t samples, int32_t& lo, int32_t& hi) {
    int32_t l = lo, h = hi;
    for (std::size_t i = 0; i < samples; ++i) {
        const int32_t v = sample_at<B>(data + i * B);
        l = v < l ? v : l;
        h = v > h ? v : h;
    }
    lo = l;
    hi = h;
}

// Splits `frames` frames into equal slices and keeps the extremes of each, fed block by block.
class Binner {
public:
    // The slice count is capped at the frame count so that each slice holds at least one frame;
    // 100 frames with 400 requested slices give 100 slices. scale_ is 1/2^(bits-1), so for 16 bits
    // -32768 maps to -1.0.
    Binner(uint64_t frames, std::size_t bins, int channels, int bytes_per_sample)
        : frames_(frames),
          bins_(static_cast<std::size_t>(std::min<uint64_t>(bins, frames))),
          channels_(channels),
          bytes_(bytes_per_sample),
          scale_(1.0 / std::ldexp(1.0, 8 * bytes_per_sample - 1)) {
        out_.low.reserve(bins_);
        out_.high.reserve(bins_);
        end_ = end_of(0);
    }

    // Slice boundaries depend only on the total frame count, so feeding a recording in any block
    // sizes gives the same peaks as one call. The data must hold whole frames, and frames after
    // the last slice are ignored.
    void feed(const unsigned char* data, uint64_t frames) {
        const std::size_t frame_size = static_cast<std::size_t>(channels_) * bytes_;
        while (frames > 0 && bin_ < bins_) {
            const uint64_t take = std::min(frames, end_ - pos_);
            const std::size_t samples = static_cast<std::size_t>(take) * channels_;
            switch (bytes_) {
                case 1: scan<1>(data, samples, lo_, hi_); break;
                case 2: scan<2>(data, samples, lo_, hi_); break;
                case 3: scan<3>(data, samples, lo_, hi_); break;
                // supported() limits the size to 1 to 4 bytes, so this case handles exactly 4.
                default: scan<4>(data, samples, lo_, hi_); break;
            }
            data += static_cast<std::size_t>(take) * frame_size;
            pos_ += take;
            frames -= take;
            if (pos_ == end_) {
                out_.low.push_back(static_cast<float>(lo_ * scale_));
                out_.high.push_back(static_cast<float>(hi_ * scale_));
                // The sentinels are always replaced, because each slice has at least one frame.
                lo_ = INT32_MAX;
                hi_ = INT32_MIN;
                end_ = end_of(++bin_);
            }
        }
    }

    Peaks take() { return std::move(out_); }

private:
    // Floor of (bin+1)*frames/bins, with a 128-bit product so that it cannot overflow; 10 frames
    // in 4 slices end at 2, 5, 7 and 10, and the last slice ends exactly at frames.
    uint64_t end_of(std::size_t bin) const {
        return static_cast<uint64_t>((static_cast<unsigned __int128>(bin + 1) * frames_) / bins_);
    }

    uint64_t frames_;
    std::size_t bins_;
    int channels_;
    int bytes_;
    double scale_;
    std::size_t bin_ = 0;
    uint64_t pos_ = 0;
    uint64_t end_ = 0;
    int32_t lo_ = INT32_MAX;
    int32_t hi_ = INT32_MIN;
    Peaks out_;
};

bool supported(int channels, int bytes_per_sample) {
    return channels > 0 && channels <= 256 && bytes_per_sample >= 1 && bytes_per_sample <= 4;
}

// Clamps, then rounds half away from zero: 1.0 gives 32767, -1.0 gives -32767 and 0.5 gives 16384.
int16_t to_stored(float v) {
    const long n = std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
    return static_cast<int16_t>(n);
}

}  // namespace

// A trailing partial frame is ignored: 7 bytes of 16-bit stereo are one frame. An unsupported
// layout, zero slices or no whole frame give empty peaks.
Peaks pcm_peaks(std::string_view data, int channels, int bytes_per_sample, std::size_t bins) {
    if (!supported(channels, bytes_per_sample) || bins == 0) return {};
    const std::size_t frame_size = static_cast<std::size_t>(channels) * bytes_per_sample;
    const uint64_t frames = data.size() / frame_size;
    if (frames == 0) return {};
    Binner binner(frames, bins, channels, bytes_per_sample);
    binner.feed(reinterpret_cast<const unsigned char*>(data.data()), frames);
    return binner.take();
}

std::optional<Peaks> wav_peaks(const UserFile& file, std::size_t bins) {
    const WavHeaderResult header = read_wav_header_file(file);
    if (!header.info || bins == 0) return std::nullopt;
    const WavHeaderInfo& info = *header.info;
    // A bit depth that is not a multiple of 8 truncates, e.g. 12 gives 1 byte.
    const int bytes_per_sample = info.bit_depth / 8;
    if (!supported(info.channels, bytes_per_sample)) return std::nullopt;
    const uint64_t file_size = static_cast<uint64_t>(file.status.st_size);
    if (info.data_offset >= file_size) return std::nullopt;
    // When the header claims more data than the file holds, only the bytes actually on disk are
    // read.
    const uint64_t available = std::min(info.data_bytes, file_size - info.data_offset);
    const std::size_t frame_size = static_cast<std::size_t>(info.channels) * bytes_per_sample;
    const uint64_t frames = available / frame_size;
    if (frames == 0) return std::nullopt;

    ::posix_fadvise(file.fd.get(), static_cast<off_t>(info.data_offset), static_cast<off_t>(available),
                    POSIX_FADV_SEQUENTIAL);
    // 1 MiB of 24-bit stereo (6-byte frames) gives 174762 frames per block.
    const std::size_t block_frames = std::max<std::size_t>(1, READ_BLOCK / frame_size);
    std::vector<unsigned char> buffer(block_frames * frame_size);
    Binner binner(frames, bins, info.channels, bytes_per_sample);
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t want = std::min<uint64_t>(block_frames, frames - done);
        // Each read starts at the first unscanned frame, so the bytes of a partly read frame are
        // read again on the next pass.
        const std::size_t got = read_at(file, info.data_offset + done * frame_size, buffer.data(),
                                        static_cast<std::size_t>(want) * frame_size);
        const uint64_t got_frames = got / frame_size;
        if (got_frames == 0) return std::nullopt;  // the file shrank while it was read
        binner.feed(buffer.data(), got_frames);
        done += got_frames;
    }
    return binner.take();
}

std::optional<Peaks> ffmpeg_peaks(const std::string& ffmpeg, const std::string& path, std::size_t bins) {
    ProcessOutput out;
    try {
        // The program is run without input (-nostdin), drops video (-vn), is mixed to one channel
        // and resampled, and writes raw signed 16-bit little-endian samples to standard output.
        out = run_process({ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-vn", "-ac", "1", "-ar",
                           DECODE_RATE, "-f", "s16le", "-"},
                          std::chrono::seconds(120));
    } catch (const OSError&) {
        // run_process throws OSError when there is nothing to run or the program cannot be
        // started.
        return std::nullopt;
    }
    // A full capture buffer means the start of the recording was dropped: no picture rather than
    // a wrong one.
    if (out.timed_out || out.stdout_text.size() < 2 || out.stdout_text.size() >= MAX_CAPTURED_BYTES)
        return std::nullopt;
    Peaks peaks = pcm_peaks(out.stdout_text, 1, 2, bins);
    // Only empty when the slice count is zero, since at least one sample is present here.
    if (peaks.size() == 0) return std::nullopt;
    return peaks;
}

// "CVPK", a 4-byte little-endian count, then low and high of each slice as little-endian 16-bit
// values; 400 slices give 1608 bytes. Slices beyond MAX_STORED_BINS are dropped.
std::string serialize_peaks(const Peaks& peaks) {
    const std::size_t n = std::min(peaks.size(), MAX_STORED_BINS);
    std::string out = "CVPK";
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    for (std::size_t i = 0; i < n; ++i) {
        for (float v : {peaks.low[i], peaks.high[i]}) {
            const auto s = static_cast<uint16_t>(to_stored(v));
            out.push_back(static_cast<char>(s & 0xff));
            out.push_back(static_cast<char>(s >> 8));
        }
    }
    return out;
}

std::optional<Peaks> parse_peaks(std::string_view bytes) {
    if (bytes.size() < 8 || bytes.substr(0, 4) != "CVPK") return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint32_t n = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
                       static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24;
    // The length must match the count exactly, and the cap keeps n*4 far from overflow.
    if (n > MAX_STORED_BINS || bytes.size() != 8 + static_cast<std::size_t>(n) * 4) return std::nullopt;
    Peaks peaks;
    peaks.low.reserve(n);
    peaks.high.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char* q = p + 8 + i * 4;
        const auto low = static_cast<int16_t>(static_cast<uint16_t>(q[0] | (q[1] << 8)));
        const auto high = static_cast<int16_t>(static_cast<uint16_t>(q[2] | (q[3] << 8)));
        // Divides by the factor to_stored multiplied by, so a round trip differs by at most half a
        // step.
        peaks.low.push_back(static_cast<float>(low) / 32767.0f);
        peaks.high.push_back(static_cast<float>(high) / 32767.0f);
    }
    return peaks;
}

// The top edge runs left to right through the slice centres i+0.5, then the bottom edge returns
// right to left and Z closes it. The extra points at x 0 and n stretch the shape over the whole
// width.
std::string peaks_svg_path(const Peaks& peaks) {
    const std::size_t n = peaks.size();
    if (n == 0) return {};
    // Full scale reaches 2 units from the edges; a silent slice keeps a hairline of 1 unit.
    std::vector<double> hi(n), lo(n);
    for (std::size_t i = 0; i < n; ++i) {
        // y = 50 - 48v, so +1 maps to 2, -1 to 98 and silence to 50.
        hi[i] = 50.0 - 48.0 * std::clamp(static_cast<double>(peaks.high[i]), -1.0, 1.0);
        lo[i] = 50.0 - 48.0 * std::clamp(static_cast<double>(peaks.low[i]), -1.0, 1.0);
        // A silent slice (both at 50) becomes 49.5 to 50.5, so there is always something to see.
        if (lo[i] - hi[i] < 1.0) {
            const double mid = (hi[i] + lo[i]) / 2;
            hi[i] = mid - 0.5;
            lo[i] = mid + 0.5;
        }
    }
    std::string d;
    d.reserve(n * 24);
    char buf[48];
    auto point = [&](const char* op, double x, double y) {
        std::snprintf(buf, sizeof buf, "%s%.1f %.1f", op, x, y);
        d += buf;
    };
    point("M", 0, hi[0]);
    for (std::size_t i = 0; i < n; ++i) point(" L", static_cast<double>(i) + 0.5, hi[i]);
    point(" L", static_cast<double>(n), hi[n - 1]);
    point(" L", static_cast<double>(n), lo[n - 1]);
    for (std::size_t k = n; k-- > 0;) point(" L", static_cast<double>(k) + 0.5, lo[k]);
    point(" L", 0, lo[0]);
    return d + "Z";
}

}  // namespace corvalane::audio
