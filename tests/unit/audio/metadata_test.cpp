/*
 * Checks extract_metadata, which turns a path into an ExtractedAudioMetadata: a lower-case file
 * type taken from the extension, whether that type counts as audio, the size on disk, sample rate,
 * bit depth, channels, duration, embedded tags and a list of warnings. WAV inputs are either
 * written byte by byte from a WavSpec or rendered by FFmpeg, and compressed ones come only from
 * FFmpeg. The cases show two readers at work, a WAV header reader and a tag reader, each adding
 * its own warning when it fails. Broken or missing inputs end in warnings and empty fields instead
 * of exceptions.
 */
#include "audio/metadata.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/wav.hpp"

namespace corvalane::audio {
namespace {

using testsupport::make_with_ffmpeg;
using testsupport::TempDir;
using testsupport::wav_bytes;
using testsupport::WavSpec;
using testsupport::write_file;
using Strings = std::vector<std::string>;

// Fixture holding one temporary directory per test; wav() writes the bytes that wav_bytes builds
// from a spec to a named file there and returns its path.
class ExtractMetadata : public ::testing::Test {
protected:
    TempDir dir;
    std::string wav(const std::string& name, const WavSpec& spec) {
        std::string path = dir.file(name);
        write_file(path, wav_bytes(spec));
        return path;
    }
};

TEST_F(ExtractMetadata, Wav24BitExtensibleStereo) {
    const std::string path = wav("take.wav", WavSpec{.format = 0xFFFE,
                                                     .channels = 2,
                                                     .sample_rate = 48000,
                                                     .bits = 24,
                                                     .declared_data_bytes = 432000,
                                                     .present_data_bytes = 432000});
    ExtractedAudioMetadata m = extract_metadata(path);
    EXPECT_EQ(m.file_type, "wav");
    EXPECT_TRUE(m.is_audio);
    EXPECT_EQ(m.sample_rate, 48000);
    EXPECT_EQ(m.bit_depth, 24);
    EXPECT_EQ(m.channels, 2);
    // 432000 data bytes at 48000 frames per second of 2 channels × 3 bytes give 432000 / 288000 =
    // 1.5 s, which a double holds exactly, so plain equality works.
    EXPECT_EQ(m.duration_seconds, 1.5);
    EXPECT_EQ(m.file_size_bytes, static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(m.warnings, Strings{});
}

TEST_F(ExtractMetadata, WavWithInfoTagsFromFfmpeg) {
    // The upper-case extension and the space in the name still give file type "wav".
    const std::string path = dir.file("Mix Take.WAV");
    make_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.25:sample_rate=22050", "-c:a", "pcm_s16le",
                      "-metadata", "title=Night Drive", "-metadata", "artist=Nova"},
                     path);
    ExtractedAudioMetadata m = extract_metadata(path);
    EXPECT_EQ(m.file_type, "wav");
    EXPECT_EQ(m.sample_rate, 22050);
    EXPECT_EQ(m.bit_depth, 16);
    EXPECT_EQ(m.channels, 1);
    EXPECT_EQ(m.duration_seconds, 0.25);
    EXPECT_EQ(m.embedded_title, "Night Drive");
    EXPECT_EQ(m.embedded_artist, "Nova");
    // No album tag was written, so the field stays empty rather than holding an empty string.
    EXPECT_EQ(m.embedded_album, std::nullopt);
    EXPECT_EQ(m.warnings, Strings{});
}

TEST_F(ExtractMetadata, FloatWavWarnsAndKeepsTagReaderFigures) {
    const std::string path = wav("float.wav", WavSpec{.format = 3,
                                                      .channels = 2,
                                                      .sample_rate = 44100,
                                                      .bits = 32,
                                                      .declared_data_bytes = 44100 * 8 / 10,
                                                      .present_data_bytes = 44100 * 8 / 10});
    ExtractedAudioMetadata m = extract_metadata(path);
    EXPECT_TRUE(m.is_audio);
    // Only the header reader warns, because it refuses format code 3; the rate, channels, width
    // and duration below are still filled in, so the tag reader supplies them. 35280 data bytes at
    // 8 bytes per frame make 4410 frames, which is 0.1 s at 44.1 kHz.
    EXPECT_EQ(m.warnings, Strings{"Could not read WAV header: unknown format: 3"});
    EXPECT_EQ(m.sample_rate, 44100);
    EXPECT_EQ(m.channels, 2);
    EXPECT_EQ(m.bit_depth, 32);
    EXPECT_EQ(m.duration_seconds, 0.1);
}

TEST_F(ExtractMetadata, TruncatedHeaderGivesWarningsNotErrors) {
    const std::string path = dir.file("cut.wav");
    // 26 bytes end inside the fmt chunk, so neither reader gets figures; type and size still come
    // from the name and the file on disk, and both failures are listed, header reader first.
    write_file(path, wav_bytes(WavSpec{}).substr(0, 26));
    ExtractedAudioMetadata m = extract_metadata(path);
    EXPECT_EQ(m.file_type, "wav");
    EXPECT_TRUE(m.is_audio);
    EXPECT_EQ(m.file_size_bytes, 26);
    EXPECT_EQ(m.sample_rate, std::nullopt);
    EXPECT_EQ(m.duration_seconds, std::nullopt);
    EXPECT_EQ(m.warnings, (Strings{"Could not read WAV header: truncated fmt chunk",
                                   "Tag reader could not parse the file: no audio stream found."}));
}

TEST_F(ExtractMetadata, DeclaredDataBeyondTheFileEnd) {
    // The header promises 1 GiB of 16-bit mono samples, but the file ends after 1000 bytes:
    // the header figures stand (the reader never touches sample data) and the tag reader,
    // which checks the chunk against the file length, says why it has nothing to add.
    const std::string path = wav("short.wav", WavSpec{.declared_data_bytes = 1u << 30, .present_data_bytes = 1000});
    ExtractedAudioMetadata m = extract_metadata(path);
    EXPECT_TRUE(m.is_audio);
    EXPECT_EQ(m.sample_rate, 44100);
    EXPECT_EQ(m.channels, 1);
    EXPECT_EQ(m.bit_depth, 16);
    // 2^30 declared bytes at 2 bytes per mono frame are 536870912 frames; divided by 44100 that is
    // 12173.9436..., rounded to three decimals.
    EXPECT_EQ(m.duration_seconds, 12173.944);
    // 1000 present data bytes plus the 44-byte header.
    EXPECT_EQ(m.file_size_bytes, 1044);
    EXPECT_EQ(m.warnings, Strings{"Tag reader could not parse the file: no audio stream found."});
}

TEST_F(ExtractMetadata, CompressedFormatsThroughTheTagReader) {
    struct Format {
        std::string file;
        Strings codec;
        std::optional<int> bit_depth;
    };
    // Only FLAC reports a bit depth; the MP3 and Ogg encodings leave it empty.
    const std::vector<Format> formats = {
        {"song.flac", {"-c:a", "flac"}, 16},
        {"song.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, std::nullopt},
        {"song.ogg", {"-c:a", "libvorbis"}, std::nullopt},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        const std::string path = dir.file(f.file);
        Strings args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5:sample_rate=44100"};
        args.insert(args.end(), f.codec.begin(), f.codec.end());
        // The accented title checks that non-ASCII tag text comes back unchanged; the track tag is
        // read back as the text "3".
        for (const char* tag : {"title=Tïtle Ünïcode", "artist=Nova", "album=First Light", "track=3"}) {
            args.push_back("-metadata");
            args.push_back(tag);
        }
        make_with_ffmpeg(args, path);
        ExtractedAudioMetadata m = extract_metadata(path);
        // substr(5) drops "song.", so the expected type is the bare extension.
        EXPECT_EQ(m.file_type, f.file.substr(5));
        EXPECT_TRUE(m.is_audio);
        EXPECT_EQ(m.sample_rate, 44100);
        EXPECT_EQ(m.channels, 1);
        EXPECT_EQ(m.bit_depth, f.bit_depth);
        ASSERT_TRUE(m.duration_seconds);
        // A 0.06 s tolerance allows the encoded length to differ from the 0.5 s source.
        EXPECT_NEAR(*m.duration_seconds, 0.5, 0.06);
        EXPECT_EQ(m.embedded_title, "Tïtle Ünïcode");
        EXPECT_EQ(m.embedded_artist, "Nova");
        EXPECT_EQ(m.embedded_album, "First Light");
        EXPECT_EQ(m.embedded_track_number, "3");
        EXPECT_EQ(m.warnings, Strings{});
    }
}

TEST_F(ExtractMetadata, OtherFilesAndProblems) {
    write_file(dir.file("cover.PNG"), "\x89PNG not really");
    ExtractedAudioMetadata png = extract_metadata(dir.file("cover.PNG"));
    EXPECT_EQ(png.file_type, "png");
    EXPECT_FALSE(png.is_audio);
    // The PNG's 15 bytes are counted even though it is not audio, and no reader warns about it.
    EXPECT_EQ(png.file_size_bytes, 15);
    EXPECT_EQ(png.warnings, Strings{});

    write_file(dir.file("README"), "x");
    // A name without an extension gives an empty file type.
    EXPECT_EQ(extract_metadata(dir.file("README")).file_type, "");

    const std::string missing = dir.file("gone.wav");
    ExtractedAudioMetadata gone = extract_metadata(missing);
    EXPECT_EQ(gone.file_type, "wav");
    EXPECT_FALSE(gone.is_audio);
    EXPECT_EQ(gone.file_size_bytes, std::nullopt);
    // A missing file keeps the type from its name but is not marked audio and has no size; the
    // only warning names the path.
    EXPECT_EQ(gone.warnings, Strings{"File not found: " + missing});

    write_file(dir.file("notes.mp3"), "these are not audio frames");
    ExtractedAudioMetadata fake = extract_metadata(dir.file("notes.mp3"));
    // The .mp3 extension alone marks it as audio; with no stream found, duration stays empty and
    // the tag reader's warning is the only one.
    EXPECT_TRUE(fake.is_audio);
    EXPECT_EQ(fake.duration_seconds, std::nullopt);
    EXPECT_EQ(fake.warnings, Strings{"Tag reader could not parse the file: no audio stream found."});

    // A folder named like a WAV file exists, so it yields warnings rather than an error.
    std::filesystem::create_directory(dir.file("folder.wav"));
    ExtractedAudioMetadata folder = extract_metadata(dir.file("folder.wav"));
    // The directory yields two warnings, and the first carries the errno text from the header
    // reader.
    ASSERT_EQ(folder.warnings.size(), 2u);
    EXPECT_NE(folder.warnings[0].find("Could not read WAV header: [Errno 21] Is a directory"), std::string::npos);
}

}  // namespace
}  // namespace corvalane::audio
