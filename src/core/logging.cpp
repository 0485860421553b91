/*
 * Routes records from named loggers to stderr and, when a directory is given, a rotating file,
 * each record as one JSON line with secret values masked. configure_logging builds a TreeState
 * holding level and handlers and publishes it whole under a mutex; Logger::log holds a shared_ptr
 * to the state it read, so reconfiguring never changes the handlers of a record already being
 * written. Each record passes RedactionFilter, then JsonFormatter, then every handler's emit.
 * Redaction scans once per pattern for a key, ':' or '=', and a value, replacing only the value.
 */
#include "core/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "core/settings.hpp"
#include "core/time.hpp"

namespace corvalane::logging {

namespace fs = std::filesystem;

namespace {

constexpr const char* ROOT_LOGGER = "corvalane";
constexpr const char* LOG_FILENAME = "corvalane.log";
// The current file name plus the backup suffixes; configure_logging checks each resulting path
// before writing.
constexpr const char* ROTATION_SUFFIXES[] = {"", ".1", ".2", ".3", ".4", ".5"};

// Atomic because set_rotation_threshold_for_testing can store it while an emit on another thread
// loads it.
std::atomic<size_t> g_rotation_threshold{ROTATION_MAX_BYTES};

// ---------------------------------------------------------------------------------------------
// Redaction

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches the lower-case ASCII word at pos, ignoring letter case; returns its end.
bool match_word(std::string_view s, size_t pos, std::string_view word) {
    // Only the text side is folded, so `word` must be lower-case; "Password" and "PASSWORD" both
    // match "password".
    if (pos + word.size() > s.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(s[pos + i]) != word[i]) return false;
    return true;
}

// Byte length of the white-space character at pos (ASCII and the Unicode spaces), else 0.
size_t space_len(std::string_view s, size_t pos) {
    auto b = [&](size_t k) { return pos + k < s.size() ? static_cast<unsigned char>(s[pos + k]) : 0u; };
    unsigned c = b(0);
    // The space, the controls 0x09-0x0D and the separators 0x1C-0x1F.
    if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
    if (c < 0x80) return 0;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80)
        return 3;                                             // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

size_t skip_spaces(std::string_view s, size_t pos) {
    while (size_t n = space_len(s, pos)) pos += n;
    return pos;
}

// End of the run of characters that are neither '"', ',' nor white space starting at pos.
size_t value_run_end(std::string_view s, size_t pos) {
    while (pos < s.size() && s[pos] != '"' && s[pos] != ',' && space_len(s, pos) == 0) ++pos;
    return pos;
}

struct Pattern {
    std::string_view first;   // key word, or its first half
    std::string_view second;  // second half after an optional '_' or '-', empty for a single word
    bool bearer;              // value part must start with the word "bearer" and white space
};

constexpr Pattern PATTERNS[] = {
    {"password", "", false},    {"authorization", "", true}, {"session", "token", false},
    {"pairing", "code", false}, {"secret", "key", false},    {"csrf", "token", false},
};

// Returns the end of the key word at pos, or npos.
size_t match_key(std::string_view s, size_t pos, const Pattern& p) {
    if (!match_word(s, pos, p.first)) return std::string_view::npos;
    pos += p.first.size();
    if (p.second.empty()) return pos;
    // The halves may be joined directly or by one '_' or '-': "secretkey", "secret_key" and
    // "Secret-Key" all match.
    if (match_word(s, pos, p.second)) return pos + p.second.size();
    if (pos < s.size() && (s[pos] == '_' || s[pos] == '-') && match_word(s, pos + 1, p.second))
        return pos + 1 + p.second.size();
    return std::string_view::npos;
}

// Tries the whole pattern at pos: on success sets the end of the kept part and of the value.
bool match_at(std::string_view s, size_t pos, const Pattern& p, size_t& kept_end, size_t& value_end) {
    size_t i = match_key(s, pos, p);
    if (i == std::string_view::npos) return false;
    // Skipping a quote after the key lets the JSON form "password": "x" match as well as
    // password=x.
    if (i < s.size() && s[i] == '"') ++i;
    i = skip_spaces(s, i);
    if (i >= s.size() || (s[i] != ':' && s[i] != '=')) return false;
    i = skip_spaces(s, i + 1);
    if (i < s.size() && s[i] == '"') ++i;
    // The key, separator and any opening quote are kept; the placeholder replaces what follows.
    kept_end = i;
    if (p.bearer) {
        // kept_end is set before the bearer word, so the scheme goes with the token:
        // "Authorization: Bearer abc" becomes "Authorization: " followed by the placeholder.
        if (!match_word(s, i, "bearer")) return false;
        i += 6;
        size_t after = skip_spaces(s, i);
        if (after == i) return false;
        i = after;
    }
    size_t end = value_run_end(s, i);
    // An empty value, as in password="", is left as it is.
    if (end == i) return false;
    value_end = end;
    return true;
}

std::string apply_pattern(std::string_view s, const Pattern& p) {
    std::string out;
    size_t last = 0;
    size_t pos = 0;
    // Testing the first letter before match_at keeps the scan cheap where the key is absent.
    const char f = p.first[0];
    while (pos < s.size()) {
        size_t kept_end = 0, value_end = 0;
        if (lower(s[pos]) == f && match_at(s, pos, p, kept_end, value_end)) {
            out.append(s.substr(last, kept_end - last));
            out += REDACTED_PLACEHOLDER;
            // Scanning resumes after the value, so the placeholder is not rescanned by this
            // pattern.
            last = pos = value_end;
        } else {
            ++pos;
        }
    }
    // last stays 0 only when nothing matched, since a match ends past its key.
    if (last == 0) return std::string(s);
    out.append(s.substr(last));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Handlers

void report_write_failure(const std::string& what) {
    std::string text = "Logging error: a record was lost: " + what + "\n";
    // Written straight to stderr, not logged, so a failing file handler does not recurse into
    // logging.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

class Handler {
public:
    virtual ~Handler() = default;
    // Writes one whole line; never throws.
    virtual void emit(const std::string& line) noexcept = 0;
};

class ConsoleHandler : public Handler {
public:
    void emit(const std::string& line) noexcept override {
        // The lock keeps lines from threads of this process from interleaving.
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

private:
    std::mutex mutex_;
};

class RotatingFileHandler : public Handler {
public:
    explicit RotatingFileHandler(fs::path path) : path_(std::move(path)) { open(); }
    ~RotatingFileHandler() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void emit(const std::string& line) noexcept override {
        std::lock_guard lock(mutex_);
        try {
            // A failed open or rotate leaves fd_ at -1, and the next record tries to open again.
            if (fd_ < 0) open();
            struct stat st {};
            if (::fstat(fd_, &st) != 0) throw OSError(os_text("cannot read the size of", path_));
            const auto size = static_cast<size_t>(st.st_size);
            // A non-empty file rotates when this line would bring it to the threshold; an empty
            // file never rotates, so one line longer than the threshold is still written.
            if (size > 0 && size + line.size() >= g_rotation_threshold.load()) rotate();
            write_all(line);
        } catch (const std::exception& e) {
            report_write_failure(e.what());
        } catch (...) {
            report_write_failure("unknown error");
        }
    }

private:
    static std::string os_text(const char* action, const fs::path& p) {
        return std::string(action) + " " + p.string() + ": " + std::strerror(errno);
    }

    fs::path generation(int n) const { return fs::path(path_.string() + "." + std::to_string(n)); }

    void open() {
        // The log can hold paths and names of the user's work: readable by its owner only.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ < 0) throw OSError("Cannot open the log file " + path_.string() + ": " + std::strerror(errno) + ".");
    }

    static void remove_if_present(const fs::path& p) {
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) throw OSError(os_text("cannot remove", p));
    }

    static void rename_if_present(const fs::path& from, const fs::path& to) {
        struct stat st {};
        // A missing generation is skipped, so a partial set of backups shifts without error.
        if (::lstat(from.c_str(), &st) != 0) return;
        remove_if_present(to);
        if (::rename(from.c_str(), to.c_str()) != 0) throw OSError(os_text("cannot rename", from));
    }

    // Shifts the generations (.5 dropped, .4 -> .5, ..., current -> .1) and opens a new file.
    // On failure the file is reopened on the next record.
    void rotate() {
        ::close(fd_);
        fd_ = -1;
        // Going from the highest generation down keeps each rename from overwriting one not yet
        // moved.
        for (int i = ROTATION_BACKUP_COUNT - 1; i >= 1; --i) rename_if_present(generation(i), generation(i + 1));
        rename_if_present(path_, generation(1));
        // If open throws, fd_ stays -1 and the exception reaches emit, which reports the lost
        // record.
        open();
    }

    void write_all(const std::string& line) {
        size_t done = 0;
        while (done < line.size()) {
            // write may take fewer bytes than asked; the loop continues from the unwritten part,
            // and EINTR retries.
            ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw OSError(os_text("cannot write to", path_));
            }
            done += static_cast<size_t>(n);
        }
    }

    fs::path path_;
    int fd_ = -1;
    std::mutex mutex_;
};

// The configuration of the "corvalane" tree, replaced as a whole by configure_logging.
struct TreeState {
    Level level = Level::INFO;
    std::vector<std::shared_ptr<Handler>> handlers;
};

std::mutex g_state_mutex;
std::shared_ptr<const TreeState> g_state;

// The copied shared_ptr keeps this state alive for the caller after a publish replaces it.
std::shared_ptr<const TreeState> current_state() {
    std::lock_guard lock(g_state_mutex);
    return g_state;
}

void publish(std::shared_ptr<const TreeState> state) {
    std::lock_guard lock(g_state_mutex);
    g_state = std::move(state);
}

bool in_tree(const std::string& name) {
    // "corvalanex" is outside the tree; only "corvalane" and names under "corvalane." are in it.
    return name == ROOT_LOGGER || (name.size() > std::strlen(ROOT_LOGGER) && name.starts_with(ROOT_LOGGER) &&
                                   name[std::strlen(ROOT_LOGGER)] == '.');
}

}  // namespace

std::string redact_secrets(std::string_view message) {
    std::string text(message);
    for (const auto& p : PATTERNS) text = apply_pattern(text, p);
    return text;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::DEBUG:
            return "DEBUG";
        case Level::INFO:
            return "INFO";
        case Level::WARNING:
            return "WARNING";
        case Level::ERROR:
            return "ERROR";
        case Level::CRITICAL:
            return "CRITICAL";
    }
    return "INFO";
}

std::optional<Level> parse_level(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (Level l : {Level::DEBUG, Level::INFO, Level::WARNING, Level::ERROR, Level::CRITICAL})
        if (upper == level_name(l)) return l;
    return std::nullopt;
}

bool RedactionFilter::filter(LogRecord& record) const noexcept {
    try {
        // Both texts are redacted before either is assigned, so an exception leaves the record
        // wholly unchanged rather than half redacted.
        std::string message = redact_secrets(record.message);
        std::optional<std::string> trace;
        if (record.exc_info) trace = redact_secrets(*record.exc_info);
        record.message = std::move(message);
        record.exc_info = std::move(trace);
    } catch (...) {
        // The record passes unchanged.
    }
    return true;
}

std::string JsonFormatter::format(const LogRecord& record) const {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    obj["time"] = format_local_iso_offset(record.created);
    obj["level"] = std::string(level_name(record.level));
    obj["logger"] = record.logger;
    obj["message"] = record.message;
    if (record.exc_info) obj["exc_info"] = *record.exc_info;
    if (record.extra_fields.is_object()) {
        // Extra fields come after the fixed ones and replace the value of any fixed field with the
        // same key, such as "message".
        for (auto it = record.extra_fields.begin(); it != record.extra_fields.end(); ++it) obj[it.key()] = it.value();
    }
    return json_out::dumps(obj);
}

void set_rotation_threshold_for_testing(size_t bytes) { g_rotation_threshold.store(bytes); }

void configure_logging(const std::optional<fs::path>& logs_dir, std::string_view level) {
    const auto parsed = parse_level(level);
    if (!parsed) throw ValueError("Unknown log level: '" + std::string(level) + "'.");

    // A console-only state is published first, so if checking or opening the log directory throws
    // below, records still reach stderr.
    auto console = std::make_shared<ConsoleHandler>();
    {
        auto state = std::make_shared<TreeState>();
        state->level = *parsed;
        state->handlers.push_back(console);
        publish(std::move(state));
    }
    if (!logs_dir) return;

    // Every path rotation can write is checked before the directory is created or the file opened.
    for (const char* suffix : ROTATION_SUFFIXES)
        config::validate_local_write_path(*logs_dir / (std::string(LOG_FILENAME) + suffix));
    config::create_private_directory(*logs_dir);
    auto file = std::make_shared<RotatingFileHandler>(*logs_dir / LOG_FILENAME);

    auto state = std::make_shared<TreeState>();
    state->level = *parsed;
    state->handlers.push_back(console);
    state->handlers.push_back(std::move(file));
    publish(std::move(state));
}

bool Logger::enabled(Level level) const {
    if (!in_tree(name_)) return false;
    auto state = current_state();
    // With no published state, as before any configure_logging call, every level is disabled.
    return state && !state->handlers.empty() && static_cast<int>(level) >= static_cast<int>(state->level);
}

void Logger::log(Level level, std::string_view message, const std::optional<std::string>& exc_info,
                 const nlohmann::ordered_json& extra_fields) const {
    try {
        if (!in_tree(name_)) return;
        auto state = current_state();
        if (!state || state->handlers.empty() || static_cast<int>(level) < static_cast<int>(state->level)) return;
        LogRecord record{std::chrono::system_clock::now(), level, name_, std::string(message), exc_info, extra_fields};
        // Only the message and trace are redacted; extra_fields reach the formatter as they are.
        RedactionFilter{}.filter(record);
        std::string line = JsonFormatter{}.format(record);
        line += '\n';
        // The same line goes to each handler; emit is noexcept, so one handler's failure does not
        // stop the others.
        for (const auto& handler : state->handlers) handler->emit(line);
    } catch (...) {
        // Logging never takes the application down.
    }
}

// Names always get the root prefix: get_logger("web") gives "corvalane.web".
Logger get_logger(std::string_view name) { return Logger(std::string(ROOT_LOGGER) + "." + std::string(name)); }

}  // namespace corvalane::logging
