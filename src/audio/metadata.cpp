/*
 * Gathers the technical facts and common tags of one audio file, reading everything through a
 * single open descriptor. The path overload opens the file and, when opening fails, builds a
 * record of warnings from the file's status alone. The UserFile overload sets the type and size,
 * then picks a route by extension: WAV files get the built-in header reader first, and every audio
 * extension then gets the tag reader pass. The tag reader pass overwrites only the figures it
 * actually finds, so it refines rather than erases what the header gave.
 */
#include "audio/metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tbytevector.h>
#include <taglib/tstring.h>
// The format-specific property headers rely on the declarations above.
#include <taglib/aiffproperties.h>
#include <taglib/flacproperties.h>
#include <taglib/mp4properties.h>
#include <taglib/tfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavproperties.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/wav_header.hpp"
#include "core/errors.hpp"

namespace corvalane::audio {
namespace {

// Duration in seconds from the stream information, as exactly as the format allows.
double stream_duration(const TagLib::AudioProperties& props) {
    // Exact length from the frame count, e.g. 441000 frames at 44100 Hz give 10.0 seconds; a rate
    // of zero or below gives no exact value.
    auto frames_over_rate = [](unsigned long long frames, int rate) -> std::optional<double> {
        if (rate <= 0) return std::nullopt;
        return static_cast<double>(frames) / static_cast<double>(rate);
    };
    std::optional<double> exact;
    // Only WAV, AIFF and FLAC properties carry a sample-frame count; any other format goes to the
    // millisecond length below.
    if (auto* wav = dynamic_cast<const TagLib::RIFF::WAV::Properties*>(&props)) {
        exact = frames_over_rate(wav->sampleFrames(), wav->sampleRate());
    } else if (auto* aiff = dynamic_cast<const TagLib::RIFF::AIFF::Properties*>(&props)) {
        exact = frames_over_rate(aiff->sampleFrames(), aiff->sampleRate());
    } else if (auto* flac = dynamic_cast<const TagLib::FLAC::Properties*>(&props)) {
        exact = frames_over_rate(flac->sampleFrames(), flac->sampleRate());
    }
    if (exact) return *exact;
    // Millisecond resolution only, e.g. 3456 ms gives 3.456 seconds.
    return static_cast<double>(props.lengthInMilliseconds()) / 1000.0;
}

// Zero means the format reports no bit depth, and the caller then leaves bit_depth as it was.
int stream_bits_per_sample(const TagLib::AudioProperties& props) {
    if (auto* wav = dynamic_cast<const TagLib::RIFF::WAV::Properties*>(&props)) return wav->bitsPerSample();
    if (auto* aiff = dynamic_cast<const TagLib::RIFF::AIFF::Properties*>(&props)) return aiff->bitsPerSample();
    if (auto* flac = dynamic_cast<const TagLib::FLAC::Properties*>(&props)) return flac->bitsPerSample();
    if (auto* mp4 = dynamic_cast<const TagLib::MP4::Properties*>(&props)) return mp4->bitsPerSample();
    return 0;
}

// Takes only the first value of the tag, converted to UTF-8; a missing or empty tag leaves the
// field as it was.
void take_tag(const TagLib::PropertyMap& tags, const char* name, std::optional<std::string>& field) {
    auto it = tags.find(name);
    if (it == tags.end() || it->second.isEmpty()) return;
    std::string value = it->second.front().to8Bit(true);
    if (!value.empty()) field = std::move(value);
}

// TagLib's file stream over a dup of the open descriptor, read-only, under the file's own name so
// that the format is still recognised by its extension first.
class DescriptorStream : public TagLib::FileStream {
public:
    // The second argument opens the descriptor read-only. name() returns the stored path, so
    // FileRef can still choose the format by its extension.
    DescriptorStream(int fd, std::string name) : TagLib::FileStream(fd, true), name_(std::move(name)) {}
    TagLib::FileName name() const override { return name_.c_str(); }

private:
    // Owns the characters that name() points into, so they live exactly as long as the stream.
    std::string name_;
};

// The tag reader's figures and tags take precedence over what the record holds.
void tag_reader_pass(const UserFile& file, ExtractedAudioMetadata& record) {
    // The stream closes what it is given; it gets its own descriptor of the same open file.
    const int fd = ::fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0);
    // When the duplicate cannot be made, the record only gains the OS error as a warning.
    if (fd < 0) {
        record.warnings.push_back("Tag reader could not parse the file: " + os_error_text(errno, file.path));
        return;
    }
    try {
        DescriptorStream stream(fd, file.path);
        if (!stream.isOpen()) {
            ::close(fd);  // never taken over by the stream
            record.warnings.push_back("Tag reader could not parse the file: the file could not be opened.");
            return;
        }
        // The stream is declared before ref, so it is destroyed after ref; ref must never outlive
        // it.
        TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
        if (ref.isNull() || !ref.file()->isValid()) {
            record.warnings.push_back("Tag reader did not recognise the file as audio.");
            return;
        }
        // TagLib accepts some files by their extension alone; with no stream information at all
        // it did not actually find audio in them.
        const TagLib::AudioProperties* props = ref.audioProperties();
        // All three figures at zero count as "no stream", e.g. a non-audio file accepted because
        // of its name.
        if (props == nullptr ||
            (props->sampleRate() == 0 && props->channels() == 0 && props->lengthInMilliseconds() == 0)) {
            record.warnings.push_back("Tag reader could not parse the file: no audio stream found.");
            return;
        }
        record.is_audio = true;
        // A zero or non-finite duration keeps any value the WAV header already set; other figures
        // are likewise overwritten only when non-zero.
        const double duration = round3(stream_duration(*props));
        if (std::isfinite(duration) && duration != 0.0) record.duration_seconds = duration;
        if (props->sampleRate() != 0) record.sample_rate = props->sampleRate();
        if (props->channels() != 0) record.channels = props->channels();
        if (int bits = stream_bits_per_sample(*props); bits != 0) record.bit_depth = bits;
        const TagLib::PropertyMap tags = ref.file()->properties();
        take_tag(tags, "TITLE", record.embedded_title);
        take_tag(tags, "ARTIST", record.embedded_artist);
        take_tag(tags, "ALBUM", record.embedded_album);
        take_tag(tags, "TRACKNUMBER", record.embedded_track_number);
    } catch (const std::exception& e) {
        // Fields set before the exception stay in the record alongside the warning.
        record.warnings.push_back(std::string("Tag reader could not parse the file: ") + e.what());
    }
}

// "Song.MP3" gives "mp3"; a name without an extension gives "".
ExtractedAudioMetadata fresh_record(const std::string& path) {
    const std::string ext = lower_extension(path);
    ExtractedAudioMetadata record;
    record.file_type = ext.empty() ? std::string() : ext.substr(1);
    return record;
}

}  // namespace

// Only the last path component counts: "a.b/c" has no extension, ".profile" and "name." give "",
// and "x/Y.Tar.GZ" gives ".gz". Only ASCII letters are lower-cased.
std::string lower_extension(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string ext(name.substr(dot));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return ext;
}

// Expects the form lower_extension returns, with the dot.
bool is_audio_extension(std::string_view lowered_extension) {
    for (std::string_view e : AUDIO_EXTENSIONS) {
        if (e == lowered_extension) return true;
    }
    return false;
}

ExtractedAudioMetadata extract_metadata(const UserFile& file) {
    const std::string ext = lower_extension(file.path);
    ExtractedAudioMetadata record = fresh_record(file.path);
    record.file_size_bytes = static_cast<std::int64_t>(file.status.st_size);

    // The header reader goes first so that the tag reader can override its figures.
    if (ext == ".wav") {
        record.is_audio = true;
        WavHeaderResult header = read_wav_header_file(file);
        if (header.info) {
            record.channels = header.info->channels;
            record.sample_rate = header.info->sample_rate;
            record.bit_depth = header.info->bit_depth;
            record.duration_seconds = header.info->duration_seconds;
        } else {
            record.warnings.push_back("Could not read WAV header: " + header.error);
        }
        tag_reader_pass(file, record);
        return record;
    }
    if (is_audio_extension(ext)) {
        record.is_audio = true;
        tag_reader_pass(file, record);
        return record;
    }
    // Unknown extensions get only the type and the size, with is_audio left false.
    return record;
}

ExtractedAudioMetadata extract_metadata(const std::string& path) {
    try {
        return extract_metadata(open_user_file(path));
    } catch (const FileOpenError& e) {
        ExtractedAudioMetadata record = fresh_record(path);
        // A missing path gets just this one warning, with no size.
        if (e.names_no_file()) {
            record.warnings.push_back("File not found: " + path);
            return record;
        }
        // Something is there that cannot be read as a file (a folder, a pipe, a device, a file
        // without read permission): its size when the status can be read, and the reason as
        // the readers' warnings.
        struct stat st {};
        // lstat, so a link is examined itself and not followed. Any failure here propagates as
        // OSError instead of becoming a warning.
        if (::lstat(path.c_str(), &st) != 0) throw OSError(os_error_text(errno, path));
        record.file_size_bytes = static_cast<std::int64_t>(st.st_size);
        const std::string ext = lower_extension(path);
        // Reproduces the warnings the readers would have given; a ".wav" path is also an audio
        // extension, so it gets both warnings.
        if (ext == ".wav") record.warnings.push_back(std::string("Could not read WAV header: ") + e.what());
        if (is_audio_extension(ext)) {
            record.is_audio = true;
            record.warnings.push_back(std::string("Tag reader could not parse the file: ") + e.what());
        }
        return record;
    }
}

}  // namespace corvalane::audio
