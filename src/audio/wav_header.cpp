/*
 * Walks a RIFF/WAVE chunk list through a caller-supplied ReadAt, so one parser serves both an
 * in-memory buffer and an open user file. It reads the 12-byte RIFF header and then one 8-byte
 * chunk header at a time. It reads at most 40 bytes of a "fmt " chunk and none of "data", and the
 * first "data" chunk ends the walk. In the file variants, read errors become the refusal text
 * instead of escaping as exceptions.
 */
#include "audio/wav_header.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.hpp"

namespace corvalane::audio {
namespace {

constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00aa00389b71, in its stored byte order.
constexpr unsigned char SUBTYPE_PCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

WavHeaderResult refuse(std::string reason) { return WavHeaderResult{std::nullopt, std::move(reason)}; }

std::string hex_guid(const unsigned char* g) {
    // Printed in the usual 8-4-4-4-12 form; the first three groups are stored little-endian.
    char buf[40];
    // Thirty-six characters plus the terminator fit in the 40-byte buffer.
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", le32(g), le16(g + 4),
                  le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return buf;
}

}  // namespace

double round3(double value) {
    // Any finite double printed with %.3f needs at most about 314 characters, so 512 bytes are
    // enough; parsing the decimal text back gives the rounded double.
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%.3f", value);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return value;
    return std::strtod(buf, nullptr);
}

WavHeaderResult read_wav_header(const ReadAt& read_at) {
    unsigned char head[12];
    std::size_t got = read_at(0, head, 12);
    // The checks run in this order so that each short or wrong file gets its own reason. A 6-byte
    // file starting "RIFF" is "truncated file", while twelve bytes whose last four are not "WAVE"
    // are "not a WAVE file".
    if (got < 4) return refuse("truncated file");
    if (std::memcmp(head, "RIFF", 4) != 0) return refuse("file does not start with RIFF id");
    if (got < 8) return refuse("truncated file");
    if (got < 12 || std::memcmp(head + 8, "WAVE", 4) != 0) return refuse("not a WAVE file");

    bool have_fmt = false;
    int channels = 0;
    std::int64_t sample_rate = 0;
    int bytes_per_sample = 0;

    std::uint64_t offset = 12;
    // The RIFF size field is ignored, and the walk ends when fewer than 8 bytes remain for a chunk
    // header. The counter caps the work on a file made of many tiny chunks.
    for (std::size_t walked = 0;; ++walked) {
        if (walked >= MAX_WAV_CHUNKS) return refuse("too many chunks before the data chunk");
        unsigned char ch[8];
        got = read_at(offset, ch, 8);
        if (got < 8) break;  // end of the chunk list
        const std::uint32_t size = le32(ch + 4);
        const std::uint64_t body = offset + 8;
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            // Format code, channels, sample rate, byte rate, block align, bits per sample, and
            // for the extensible form: extension size, valid bits, channel mask, sub-format.
            unsigned char fmt[40];
            const std::size_t want = size < 40 ? size : 40;
            const std::size_t have = read_at(body, fmt, want);
            // With 14 or 15 bytes the format code can still be judged, so a non-PCM chunk that
            // short is reported as an unknown format rather than as truncated.
            if (have < 14) return refuse("truncated fmt chunk");
            const std::uint16_t format = le16(fmt);
            if (format != WAVE_FORMAT_PCM && format != WAVE_FORMAT_EXTENSIBLE) {
                return refuse("unknown format: " + std::to_string(format));
            }
            if (have < 16) return refuse("truncated fmt chunk");
            const std::uint16_t bits = le16(fmt + 14);
            if (format == WAVE_FORMAT_EXTENSIBLE) {
                // The sub-format occupies bytes 24 to 39, so the extensible form needs all 40.
                if (have < 40) return refuse("truncated fmt chunk");
                if (std::memcmp(fmt + 24, SUBTYPE_PCM, 16) != 0) {
                    return refuse("unknown extended format: " + hex_guid(fmt + 24));
                }
            }
            // Rounds the stored bits up to whole bytes: 12 bits give 2 and 24 give 3. A value of 0
            // gives 0, which is refused.
            bytes_per_sample = (bits + 7) / 8;
            if (bytes_per_sample == 0) return refuse("bad sample width");
            channels = le16(fmt + 2);
            if (channels == 0) return refuse("bad # of channels");
            sample_rate = le32(fmt + 4);
            // A later "fmt " chunk overwrites these figures; the ones in force when "data" is
            // reached are used.
            have_fmt = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!have_fmt) return refuse("data chunk before fmt chunk");
            const std::uint64_t frame_size =
                static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bytes_per_sample);
            // frame_size is at least 1, because a fmt chunk was accepted. Example: 176400 data
            // bytes with 2 channels of 16 bits give 4-byte frames and 44100 frames, which at 44100
            // Hz is a duration of 1.0.
            const std::uint64_t frames = size / frame_size;
            WavHeaderInfo info;
            info.channels = channels;
            info.sample_rate = sample_rate;
            info.bit_depth = bytes_per_sample * 8;
            info.data_offset = body;
            info.data_bytes = size;
            if (sample_rate > 0) {
                info.duration_seconds = round3(static_cast<double>(frames) / static_cast<double>(sample_rate));
            }
            return WavHeaderResult{info, {}};
        }
        // Chunks are padded to an even length.
        offset = body + size + (size & 1u);
    }
    return refuse("fmt chunk and/or data chunk missing");
}

WavHeaderResult read_wav_header_bytes(std::string_view bytes) {
    return read_wav_header([bytes](std::uint64_t offset, unsigned char* buffer, std::size_t size) -> std::size_t {
        // An offset at or past the end reads nothing, and the walk takes that as the end of the
        // chunk list. Below the end, the cast to size_t cannot lose bits.
        if (offset >= bytes.size()) return 0;
        std::size_t n = bytes.size() - static_cast<std::size_t>(offset);
        if (n > size) n = size;
        std::memcpy(buffer, bytes.data() + offset, n);
        return n;
    });
}

WavHeaderResult read_wav_header_file(const std::string& path) {
    try {
        // The opened UserFile is a temporary that lives until this call returns, so its descriptor
        // closes once the header is read. FileOpenError is an OSError, so open failures land in
        // the catch.
        return read_wav_header_file(open_user_file(path));
    } catch (const OSError& e) {
        return refuse(e.what());
    }
}

WavHeaderResult read_wav_header_file(const UserFile& file) {
    try {
        return read_wav_header([&file](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
            return read_at(file, offset, buffer, size);
        });
    } catch (const OSError& e) {
        return refuse(e.what());
    }
}

}  // namespace corvalane::audio
