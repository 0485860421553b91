#pragma once
// The application log: one JSON object per line to standard error and a rotating file, with
// secrets redacted from every message before it is written.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvalane::logging {

inline constexpr const char* REDACTED_PLACEHOLDER = "[REDACTED]";

enum class Level { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Replaces the handlers of the "corvalane" logger tree: a console handler on standard error and,
// when logs_dir is given, a rotating file handler for logs_dir/"corvalane.log". Safe to call
// again. Throws ValueError for an unknown level name or a refused log path.
void configure_logging(const std::optional<std::filesystem::path>& logs_dir, std::string_view level = "INFO");

std::string redact_secrets(std::string_view message);

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    bool enabled(Level level) const;
    void log(Level level, std::string_view message, const std::optional<std::string>& exc_info = std::nullopt,
             const nlohmann::ordered_json& extra_fields = nlohmann::ordered_json()) const;
    void debug(std::string_view m) const { log(Level::DEBUG, m); }
    void info(std::string_view m) const { log(Level::INFO, m); }
    void warning(std::string_view m) const { log(Level::WARNING, m); }
    void error(std::string_view m, const std::optional<std::string>& exc_info = std::nullopt) const {
        log(Level::ERROR, m, exc_info);
    }
    void critical(std::string_view m) const { log(Level::CRITICAL, m); }

private:
    std::string name_;
};

// The logger "corvalane." followed by name.
Logger get_logger(std::string_view name);

// Size at which "corvalane.log" rotates, and how many older generations are kept.
inline constexpr size_t ROTATION_MAX_BYTES = 5000000;
inline constexpr int ROTATION_BACKUP_COUNT = 5;

// "DEBUG", "INFO", "WARNING", "ERROR" or "CRITICAL".
std::string_view level_name(Level level);
// One of the five level names in any letter case; nothing else.
std::optional<Level> parse_level(std::string_view name);

// One log record as it travels from a logger to the handlers.
struct LogRecord {
    std::chrono::system_clock::time_point created;
    Level level = Level::INFO;
    std::string logger;
    std::string message;
    std::optional<std::string> exc_info;
    nlohmann::ordered_json extra_fields;
};

// Replaces secrets in the record's message (and error trace) by the placeholder; never drops a
// record and leaves it unchanged if redaction fails.
class RedactionFilter {
public:
    bool filter(LogRecord& record) const noexcept;
};

// Writes the record as one JSON object (without the line end).
class JsonFormatter {
public:
    std::string format(const LogRecord& record) const;
};

// Test hook: the rotation threshold of file handlers (ROTATION_MAX_BYTES unless changed).
void set_rotation_threshold_for_testing(size_t bytes);

}  // namespace corvalane::logging
