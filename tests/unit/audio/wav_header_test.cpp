/*
 * Checks read_wav_header_bytes, which takes a WAV file's bytes and returns either its channels,
 * sample rate, bit depth and duration or a reason for refusing it. Accepted integer PCM forms are
 * compared field by field, and refused inputs must give exactly the expected reason. The chunk
 * walk must stop on too many chunks or an oversized chunk. round3 must round to three decimals
 * with ties to even.
 */
#include "audio/wav_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wav.hpp"

namespace corvalane::audio {
namespace {

using namespace std::string_literals;
using testsupport::put32;
using testsupport::SUBTYPE_FLOAT;
using testsupport::wav_bytes;
using testsupport::WavSpec;

// Builds one RIFF chunk: id, body length as 32 bits, body, and a zero pad byte when the length is
// odd. "abc" gives 4 + 4 + 3 + 1 = 12 bytes, with 3 in the size field.
std::string chunk(const std::string& id, const std::string& body) {
    std::string c = id;
    put32(c, static_cast<uint32_t>(body.size()));
    c += body;
    if (body.size() % 2) c.push_back('\0');
    return c;
}

TEST(WavHeader, AcceptsIntegerPcmForms) {
    struct Accepted {
        const char* what;
        WavSpec spec;
        int channels;
        int64_t rate;
        int bits;
        std::optional<double> duration;
    };
    WavSpec pcm16{.format = 1,
                  .channels = 1,
                  .sample_rate = 8000,
                  .bits = 16,
                  .declared_data_bytes = 4000,
                  .present_data_bytes = 4000};
    WavSpec ext24{.format = 0xFFFE, .channels = 2, .sample_rate = 48000, .bits = 24, .declared_data_bytes = 432000};
    // 20-bit samples sit in 3 bytes, 6 per stereo frame. 6005 bytes hold 1000 whole frames and 5
    // spare bytes, which is 1.0 s at 1000 Hz, and the reported depth is 24.
    WavSpec bits20{.format = 1, .channels = 2, .sample_rate = 1000, .bits = 20, .declared_data_bytes = 6000 + 5};
    WavSpec odd_chunk = pcm16;
    odd_chunk.chunks_before_fmt = chunk("LIST", "abc") + chunk("junk", "");
    // With a zero rate, no duration can be divided out, so it stays empty.
    WavSpec zero_rate = pcm16;
    zero_rate.sample_rate = 0;
    const std::vector<Accepted> cases = {
        {"16-bit mono", pcm16, 1, 8000, 16, 0.25},
        {"24-bit stereo extensible", ext24, 2, 48000, 24, 1.5},
        {"20-bit samples take three bytes; partial frames do not count", bits20, 2, 1000, 24, 1.0},
        {"odd-sized chunk before fmt is padded", odd_chunk, 1, 8000, 16, 0.25},
        {"zero sample rate has no duration", zero_rate, 1, 0, 16, std::nullopt},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.what);
        WavHeaderResult r = read_wav_header_bytes(wav_bytes(c.spec));
        ASSERT_TRUE(r.info) << r.error;
        EXPECT_EQ(r.info->channels, c.channels);
        EXPECT_EQ(r.info->sample_rate, c.rate);
        EXPECT_EQ(r.info->bit_depth, c.bits);
        EXPECT_EQ(r.info->duration_seconds, c.duration);
    }
}

TEST(WavHeader, RefusesWithAReason) {
    WavSpec pcm{.declared_data_bytes = 100, .present_data_bytes = 100};
    const std::string good = wav_bytes(pcm);
    WavSpec flt = pcm;
    flt.format = 3;
    flt.bits = 32;
    WavSpec ext_float{.format = 0xFFFE, .subformat = SUBTYPE_FLOAT, .declared_data_bytes = 8};
    WavSpec no_channels = pcm;
    no_channels.channels = 0;
    WavSpec no_bits = pcm;
    no_bits.bits = 0;
    std::string data_first = "RIFF";
    put32(data_first, 100);
    data_first += "WAVE" + chunk("data", "xx") + testsupport::fmt_chunk(pcm);
    std::string short_ext = good;
    // Bytes 20 and 21 follow the 12-byte RIFF header and the 8-byte fmt chunk header, so they hold
    // the format code; the chunk still declares only 16 bytes.
    short_ext[20] = '\xFE';  // extensible code in a 16-byte fmt chunk
    short_ext[21] = '\xFF';

    // The lengths pick the failure. 12 bytes stop before any chunk. 30 stop inside the 16-byte fmt
    // body that ends at byte 36. 38 leave a complete fmt chunk and two bytes where a chunk header
    // should be, which counts as missing rather than truncated.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "truncated file"},
        {"RIF", "truncated file"},
        {"RIFX" + good.substr(4), "file does not start with RIFF id"},
        {"RIFF", "truncated file"},
        {"RIFF\x10\0\0\0WAVX"s, "not a WAVE file"},
        {"RIFF\x10\0\0\0WA"s, "not a WAVE file"},
        {good.substr(0, 12), "fmt chunk and/or data chunk missing"},
        {good.substr(0, 30), "truncated fmt chunk"},
        {good.substr(0, 38), "fmt chunk and/or data chunk missing"},
        {wav_bytes(flt), "unknown format: 3"},
        {wav_bytes(ext_float), "unknown extended format: 00000003-0000-0010-8000-00aa00389b71"},
        {short_ext, "truncated fmt chunk"},
        {wav_bytes(no_channels), "bad # of channels"},
        {wav_bytes(no_bits), "bad sample width"},
        {data_first, "data chunk before fmt chunk"},
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(reason + " / " + std::to_string(bytes.size()) + " bytes");
        WavHeaderResult r = read_wav_header_bytes(bytes);
        EXPECT_FALSE(r.info);
        EXPECT_EQ(r.error, reason);
    }
}

TEST(WavHeader, ChunkWalkIsBounded) {
    // Many empty chunks before any fmt chunk: the walk stops instead of running on.
    std::string bytes = "RIFF";
    // A maximal RIFF length keeps the declared size from ending the walk before the chunk limit
    // does.
    put32(bytes, 0xFFFFFFFFu);
    bytes += "WAVE";
    for (size_t i = 0; i < MAX_WAV_CHUNKS + 1; ++i) bytes += chunk("pad ", "");
    EXPECT_EQ(read_wav_header_bytes(bytes).error, "too many chunks before the data chunk");
    // Chunk sizes near the 32-bit limit skip past the end without wrapping around.
    std::string huge = "RIFF";
    put32(huge, 0xFFFFFFFFu);
    // The "abcd" chunk's size points past the end, so the fmt chunk after it is never reached.
    huge += "WAVE" + std::string("abcd\xff\xff\xff\xff", 8) + testsupport::fmt_chunk(WavSpec{});
    EXPECT_EQ(read_wav_header_bytes(huge).error, "fmt chunk and/or data chunk missing");
}

TEST(WavHeader, RoundsLikeDecimalConversion) {
    EXPECT_EQ(round3(1.2345678), 1.235);
    EXPECT_EQ(round3(0.0625), 0.062);  // exact tie goes to even
    EXPECT_EQ(round3(2.0), 2.0);
}

}  // namespace
}  // namespace corvalane::audio
