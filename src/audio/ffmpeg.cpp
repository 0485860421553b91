/*
 * Locates ffmpeg and ffprobe, either from an explicit setting or by searching PATH. It runs
 * ffprobe to describe the first audio stream's codec and bit rate, and ffmpeg's loudnorm filter to
 * measure loudness from the JSON it writes to standard error. Failures never escape the public
 * functions: the codec probe returns nothing, and the loudness analysis returns a result holding
 * only a warning. recent_ffmpeg_status remembers one lookup for two seconds, keyed by both
 * settings and PATH.
 */
#include "audio/ffmpeg.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "audio/process.hpp"

namespace corvalane::audio {
namespace {

// For example, a FFMPEG_TIMEOUT_SECONDS of 30 gives 30000 ms for each process run.
constexpr std::chrono::milliseconds TIMEOUT{static_cast<long long>(FFMPEG_TIMEOUT_SECONDS) * 1000};

// Thrown for unreadable numbers or output; analyze_loudness catches it as std::exception and turns
// its text into a warning.
class AnalysisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::optional<std::string> find_on_path(const std::string& name) {
    const char* env = std::getenv("PATH");
    // When PATH is unset, only /bin and /usr/bin are searched.
    std::string_view search = env ? env : "/bin:/usr/bin";
    while (true) {
        // Splits on ':'; for "/usr/bin::/bin" it tries "/usr/bin", skips the empty entry, then
        // tries "/bin".
        std::size_t colon = search.find(':');
        std::string_view dir = search.substr(0, colon);
        // An empty entry would mean the working directory; it is not searched.
        if (!dir.empty()) {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate.push_back('/');
            candidate += name;
            struct stat st {};
            // A candidate must exist, must not be a directory, and must be executable by this
            // process.
            if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        search.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::string> resolve_program(const std::string& setting, const std::string& name) {
    if (!setting.empty()) {
        struct stat st {};
        // An explicit setting only has to exist; it is not checked for execute permission, and
        // PATH is not searched when it is missing.
        if (::stat(setting.c_str(), &st) == 0) return setting;
        return std::nullopt;
    }
    return find_on_path(name);
}

// The input argument for FFmpeg/FFprobe: the "file:" protocol prefix makes sure that a path is
// always opened as a plain file, whatever its name looks like ("-", "http:...", "pipe:1").
std::string input_argument(const std::string& path) { return "file:" + path; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Decimal text as FFmpeg writes it ("-14.02", "-inf"); throws AnalysisError otherwise.
double to_double(std::string_view text) {
    // Trims whitespace and a leading '+', and from_chars must consume everything. " -14.02 " gives
    // -14.02 and "-inf" gives negative infinity, while "12dB" throws; the message quotes the
    // untrimmed text.
    std::string_view t = trim(text);
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc{} || p != digits.data() + digits.size()) {
        throw AnalysisError("could not convert string to float: '" + std::string(text) + "'");
    }
    return value;
}

// A loudness figure when the key is present and non-empty; non-finite values stay absent.
std::optional<double> loudness_value(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || it->is_null()) return std::nullopt;
    double value = 0;
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        if (s.empty()) return std::nullopt;
        value = to_double(s);
    } else if (it->is_number()) {
        value = it->get<double>();
    } else {
        throw AnalysisError("could not convert value of '" + std::string(key) + "' to float: " + it->dump());
    }
    // An infinite value, such as "-inf" for silence, is reported as absent.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Whole kilobits per second of a bit rate in bits per second, rounded down.
std::optional<long long> kilobits(const nlohmann::json& rate) {
    long long bits = 0;
    if (rate.is_number_integer()) {
        bits = rate.get<long long>();
    } else if (rate.is_number_float()) {
        double d = rate.get<double>();
        // The bound keeps the cast inside long long's range of about 9.22e18, so the conversion is
        // defined.
        if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
        bits = static_cast<long long>(d);
    } else if (rate.is_string()) {
        std::string_view t = trim(rate.get_ref<const std::string&>());
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        // A string must hold only an integer: "192000" gives 192, while "192k" or "1.5e5" give
        // nothing.
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), bits);
        if (t.empty() || ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    long long q = bits / 1000;
    // Division truncates toward zero, so negatives are moved down by one: -1500 gives -1, then -2,
    // while 128999 gives 128.
    if (bits % 1000 != 0 && bits < 0) --q;
    return q;
}

bool is_empty_rate(const nlohmann::json& rate) {
    return rate.is_null() || (rate.is_string() && rate.get_ref<const std::string&>().empty());
}

LoudnessAnalysis warning_only(std::string text) {
    LoudnessAnalysis result;
    result.warnings = std::vector<std::string>{std::move(text)};
    return result;
}

}  // namespace

FfmpegStatus ffmpeg_status(const FfmpegPaths& paths) {
    FfmpegStatus status;
    status.ffmpeg_path = resolve_program(paths.ffmpeg_path, "ffmpeg");
    status.ffprobe_path = resolve_program(paths.ffprobe_path, "ffprobe");
    status.available = status.ffmpeg_path.has_value() && status.ffprobe_path.has_value();
    return status;
}

// The mutex is not held during the filesystem lookup, so concurrent callers may both look up; the
// last one to finish is remembered.
FfmpegStatus recent_ffmpeg_status(const FfmpegPaths& paths) {
    using Clock = std::chrono::steady_clock;
    constexpr auto MAX_AGE = std::chrono::seconds(2);
    struct Found {
        std::string ffmpeg_setting, ffprobe_setting, search_path;
        Clock::time_point at;
        FfmpegStatus status;
    };
    static std::mutex mutex;
    static std::optional<Found> last;
    const char* env = std::getenv("PATH");
    // An unset PATH is keyed as "", which differs from any set value.
    const std::string search_path = env ? env : "";
    const auto now = Clock::now();
    {
        std::lock_guard lock(mutex);
        if (last && now - last->at < MAX_AGE && last->ffmpeg_setting == paths.ffmpeg_path &&
            last->ffprobe_setting == paths.ffprobe_path && last->search_path == search_path)
            return last->status;
    }
    FfmpegStatus status = ffmpeg_status(paths);
    std::lock_guard lock(mutex);
    last = Found{paths.ffmpeg_path, paths.ffprobe_path, search_path, now, status};
    return status;
}

std::optional<std::string> probe_codec_info(const std::string& path, const FfmpegPaths& paths) {
    FfmpegStatus status = ffmpeg_status(paths);
    if (!status.available) return std::nullopt;
    try {
        // "-select_streams a:0" limits the output to the first audio stream.
        ProcessOutput run = run_process({*status.ffprobe_path, "-v", "error", "-print_format", "json", "-show_streams",
                                         "-select_streams", "a:0", input_argument(path)},
                                        TIMEOUT);
        if (run.timed_out) return std::nullopt;
        // Empty output is parsed as "{}" and so yields nothing through the missing "streams";
        // invalid JSON throws and is caught below.
        nlohmann::json data = nlohmann::json::parse(run.stdout_text.empty() ? std::string("{}") : run.stdout_text);
        if (!data.is_object()) return std::nullopt;
        auto streams = data.find("streams");
        if (streams == data.end() || !streams->is_array() || streams->empty()) return std::nullopt;
        const nlohmann::json& stream = streams->front();
        if (!stream.is_object()) return std::nullopt;
        std::string codec = "unknown";
        if (auto name = stream.find("codec_name"); name != stream.end()) {
            // A non-string codec_name is kept as its JSON text, for example 42 becomes "42".
            codec = name->is_string() ? name->get<std::string>() : name->dump();
        }
        auto rate = stream.find("bit_rate");
        // A missing or empty bit_rate gives the codec alone, such as "flac"; an unreadable one
        // gives nothing at all; 320000 gives "mp3 @ 320kbps".
        if (rate == stream.end() || is_empty_rate(*rate)) return codec;
        std::optional<long long> kbps = kilobits(*rate);
        if (!kbps) return std::nullopt;
        return codec + " @ " + std::to_string(*kbps) + "kbps";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

LoudnessAnalysis analyze_loudness(const std::string& path, const FfmpegPaths& paths) {
    try {
        FfmpegStatus status = ffmpeg_status(paths);
        if (!status.available) return warning_only("FFmpeg not detected; advanced loudness analysis unavailable.");
        // "-f null -" discards the decoded audio; only the filter's summary on standard error is
        // used.
        ProcessOutput run = run_process({*status.ffmpeg_path, "-nostdin", "-hide_banner", "-i", input_argument(path),
                                         "-af", "loudnorm=print_format=json", "-f", "null", "-"},
                                        TIMEOUT);
        if (run.timed_out) {
            throw AnalysisError("FFmpeg timed out after " + std::to_string(FFMPEG_TIMEOUT_SECONDS) + " seconds");
        }
        const std::string& err = run.stderr_text;
        // Takes the last '{' and the last '}' in standard error. If the '}' comes first, the text
        // is empty, the parse throws, and the failure becomes a warning.
        std::size_t open = err.rfind('{');
        std::size_t close = err.rfind('}');
        if (open == std::string::npos || close == std::string::npos) {
            return warning_only("FFmpeg ran but did not return loudness JSON.");
        }
        std::string text = close >= open ? err.substr(open, close - open + 1) : std::string();
        nlohmann::json data = nlohmann::json::parse(text);
        if (!data.is_object()) throw AnalysisError("loudness output is not a JSON object");

        LoudnessAnalysis result;
        // Runs a second process, ffprobe, after the loudness pass.
        result.codec_info = probe_codec_info(path, paths);
        result.integrated_loudness_lufs = loudness_value(data, "input_i");
        result.loudness_range_lu = loudness_value(data, "input_lra");
        result.true_peak_dbfs = loudness_value(data, "input_tp");
        result.peak_level_dbfs = result.true_peak_dbfs;
        return result;
    } catch (const std::exception& e) {
        // Any exception, including parse errors and AnalysisError, becomes a single warning
        // carrying its message.
        return warning_only(std::string("FFmpeg loudness analysis failed: ") + e.what());
    }
}

}  // namespace corvalane::audio
