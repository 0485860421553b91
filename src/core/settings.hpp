#pragma once
// The process-wide settings record: built-in defaults, "config.toml" in the data directory and
// CORVALANE_* environment variables (environment > file > default), plus the data directory and
// the guards every writer of the system's own files goes through.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvalane::config {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Corvalane";
inline constexpr const char* APP_VERSION = "0.2.1";
inline constexpr int DEFAULT_PORT = 8420;
inline constexpr int DEFAULT_MCP_PORT = 8421;
inline constexpr const char* SECRET_KEY_FILENAME = "secret.key";
inline constexpr const char* CONFIG_FILENAME = "config.toml";
extern const std::vector<std::string> ALLOWED_SCANNER_EXTENSIONS;

// Upper bounds of the numeric settings (each also has a lower bound of 1); a value outside its
// range stops the start with a message naming the setting. Ports run from 1 to 65535.
inline constexpr int64_t MAX_SESSION_MINUTES = 525600;  // one year
inline constexpr int64_t MAX_RATE_LIMIT_PER_MINUTE = 1000;
inline constexpr int64_t MAX_PAIRING_CODE_TTL_MINUTES = 1440;  // one day
inline constexpr int64_t MAX_SCANNER_FILE_SIZE_MB = 1048576;   // 1 TiB

struct Settings {
    std::string app_env = "production";
    fs::path data_dir;
    std::string bind_mode = "desktop";
    int64_t port = DEFAULT_PORT;
    bool open_browser = true;
    bool db_wal_mode = true;
    int64_t session_minutes = 720;
    int64_t login_rate_limit_per_minute = 5;
    int64_t pairing_rate_limit_per_minute = 5;
    int64_t pairing_code_ttl_minutes = 10;
    std::string ffmpeg_path;
    std::string ffprobe_path;
    std::vector<std::string> scanner_roots;
    std::vector<std::string> scanner_allowed_extensions = ALLOWED_SCANNER_EXTENSIONS;
    int64_t scanner_max_file_size_mb = 4096;
    bool mcp_enabled = false;
    std::string mcp_bind = "127.0.0.1";
    int64_t mcp_port = DEFAULT_MCP_PORT;
    std::string log_level = "INFO";

    // Derived paths, computed from data_dir on every use.
    fs::path database_path() const;
    std::string database_url() const;
    fs::path secret_key_path() const;
    fs::path logs_dir() const;
    fs::path backups_dir() const;
    fs::path audio_cache_dir() const;

    // Validates every owned path, then creates the data directory and its sub-folders, each for
    // the owner only (mode 0700).
    void ensure_directories() const;
    // Raises ValueError unless the path is inside the data directory and passes
    // validate_local_write_path.
    void validate_owned_path(const fs::path& path) const;
    // Reads the secret key, creating it exclusively (mode 0600) on first use.
    std::string load_or_create_secret_key() const;
};

// Builds the record from the environment and "config.toml" (throws ValueError with a clear
// message on a malformed file or value).
Settings load_settings();
// The process-wide record, built on first call; thread-safe.
std::shared_ptr<const Settings> get_settings();
// Forgets the record so the next get_settings() builds a new one.
void reset_settings_cache();
fs::path default_data_dir();
// Creates the folder for the owner only (mode 0700), with any missing parents (which get the usual
// mode); a folder that exists already is accepted as it is. Throws OSError.
void create_private_directory(const fs::path& dir);
// Creates an empty file readable and writable by the owner only (mode 0600) unless something
// exists at the path already; a link there is never followed. SQLite gives the journal and the
// write-ahead log of a database file the file's own mode, so a database created this way keeps
// all of them private. Throws OSError.
void create_private_file(const fs::path& path);
// Raises ValueError when the path or an ancestor is a link, or it is a file with a second hard
// link.
void validate_local_write_path(const fs::path& path);

}  // namespace corvalane::config
