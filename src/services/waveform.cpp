/*
 * Works out waveform peaks for asset versions and caches them on disk by content hash.
 * version_peaks reads and parses the cache file first. Only on a miss does it decode the preview
 * file, trying the WAV reader before FFmpeg, and then write the result through store's
 * temporary-file-and-rename. Files a decoder ran on without a result are cached as empty peaks, so
 * they are not decoded again.
 */
#include "services/waveform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "audio/ffmpeg.hpp"
#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/uuid.hpp"

namespace corvalane::services::waveform {

namespace fs = std::filesystem;

namespace {

// A cache file may be at most 262152 bytes; a larger one counts as a miss and is decoded again.
constexpr std::size_t MAX_PEAKS_FILE = 8 + 65536 * 4;

const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("waveform");
    return logger;
}

bool is_hash(const std::string& text) {
    // Requiring exactly 64 lower-case hex digits also keeps slashes and dots out of the cache file
    // name.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::string> read_small_file(const fs::path& path) {
    // O_NOFOLLOW refuses a symlink as the last path component, and O_NONBLOCK keeps open from
    // hanging on a FIFO; fstat then admits regular files only.
    audio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(MAX_PEAKS_FILE))
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A read error or an early end of file, as when the file shrank, fails the whole read
        // instead of returning a short buffer.
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Writes the bytes to a new temporary file beside the target, then renames it into place, so
// that a reader never sees half a file.
void store(const config::Settings& settings, const fs::path& target, const std::string& bytes) {
    settings.validate_owned_path(target);
    config::create_private_directory(target.parent_path());
    // A random suffix with O_EXCL gives each writer its own temporary file; when two writers store
    // the same hash, the last rename wins.
    const fs::path temporary = target.string() + ".tmp-" + Uuid::generate().hex();
    settings.validate_owned_path(temporary);
    audio::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throw OSError("Cannot create " + temporary.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::unlink(temporary.c_str());
            throw OSError("Cannot write " + temporary.string());
        }
        done += static_cast<std::size_t>(n);
    }
    fd.reset();
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw OSError("Cannot store " + target.string());
    }
}

// Decodes the preview file; `tried` tells whether a decoder actually ran on it.
std::optional<audio::Peaks> decode(const config::Settings& settings, const media::PreviewFile& preview, bool& tried) {
    // tried stays false when the preview cannot be opened, is not a regular file, or is not WAV
    // and FFmpeg is missing; the caller then caches nothing, so a later call can try again.
    tried = false;
    audio::UserFile file;
    file.fd = media::open_preview_file(preview);
    if (!file.fd) return std::nullopt;
    file.path = preview.path.string();
    if (::fstat(file.fd.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) return std::nullopt;
    try {
        // A nullopt here means the WAV reader does not handle the file, so it falls through to
        // FFmpeg; an OSError instead counts as a failed decode.
        if (auto peaks = audio::wav_peaks(file)) {
            tried = true;
            return peaks;
        }
    } catch (const OSError&) {
        tried = true;
        return std::nullopt;
    }
    const auto ffmpeg = audio::ffmpeg_status({settings.ffmpeg_path, settings.ffprobe_path});
    if (!ffmpeg.ffmpeg_path) return std::nullopt;
    tried = true;
    return audio::ffmpeg_peaks(*ffmpeg.ffmpeg_path, preview.path.string());
}

}  // namespace

std::optional<fs::path> peaks_file(const config::Settings& settings, const std::string& content_hash) {
    if (!is_hash(content_hash)) return std::nullopt;
    return settings.audio_cache_dir() / "peaks" / (content_hash + ".peaks");
}

std::optional<audio::Peaks> version_peaks(const config::Settings& settings, const models::AssetVersion& version,
                                          const media::PreviewFile& preview) {
    if (!version.content_hash) return std::nullopt;
    const auto cache = peaks_file(settings, *version.content_hash);
    if (!cache) return std::nullopt;
    if (auto bytes = read_small_file(*cache)) {
        if (auto peaks = audio::parse_peaks(*bytes)) {
            if (peaks->size() == 0) return std::nullopt;  // decoded once and found nothing
            return peaks;
        }
    }
    bool tried = false;
    std::optional<audio::Peaks> peaks = decode(settings, preview, tried);
    if (!tried) return std::nullopt;
    try {
        // A failed decode is cached as an empty record, which the cache check above then reports
        // as no waveform without decoding again.
        store(settings, *cache, audio::serialize_peaks(peaks ? *peaks : audio::Peaks{}));
    } catch (const std::exception& e) {
        log().warning(std::string("The waveform was not stored: ") + e.what());
    }
    if (peaks && peaks->size() == 0) return std::nullopt;
    return peaks;
}

std::optional<Picture> version_picture(db::Session& session, const config::Settings& settings,
                                       const models::AssetVersion& version) {
    const auto preview = media::preview_file(session, version, settings);
    if (!preview) return std::nullopt;
    const auto peaks = version_peaks(settings, version, *preview);
    if (!peaks) return std::nullopt;
    return Picture{audio::peaks_svg_path(*peaks), peaks->size()};
}

}  // namespace corvalane::services::waveform
