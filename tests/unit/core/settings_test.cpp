/*
 * Tests how load_settings builds a Settings record from defaults, then the config file in the data
 * directory, then CORVALANE_* environment variables, each overriding the one before. It also
 * checks how values are converted and range-checked, and that errors name where a value came from.
 * get_settings caches one shared record until reset_settings_cache, and ensure_directories refuses
 * linked or hard-linked storage. The SettingsTest fixture gives each test a clean environment and
 * data directory and restores the environment afterwards.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/errors.hpp"
#include "support/files.hpp"

// The process environment array, walked directly so that every CORVALANE_ variable is found
// without knowing its name.
extern char** environ;

namespace corvalane::config {
namespace {

using testsupport::write_file;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// Every test runs with its own empty data directory and no other CORVALANE_* variable; the
// environment is restored afterwards.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saves every inherited CORVALANE_ variable so it can be removed for the test and put back
        // in TearDown.
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            if (entry.rfind("CORVALANE_", 0) != 0) continue;
            size_t eq = entry.find('=');
            // Splits at the first '=', so a value that itself contains '=' is kept whole.
            saved_.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
        for (const auto& [name, value] : saved_) ::unsetenv(name.c_str());
        // XDG_DATA_HOME and HOME feed the default data directory rule; whether each was set is
        // recorded so TearDown can restore either state.
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            if (const char* v = std::getenv(name))
                saved_other_[name] = v;
            else
                saved_other_[name] = std::nullopt;
        }
        // tmp_ already holds dir_'s path here, because member initialisers ran when the fixture
        // was constructed.
        data_ = tmp_ / "data";
        fs::create_directories(data_);
        set("CORVALANE_DATA_DIR", data_.string());
        // Drops any record cached by an earlier test so get_settings sees this environment.
        reset_settings_cache();
    }

    void TearDown() override {
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            // Names are collected first and unset after the walk, since unsetenv changes the array
            // being walked.
            if (entry.rfind("CORVALANE_", 0) == 0) to_unset_.push_back(entry.substr(0, entry.find('=')));
        }
        for (const auto& name : to_unset_) ::unsetenv(name.c_str());
        // Unsetting comes before restoring; the saved names share the CORVALANE_ prefix and would
        // otherwise be removed again.
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        for (const auto& [name, value] : saved_other_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // Clears the cache again so a record built from this test's variables is not handed to the
        // next test.
        reset_settings_cache();
    }

    static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
    // Writes CONFIG_FILENAME inside the data directory, which is where load_settings reads it.
    void write_config(const std::string& text) { write_file(data_ / CONFIG_FILENAME, text); }

    testsupport::TempDir dir_;
    fs::path tmp_ = dir_.path;
    fs::path data_;

private:
    std::map<std::string, std::string> saved_;
    std::map<std::string, std::optional<std::string>> saved_other_;
    std::vector<std::string> to_unset_;
};

TEST_F(SettingsTest, DefaultsWithoutFileOrVariables) {
    Settings s = load_settings();
    EXPECT_EQ(s.app_env, "production");
    // data_dir comes from CORVALANE_DATA_DIR, which SetUp set.
    EXPECT_EQ(s.data_dir, data_);
    EXPECT_EQ(s.bind_mode, "desktop");
    EXPECT_EQ(s.port, 8420);
    EXPECT_TRUE(s.open_browser);
    EXPECT_TRUE(s.db_wal_mode);
    EXPECT_EQ(s.session_minutes, 720);
    EXPECT_EQ(s.login_rate_limit_per_minute, 5);
    EXPECT_EQ(s.pairing_rate_limit_per_minute, 5);
    EXPECT_EQ(s.pairing_code_ttl_minutes, 10);
    EXPECT_EQ(s.ffmpeg_path, "");
    EXPECT_EQ(s.ffprobe_path, "");
    EXPECT_TRUE(s.scanner_roots.empty());
    EXPECT_EQ(s.scanner_allowed_extensions, ALLOWED_SCANNER_EXTENSIONS);
    // Fixing the count makes any change to the extension list fail here.
    EXPECT_EQ(ALLOWED_SCANNER_EXTENSIONS.size(), 18u);
    EXPECT_EQ(s.scanner_max_file_size_mb, 4096);
    EXPECT_FALSE(s.mcp_enabled);
    EXPECT_EQ(s.mcp_bind, "127.0.0.1");
    EXPECT_EQ(s.mcp_port, 8421);
    EXPECT_EQ(s.log_level, "INFO");

    // The default list is a copy of the constant.
    s.scanner_allowed_extensions.push_back(".exe");
    // Pushing onto the loaded record changed neither the constant nor a fresh Settings, so each
    // record owns its own list.
    EXPECT_EQ(ALLOWED_SCANNER_EXTENSIONS.size(), 18u);
    EXPECT_EQ(Settings{}.scanner_allowed_extensions.size(), 18u);
}

TEST_F(SettingsTest, ShippedExampleConfigurationGivesTheDefaults) {
    // CORVALANE_SOURCE_DIR is a build-time path to the source tree; the shipped example file must
    // reproduce each default field by field.
    write_config(read_file(fs::path(CORVALANE_SOURCE_DIR) / "config.example.toml"));
    Settings s = load_settings();
    Settings d;
    EXPECT_EQ(s.bind_mode, d.bind_mode);
    EXPECT_EQ(s.port, d.port);
    EXPECT_EQ(s.open_browser, d.open_browser);
    EXPECT_EQ(s.db_wal_mode, d.db_wal_mode);
    EXPECT_EQ(s.session_minutes, d.session_minutes);
    EXPECT_EQ(s.login_rate_limit_per_minute, d.login_rate_limit_per_minute);
    EXPECT_EQ(s.pairing_rate_limit_per_minute, d.pairing_rate_limit_per_minute);
    EXPECT_EQ(s.pairing_code_ttl_minutes, d.pairing_code_ttl_minutes);
    EXPECT_EQ(s.ffmpeg_path, d.ffmpeg_path);
    EXPECT_EQ(s.ffprobe_path, d.ffprobe_path);
    EXPECT_EQ(s.scanner_roots, d.scanner_roots);
    EXPECT_EQ(s.scanner_allowed_extensions, d.scanner_allowed_extensions);
    EXPECT_EQ(s.scanner_max_file_size_mb, d.scanner_max_file_size_mb);
    EXPECT_EQ(s.mcp_enabled, d.mcp_enabled);
    EXPECT_EQ(s.mcp_bind, d.mcp_bind);
    EXPECT_EQ(s.mcp_port, d.mcp_port);
    EXPECT_EQ(s.log_level, d.log_level);
}

TEST_F(SettingsTest, DataDirectoryFollowsThePlatformRuleWhenVariableEmpty) {
    set("CORVALANE_DATA_DIR", "");
    set("XDG_DATA_HOME", (tmp_ / "xdg").string());
    // An empty CORVALANE_DATA_DIR counts as unset, so the platform rule applies:
    // $XDG_DATA_HOME/corvalane.
    EXPECT_EQ(load_settings().data_dir, tmp_ / "xdg" / "corvalane");

    ::unsetenv("XDG_DATA_HOME");
    set("HOME", (tmp_ / "home").string());
    // Without XDG_DATA_HOME the rule falls back to $HOME/.local/share/corvalane.
    EXPECT_EQ(default_data_dir(), tmp_ / "home" / ".local" / "share" / "corvalane");
    set("XDG_DATA_HOME", "");
    // An empty XDG_DATA_HOME is treated as unset as well.
    EXPECT_EQ(default_data_dir(), tmp_ / "home" / ".local" / "share" / "corvalane");
}

TEST_F(SettingsTest, EnvironmentOverridesFileOverridesDefault) {
    write_config("[server]\nport = 9000\n");
    // The file's 9000 beats the default 8420, and then the variable beats the file; load_settings
    // reads both afresh on each call, with no cache.
    EXPECT_EQ(load_settings().port, 9000);
    set("CORVALANE_PORT", "9100");
    EXPECT_EQ(load_settings().port, 9100);
}

TEST_F(SettingsTest, EveryFileKeyMapsOntoItsFieldAndOthersAreIgnored) {
    // Each section key maps onto one field, for example database wal_mode onto db_wal_mode.
    // Unknown keys such as colour, the whole [ui] table with its wrongly typed port, and the
    // unknown CORVALANE_NOT_A_FIELD variable are all ignored without error.
    write_config(R"(
[server]
bind_mode = "lan"
port = 9001
open_browser = false
colour = "blue"
[database]
wal_mode = false
[security]
session_minutes = 60
login_rate_limit_per_minute = 7
pairing_rate_limit_per_minute = 8
pairing_code_ttl_minutes = 3
[audio]
ffmpeg_path = "/opt/ffmpeg"
ffprobe_path = "/opt/ffprobe"
[scanner]
roots = ["/music", "/stems"]
allowed_extensions = [".wav"]
max_file_size_mb = 12
[mcp]
enabled = true
bind = "127.0.0.2"
port = 9002
[logging]
level = "debug"
[ui]
theme = "dark"
port = "not a number"
)");
    set("CORVALANE_NOT_A_FIELD", "whatever");
    Settings s = load_settings();
    EXPECT_EQ(s.bind_mode, "lan");
    EXPECT_EQ(s.port, 9001);
    EXPECT_FALSE(s.open_browser);
    EXPECT_FALSE(s.db_wal_mode);
    EXPECT_EQ(s.session_minutes, 60);
    EXPECT_EQ(s.login_rate_limit_per_minute, 7);
    EXPECT_EQ(s.pairing_rate_limit_per_minute, 8);
    EXPECT_EQ(s.pairing_code_ttl_minutes, 3);
    EXPECT_EQ(s.ffmpeg_path, "/opt/ffmpeg");
    EXPECT_EQ(s.ffprobe_path, "/opt/ffprobe");
    EXPECT_EQ(s.scanner_roots, (std::vector<std::string>{"/music", "/stems"}));
    EXPECT_EQ(s.scanner_allowed_extensions, (std::vector<std::string>{".wav"}));
    EXPECT_EQ(s.scanner_max_file_size_mb, 12);
    EXPECT_TRUE(s.mcp_enabled);
    EXPECT_EQ(s.mcp_bind, "127.0.0.2");
    EXPECT_EQ(s.mcp_port, 9002);
    // The level is kept as written, not upper-cased.
    EXPECT_EQ(s.log_level, "debug");
    // Nothing sets app_env, so it keeps its default.
    EXPECT_EQ(s.app_env, "production");
}

TEST_F(SettingsTest, EnvironmentValuesAreConverted) {
    struct Case {
        const char* var;
        const char* value;
        std::function<bool(const Settings&)> check;
    };
    // Booleans accept true/false, 1/0, yes/no and on/off in any case. Lists are JSON arrays of
    // strings, and an empty array empties the list. String fields such as bind_mode are kept
    // exactly as given.
    const Case cases[] = {
        {"CORVALANE_OPEN_BROWSER", "FALSE", [](const Settings& s) { return !s.open_browser; }},
        {"CORVALANE_OPEN_BROWSER", "0", [](const Settings& s) { return !s.open_browser; }},
        {"CORVALANE_OPEN_BROWSER", "No", [](const Settings& s) { return !s.open_browser; }},
        {"CORVALANE_OPEN_BROWSER", "off", [](const Settings& s) { return !s.open_browser; }},
        {"CORVALANE_MCP_ENABLED", "True", [](const Settings& s) { return s.mcp_enabled; }},
        {"CORVALANE_MCP_ENABLED", "1", [](const Settings& s) { return s.mcp_enabled; }},
        {"CORVALANE_MCP_ENABLED", "YES", [](const Settings& s) { return s.mcp_enabled; }},
        {"CORVALANE_MCP_ENABLED", "On", [](const Settings& s) { return s.mcp_enabled; }},
        {"CORVALANE_SESSION_MINUTES", "30", [](const Settings& s) { return s.session_minutes == 30; }},
        {"CORVALANE_SCANNER_ROOTS", R"(["/a", "/b c"])",
         [](const Settings& s) {
             return s.scanner_roots == std::vector<std::string>{"/a", "/b c"};
         }},
        {"CORVALANE_SCANNER_ALLOWED_EXTENSIONS", "[]",
         [](const Settings& s) { return s.scanner_allowed_extensions.empty(); }},
        {"CORVALANE_BIND_MODE", "LAN", [](const Settings& s) { return s.bind_mode == "LAN"; }},
        {"CORVALANE_APP_ENV", "staging", [](const Settings& s) { return s.app_env == "staging"; }},
        {"CORVALANE_LOG_LEVEL", "warning", [](const Settings& s) { return s.log_level == "warning"; }},
    };
    for (const auto& c : cases) {
        set(c.var, c.value);
        // Each case unsets its variable afterwards, so the cases do not affect one another.
        EXPECT_TRUE(c.check(load_settings())) << c.var << "=" << c.value;
        ::unsetenv(c.var);
    }
}

TEST_F(SettingsTest, BadValuesFailNamingTheirSource) {
    struct Case {
        const char* var;  // null: only the config file
        const char* value;
        const char* config;
        const char* message_part;
    };
    // Variable errors name the variable. An empty port is an error, and a number too large for 64
    // bits is refused. File errors name config.toml for a syntax error, '[table] key' for a wrong
    // type, and only '[server]' when server is not a table.
    const Case cases[] = {
        {"CORVALANE_PORT", "abc", "", "CORVALANE_PORT"},
        {"CORVALANE_PORT", "", "", "CORVALANE_PORT"},
        {"CORVALANE_PORT", "99999999999999999999", "", "CORVALANE_PORT"},
        {"CORVALANE_OPEN_BROWSER", "maybe", "", "CORVALANE_OPEN_BROWSER"},
        {"CORVALANE_SCANNER_ROOTS", "/music", "", "CORVALANE_SCANNER_ROOTS"},
        {"CORVALANE_SCANNER_ROOTS", "[1, 2]", "", "CORVALANE_SCANNER_ROOTS"},
        {"CORVALANE_SCANNER_ROOTS", R"({"a": "b"})", "", "CORVALANE_SCANNER_ROOTS"},
        {nullptr, nullptr, "[server\nport = 9000\n", "config.toml"},
        {nullptr, nullptr, "[server]\nport = \"9000\"\n", "[server] port"},
        {nullptr, nullptr, "[server]\nopen_browser = \"yes\"\n", "[server] open_browser"},
        {nullptr, nullptr, "[scanner]\nroots = [\"/a\", 1]\n", "[scanner] roots"},
        {nullptr, nullptr, "[logging]\nlevel = 10\n", "[logging] level"},
        {nullptr, nullptr, "server = 5\n", "[server]"},
    };
    for (const auto& c : cases) {
        // Variable cases run with an empty file, so only the variable can cause the error.
        write_config(c.config);
        if (c.var) set(c.var, c.value);
        try {
            load_settings();
            ADD_FAILURE() << "no error for " << (c.var ? c.var : c.config);
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
        if (c.var) ::unsetenv(c.var);
    }
    // A wrong type in the file does not matter when the environment sets the field.
    write_config("[server]\nport = \"9000\"\n");
    set("CORVALANE_PORT", "9100");
    EXPECT_EQ(load_settings().port, 9100);
}

TEST_F(SettingsTest, RecordIsBuiltOnceUntilReset) {
    std::shared_ptr<const Settings> a, b;
    std::thread t1([&] { a = get_settings(); });
    std::thread t2([&] { b = get_settings(); });
    t1.join();
    t2.join();
    // Two threads racing on the first call receive the same shared_ptr, so the record was built
    // once.
    EXPECT_EQ(a, b);
    set("CORVALANE_PORT", "9100");
    // Environment changes after the first build are ignored until reset_settings_cache, after
    // which the next call rebuilds.
    EXPECT_EQ(get_settings()->port, 8420);
    reset_settings_cache();
    EXPECT_EQ(get_settings()->port, 9100);
}

TEST_F(SettingsTest, DerivedPaths) {
    Settings s;
    s.data_dir = "/srv/corvalane";
    EXPECT_EQ(s.database_path(), fs::path("/srv/corvalane/corvalane.db"));
    EXPECT_EQ(s.database_url(), "sqlite:////srv/corvalane/corvalane.db");
    EXPECT_EQ(s.secret_key_path(), fs::path("/srv/corvalane/secret.key"));
    EXPECT_EQ(s.logs_dir(), fs::path("/srv/corvalane/logs"));
    EXPECT_EQ(s.backups_dir(), fs::path("/srv/corvalane/backups"));
    EXPECT_EQ(s.audio_cache_dir(), fs::path("/srv/corvalane/audio_cache"));
}

TEST_F(SettingsTest, EnsureDirectoriesCreatesTheFolders) {
    Settings s;
    s.data_dir = tmp_ / "fresh" / "deep";
    s.ensure_directories();
    // A second call over existing folders succeeds as well.
    s.ensure_directories();
    for (const auto& d : {s.data_dir, s.logs_dir(), s.backups_dir(), s.audio_cache_dir()})
        EXPECT_TRUE(fs::is_directory(d)) << d;
}

TEST_F(SettingsTest, OwnedPathMustBeInsideTheDataDirectory) {
    Settings s;
    s.data_dir = data_;
    EXPECT_NO_THROW(s.validate_owned_path(data_));
    // The path is normalised lexically first, so x/.. cancels out; the data directory itself
    // counts as inside.
    EXPECT_NO_THROW(s.validate_owned_path(data_ / "x" / ".." / "corvalane.db"));
    // data2 beside data shares its leading text but is outside, so the check compares path
    // components, not string prefixes.
    for (const fs::path& p : {tmp_ / "elsewhere.db", data_ / ".." / "data2" / "x", tmp_ / "data2"}) {
        try {
            s.validate_owned_path(p);
            ADD_FAILURE() << p;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "Refusing to write outside the app data directory.");
        }
    }
}

TEST_F(SettingsTest, LinkedAncestorIsRefusedWithTheDeepestLinkedEntry) {
    fs::create_directories(tmp_ / "real" / "inner");
    fs::create_directory_symlink(tmp_ / "real", tmp_ / "outer_link");
    fs::create_directory_symlink(tmp_ / "real" / "inner", tmp_ / "real" / "inner_link");
    Settings s;
    s.data_dir = tmp_ / "outer_link" / "inner_link" / "data";
    try {
        s.ensure_directories();
        FAIL() << "no error";
    } catch (const ValueError& e) {
        // Both outer_link and outer_link/inner_link are links; the error names the deeper one, and
        // nothing is created in the real folders.
        EXPECT_EQ(std::string(e.what()),
                  "Refusing a linked app storage path: " + (tmp_ / "outer_link" / "inner_link").string());
    }
    EXPECT_FALSE(fs::exists(tmp_ / "real" / "inner" / "data"));
}

TEST_F(SettingsTest, LinkedFileInsideTheDataDirectoryIsRefused) {
    Settings s;
    s.data_dir = data_;
    write_file(tmp_ / "elsewhere.db", "x");
    fs::create_symlink(tmp_ / "elsewhere.db", data_ / "corvalane.db");
    try {
        s.ensure_directories();
        FAIL() << "no error";
    } catch (const ValueError& e) {
        // A symlink at the database path inside the data directory is refused before the logs
        // folder is created.
        EXPECT_EQ(std::string(e.what()), "Refusing a linked app storage path: " + (data_ / "corvalane.db").string());
    }
    EXPECT_FALSE(fs::exists(data_ / "logs"));
}

TEST_F(SettingsTest, HardLinkedLogFileIsRefused) {
    Settings s;
    s.data_dir = data_;
    fs::create_directories(s.logs_dir());
    write_file(s.logs_dir() / "corvalane.log", "line\n");
    fs::create_hard_link(s.logs_dir() / "corvalane.log", tmp_ / "copy.log");
    try {
        s.ensure_directories();
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Refusing a hard-linked app storage file: " + (s.logs_dir() / "corvalane.log").string());
    }
    // The hard-linked log file is refused before the backups folder is made.
    EXPECT_FALSE(fs::exists(s.backups_dir()));
}

TEST_F(SettingsTest, SecretKeyIsCreatedOnceAndReadBack) {
    Settings s;
    s.data_dir = data_;
    std::string key = s.load_or_create_secret_key();
    // 64 characters drawn from letters, digits, '-' and '_'.
    ASSERT_EQ(key.size(), 64u);
    for (char c : key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    EXPECT_EQ(read_file(s.secret_key_path()), key);
    // Owner read and write only, no other permission bits.
    EXPECT_EQ(fs::status(s.secret_key_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The second call reads the stored key back instead of making a new one.
    EXPECT_EQ(s.load_or_create_secret_key(), key);

    Settings other;
    other.data_dir = tmp_ / "other";
    // A different data directory gets a different random key.
    EXPECT_NE(other.load_or_create_secret_key(), key);
}

TEST_F(SettingsTest, HandEditedKeyFileIsTrimmed) {
    Settings s;
    s.data_dir = data_;
    write_file(s.secret_key_path(), "  my-hand-written-key\n");
    // Surrounding whitespace, the trailing newline included, is stripped on every read.
    EXPECT_EQ(s.load_or_create_secret_key(), "my-hand-written-key");
    EXPECT_EQ(s.load_or_create_secret_key(), "my-hand-written-key");
}

TEST_F(SettingsTest, EmptyKeyFileIsRefusedAndKept) {
    Settings s;
    s.data_dir = data_;
    write_file(s.secret_key_path(), " \n");
    try {
        s.load_or_create_secret_key();
        FAIL() << "no error";
    } catch (const ValueError& e) {
        // A key file holding only whitespace is an error, and the file is left as it was instead
        // of being replaced with a new key.
        EXPECT_NE(std::string(e.what()).find("is empty"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(s.secret_key_path()), " \n");
}

}  // namespace
}  // namespace corvalane::config

namespace corvalane::config {
namespace {

// Every numeric setting has a range; a value outside it stops the build with a message that
// names the setting as it was given and the range, from the environment and from the file alike.
TEST_F(SettingsTest, NumericSettingsOutsideTheirRangeFailNamingTheSetting) {
    struct Case {
        const char* var;
        const char* table;
        const char* key;
        int64_t min;
        int64_t max;
    };
    const Case cases[] = {
        {"CORVALANE_PORT", "server", "port", 1, 65535},
        {"CORVALANE_SESSION_MINUTES", "security", "session_minutes", 1, MAX_SESSION_MINUTES},
        {"CORVALANE_LOGIN_RATE_LIMIT_PER_MINUTE", "security", "login_rate_limit_per_minute", 1,
         MAX_RATE_LIMIT_PER_MINUTE},
        {"CORVALANE_PAIRING_RATE_LIMIT_PER_MINUTE", "security", "pairing_rate_limit_per_minute", 1,
         MAX_RATE_LIMIT_PER_MINUTE},
        {"CORVALANE_PAIRING_CODE_TTL_MINUTES", "security", "pairing_code_ttl_minutes", 1, MAX_PAIRING_CODE_TTL_MINUTES},
        {"CORVALANE_SCANNER_MAX_FILE_SIZE_MB", "scanner", "max_file_size_mb", 1, MAX_SCANNER_FILE_SIZE_MB},
        {"CORVALANE_MCP_PORT", "mcp", "port", 1, 65535},
    };
    // Returns the error text of one load, or 'no error' when it succeeds.
    auto error_of = [] {
        try {
            load_settings();
        } catch (const ValueError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    for (const auto& c : cases) {
        const std::string range =
            "expected a whole number from " + std::to_string(c.min) + " to " + std::to_string(c.max) + ".";
        // File errors name the setting as '[table] key in config.toml', for example '[mcp] port in
        // config.toml'.
        const std::string in_file = std::string("[") + c.table + "] " + c.key + " in config.toml";
        // Just below the minimum, a negative value, just above the maximum, and INT64_MAX, each
        // tried first as a variable and then as a file key; for the port these are 0, -60, 65536
        // and 9223372036854775807.
        for (const int64_t bad : {c.min - 1, int64_t{-60}, c.max + 1, int64_t{INT64_MAX}}) {
            SCOPED_TRACE(std::string(c.var) + " = " + std::to_string(bad));
            set(c.var, std::to_string(bad));
            // Example: CORVALANE_PORT=0 gives 'Invalid value for CORVALANE_PORT: 0 is out of
            // range; expected a whole number from 1 to 65535.'
            EXPECT_EQ(error_of(), "Invalid value for " + std::string(c.var) + ": " + std::to_string(bad) +
                                      " is out of range; " + range);
            ::unsetenv(c.var);
            write_config(std::string("[") + c.table + "]\n" + c.key + " = " + std::to_string(bad) + "\n");
            EXPECT_EQ(error_of(),
                      "Invalid value for " + in_file + ": " + std::to_string(bad) + " is out of range; " + range);
            // Emptying the file keeps the bad file value from reaching the next variable check.
            write_config("");
        }
        // Both ends of every range are accepted, so the bounds are inclusive.
        for (const int64_t good : {c.min, c.max}) {
            SCOPED_TRACE(std::string(c.var) + " = " + std::to_string(good));
            set(c.var, std::to_string(good));
            EXPECT_EQ(error_of(), "no error");
            ::unsetenv(c.var);
        }
    }
}

}  // namespace
}  // namespace corvalane::config
