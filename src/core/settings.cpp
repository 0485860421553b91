/*
 * Builds the application settings from CORVALANE_ environment variables and from config.toml in
 * the data folder. Each field is converted and range-checked through the FIELDS table, and an
 * environment value always beats the file value. get_settings caches one immutable Settings behind
 * a mutex until reset_settings_cache clears it. The Settings methods derive every storage path
 * from data_dir and refuse paths that leave that folder or pass through symbolic or hard links.
 * They also create the private folders, and read or generate the secret key file only after
 * ensure_directories has checked every owned path.
 */
#include "core/settings.hpp"

#include "core/text.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <toml++/toml.h>
#include <variant>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"

// POSIX leaves the declaration of environ to the program; corvalane_environment walks it to see
// every variable, not only named ones.
extern char** environ;

namespace corvalane::config {

const std::vector<std::string> ALLOWED_SCANNER_EXTENSIONS = {".flp",  ".zip", ".wav", ".aiff", ".aif", ".mp3",
                                                             ".flac", ".ogg", ".m4a", ".png",  ".jpg", ".jpeg",
                                                             ".webp", ".mp4", ".mov", ".pdf",  ".txt", ".csv"};

namespace {

// Both corvalane_environment and env_var_name build on this prefix, so the field port is read from
// CORVALANE_PORT.
constexpr const char* ENV_PREFIX = "CORVALANE_";
// 48 bytes are a multiple of 3, so their base64url text is exactly 64 characters with no padding.
constexpr size_t SECRET_KEY_BYTES = 48;

// Selects the converter branch and the wording of type errors; each kind maps to one alternative
// of Value.
enum class Kind { Str, Int, Bool, List };

// One row per field that can be set from outside: field name, type, the config.toml table and
// key that set it (empty table for environment-only fields), and for integers the accepted range.
struct FieldSpec {
    const char* field;
    Kind kind;
    // An empty table means no TOML table name ever matches the row, so the field can only be set
    // through its environment variable.
    const char* table;
    const char* key;
    // min and max are read only for Kind::Int rows; the other rows keep 0.
    int64_t min = 0;
    int64_t max = 0;
};

// Field names double as the lower-cased environment suffix and as the names assign matches, so a
// new row also needs a branch in assign, or its converted value is dropped without error.
constexpr FieldSpec FIELDS[] = {
    {"app_env", Kind::Str, "", ""},
    {"bind_mode", Kind::Str, "server", "bind_mode"},
    {"port", Kind::Int, "server", "port", 1, 65535},
    {"open_browser", Kind::Bool, "server", "open_browser"},
    {"db_wal_mode", Kind::Bool, "database", "wal_mode"},
    {"session_minutes", Kind::Int, "security", "session_minutes", 1, MAX_SESSION_MINUTES},
    {"login_rate_limit_per_minute", Kind::Int, "security", "login_rate_limit_per_minute", 1, MAX_RATE_LIMIT_PER_MINUTE},
    {"pairing_rate_limit_per_minute", Kind::Int, "security", "pairing_rate_limit_per_minute", 1,
     MAX_RATE_LIMIT_PER_MINUTE},
    {"pairing_code_ttl_minutes", Kind::Int, "security", "pairing_code_ttl_minutes", 1, MAX_PAIRING_CODE_TTL_MINUTES},
    {"ffmpeg_path", Kind::Str, "audio", "ffmpeg_path"},
    {"ffprobe_path", Kind::Str, "audio", "ffprobe_path"},
    {"scanner_roots", Kind::List, "scanner", "roots"},
    {"scanner_allowed_extensions", Kind::List, "scanner", "allowed_extensions"},
    {"scanner_max_file_size_mb", Kind::Int, "scanner", "max_file_size_mb", 1, MAX_SCANNER_FILE_SIZE_MB},
    {"mcp_enabled", Kind::Bool, "mcp", "enabled"},
    {"mcp_bind", Kind::Str, "mcp", "bind"},
    {"mcp_port", Kind::Int, "mcp", "port", 1, 65535},
    {"log_level", Kind::Str, "logging", "level"},
};

// Only these tables are read; other tables, and keys not listed in FIELDS, are ignored without
// error.
constexpr const char* TOML_TABLES[] = {"server", "database", "security", "audio", "scanner", "mcp", "logging"};

using Value = std::variant<std::string, int64_t, bool, std::vector<std::string>>;

// The final return is reached only for a value outside the four enumerators.
const char* kind_text(Kind kind) {
    switch (kind) {
        case Kind::Str:
            return "a string";
        case Kind::Int:
            return "an integer";
        case Kind::Bool:
            return "a boolean";
        case Kind::List:
            return "a list of strings";
    }
    return "a value";
}

// Upper-cases the field name after the prefix, so session_minutes becomes
// CORVALANE_SESSION_MINUTES; it only names the variable in error messages, because lookups go
// through the lower-cased map.
std::string env_var_name(const FieldSpec& spec) {
    std::string var = std::string(ENV_PREFIX);
    for (const char* p = spec.field; *p; ++p) var += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return var;
}

// An integer outside its field's range fails the build with a message naming the setting as it
// was given (the environment variable, or the table and key of config.toml).
Value in_range(const FieldSpec& spec, const std::string& setting, int64_t value) {
    // Bounds are inclusive: for port, 0 and 65536 fail while 1 and 65535 pass.
    if (value < spec.min || value > spec.max) {
        throw ValueError("Invalid value for " + setting + ": " + std::to_string(value) + " is out of range; expected " +
                         "a whole number from " + std::to_string(spec.min) + " to " + std::to_string(spec.max) + ".");
    }
    return value;
}

// Converts an environment text to the field's type, or throws a ValueError naming the variable.
Value convert_env(const FieldSpec& spec, const std::string& raw) {
    const std::string var = env_var_name(spec);
    auto fail = [&]() -> ValueError {
        return ValueError("Invalid value for " + var + ": expected " + kind_text(spec.kind) +
                          (spec.kind == Kind::List ? " written as a JSON array." : "."));
    };
    switch (spec.kind) {
        case Kind::Str:
            // Strings are taken verbatim, without trimming, so surrounding spaces stay in the
            // value.
            return raw;
        case Kind::Int: {
            // Whitespace around the number is trimmed and one leading sign is allowed; a decimal
            // point, an inner space or an empty value fails.
            std::string t = text::trim(raw);
            std::string_view digits = t;
            bool neg = false;
            if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
                neg = digits[0] == '-';
                digits.remove_prefix(1);
            }
            // from_chars alone would stop at the first non-digit and accept the 12 of 12abc;
            // checking every character first rejects such text.
            if (digits.empty() ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                throw fail();
            uint64_t v = 0;
            auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
            // Magnitudes above INT64_MAX, and any overflow reported by from_chars, fail as a type
            // error before the range check.
            if (res.ec != std::errc() || v > static_cast<uint64_t>(INT64_MAX)) throw fail();
            // The sign is applied before the range check, so -5 for port is reported as out of
            // range rather than as bad syntax.
            return in_range(spec, var, neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
        }
        case Kind::Bool: {
            std::string t = text::to_lower_ascii(text::trim(raw));
            // Four spellings are accepted each way in any letter case after trimming, so " Yes "
            // is true; anything else, empty text included, fails.
            if (t == "true" || t == "1" || t == "yes" || t == "on") return true;
            if (t == "false" || t == "0" || t == "no" || t == "off") return false;
            throw fail();
        }
        case Kind::List: {
            nlohmann::json parsed;
            try {
                // The text must be a JSON array of strings such as [".wav",".flac"]; a
                // comma-separated list or an array holding a number fails.
                parsed = nlohmann::json::parse(raw);
            } catch (const nlohmann::json::exception&) {
                throw fail();
            }
            if (!parsed.is_array()) throw fail();
            std::vector<std::string> out;
            for (const auto& e : parsed) {
                if (!e.is_string()) throw fail();
                out.push_back(e.get<std::string>());
            }
            return out;
        }
    }
    throw fail();
}

// Converts a config.toml node to the field's type, or throws a ValueError naming table and key.
Value convert_toml(const FieldSpec& spec, const toml::node& node) {
    auto fail = [&]() -> ValueError {
        return ValueError(std::string("Invalid value for [") + spec.table + "] " + spec.key + " in " + CONFIG_FILENAME +
                          ": expected " + kind_text(spec.kind) + ".");
    };
    switch (spec.kind) {
        case Kind::Str:
            // TOML values are not coerced: a quoted "8080" for port, or 1 for a boolean, fails
            // here even though the environment parser would accept both.
            if (auto v = node.as_string()) return v->get();
            throw fail();
        case Kind::Int:
            if (auto v = node.as_integer()) {
                return in_range(spec, std::string("[") + spec.table + "] " + spec.key + " in " + CONFIG_FILENAME,
                                v->get());
            }
            throw fail();
        case Kind::Bool:
            if (auto v = node.as_boolean()) return v->get();
            throw fail();
        // An empty array is accepted and yields an empty list.
        case Kind::List: {
            auto arr = node.as_array();
            if (!arr) throw fail();
            std::vector<std::string> out;
            for (const auto& e : *arr) {
                auto s = e.as_string();
                if (!s) throw fail();
                out.push_back(s->get());
            }
            return out;
        }
    }
    throw fail();
}

// The lambda chosen for each name must match the kind of its FIELDS row, or std::get throws
// std::bad_variant_access; a name matching no branch assigns nothing.
void assign(Settings& s, const std::string& field, Value v) {
    auto str = [&](std::string& dst) { dst = std::get<std::string>(std::move(v)); };
    auto num = [&](int64_t& dst) { dst = std::get<int64_t>(v); };
    auto flag = [&](bool& dst) { dst = std::get<bool>(v); };
    auto list = [&](std::vector<std::string>& dst) { dst = std::get<std::vector<std::string>>(std::move(v)); };
    if (field == "app_env")
        str(s.app_env);
    else if (field == "bind_mode")
        str(s.bind_mode);
    else if (field == "port")
        num(s.port);
    else if (field == "open_browser")
        flag(s.open_browser);
    else if (field == "db_wal_mode")
        flag(s.db_wal_mode);
    else if (field == "session_minutes")
        num(s.session_minutes);
    else if (field == "login_rate_limit_per_minute")
        num(s.login_rate_limit_per_minute);
    else if (field == "pairing_rate_limit_per_minute")
        num(s.pairing_rate_limit_per_minute);
    else if (field == "pairing_code_ttl_minutes")
        num(s.pairing_code_ttl_minutes);
    else if (field == "ffmpeg_path")
        str(s.ffmpeg_path);
    else if (field == "ffprobe_path")
        str(s.ffprobe_path);
    else if (field == "scanner_roots")
        list(s.scanner_roots);
    else if (field == "scanner_allowed_extensions")
        list(s.scanner_allowed_extensions);
    else if (field == "scanner_max_file_size_mb")
        num(s.scanner_max_file_size_mb);
    else if (field == "mcp_enabled")
        flag(s.mcp_enabled);
    else if (field == "mcp_bind")
        str(s.mcp_bind);
    else if (field == "mcp_port")
        num(s.mcp_port);
    else if (field == "log_level")
        str(s.log_level);
}

// Environment variables beginning with the prefix, keyed by the lower-cased rest of the name.
std::map<std::string, std::string> corvalane_environment() {
    std::map<std::string, std::string> out;
    const size_t plen = std::strlen(ENV_PREFIX);
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // The prefix match is case-sensitive while the rest of the name is lower-cased, so
        // CORVALANE_Port maps to port but corvalane_port is ignored.
        if (entry.substr(0, plen) != ENV_PREFIX) continue;
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        // emplace keeps the first of two names that lower-case alike: with CORVALANE_PORT and
        // CORVALANE_port, the one earlier in environ wins.
        out.emplace(text::to_lower_ascii(entry.substr(plen, eq - plen)), std::string(entry.substr(eq + 1)));
    }
    return out;
}

// An unset variable and an empty one both give an empty string, which every caller treats as
// unset.
std::string getenv_str(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string errno_text(int err) { return std::strerror(err); }

// Absolute, lexically normalised, without a trailing separator; links are never followed.
fs::path normalise(const fs::path& p) {
    // fs::absolute resolves against the current directory and lexically_normal folds . and .. as
    // text, so a/../b becomes b even when a is a link.
    fs::path n = fs::absolute(p).lexically_normal();
    // lexically_normal keeps a trailing separator as an empty filename; dropping it makes /data/x/
    // equal /data/x, while the root / has no relative path and is left alone.
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

// Compares whole elements, so /data/app2 is not within /data/app, and a path equal to the root
// counts as within; both sides must already be normalised.
bool is_within(const fs::path& path, const fs::path& root) {
    auto pi = path.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (pi == path.end() || *pi != *ri) return false;
    }
    return true;
}

// The cache holds an immutable Settings behind a shared pointer, so a reset never invalidates
// settings a caller already holds.
std::mutex g_settings_mutex;
std::shared_ptr<const Settings> g_settings;

}  // namespace

fs::path default_data_dir() {
#ifdef _WIN32
    std::string base = getenv_str("LOCALAPPDATA");
    if (base.empty()) {
        std::string home = getenv_str("USERPROFILE");
        // An unset LOCALAPPDATA falls back to AppData\Local under USERPROFILE.
        return fs::path(home) / "AppData" / "Local" / APP_NAME;
    }
    return fs::path(base) / APP_NAME;
#else
    std::string base = getenv_str("XDG_DATA_HOME");
    if (!base.empty()) return fs::path(base) / "corvalane";
    std::string home = getenv_str("HOME");
    if (home.empty()) {
        // With HOME unset or empty the password database supplies the home folder; if that fails
        // too, home stays empty and the result is the relative path .local/share/corvalane.
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    return fs::path(home) / ".local" / "share" / "corvalane";
#endif
}

// Builds a fresh Settings on each call, starting from the struct's defaults; only fields present
// in the environment or config.toml are overwritten.
Settings load_settings() {
    Settings s;
    const auto env = corvalane_environment();

    auto data_env = env.find("data_dir");
    // data_dir comes only from the environment, because config.toml itself is looked up inside it;
    // an empty CORVALANE_DATA_DIR counts as unset.
    s.data_dir = (data_env != env.end() && !data_env->second.empty()) ? fs::path(data_env->second) : default_data_dir();

    // Values from config.toml, by field name.
    std::map<std::string, Value> from_file;
    fs::path config_path = s.data_dir / CONFIG_FILENAME;
    std::error_code ec;
    // Without config.toml every field is left to the environment and the defaults.
    if (fs::exists(config_path, ec)) {
        std::ifstream in(config_path, std::ios::binary);
        if (!in) throw ValueError(std::string("Cannot read ") + CONFIG_FILENAME + " at " + config_path.string() + ".");
        std::stringstream buf;
        buf << in.rdbuf();
        toml::table doc;
        try {
            // A parse error is rethrown as a ValueError carrying the parser's description and its
            // line and column.
            doc = toml::parse(buf.str(), config_path.string());
        } catch (const toml::parse_error& e) {
            throw ValueError(std::string(CONFIG_FILENAME) + " is not valid TOML: " + std::string(e.description()) +
                             " (line " + std::to_string(e.source().begin.line) + ", column " +
                             std::to_string(e.source().begin.column) + ").");
        }
        for (const char* table : TOML_TABLES) {
            const toml::node* tnode = doc.get(table);
            if (!tnode) continue;
            const toml::table* t = tnode->as_table();
            // A top-level key with a table's name, such as server = 1, is refused instead of being
            // skipped.
            if (!t) {
                throw ValueError(std::string("Invalid value for [") + table + "] in " + CONFIG_FILENAME +
                                 ": expected a table.");
            }
            for (const auto& spec : FIELDS) {
                if (std::string_view(spec.table) != table) continue;
                // Because of this skip, a malformed file value for a field the environment sets is
                // never converted and cannot fail the load.
                if (env.count(spec.field)) continue;  // the environment wins; the file value is dropped
                // A key absent from the table leaves no entry, so the field keeps its default
                // unless the environment sets it.
                if (const toml::node* v = t->get(spec.key)) from_file[spec.field] = convert_toml(spec, *v);
            }
        }
    }

    // Each field is assigned at most once: environment text converted now, else the file value
    // converted above, else the default stays.
    for (const auto& spec : FIELDS) {
        auto e = env.find(spec.field);
        if (e != env.end()) {
            assign(s, spec.field, convert_env(spec, e->second));
        } else if (auto f = from_file.find(spec.field); f != from_file.end()) {
            assign(s, spec.field, f->second);
        }
    }
    return s;
}

// The first caller loads under the lock, so concurrent first calls load once; a load that throws
// leaves the cache empty and the next call tries again.
std::shared_ptr<const Settings> get_settings() {
    std::lock_guard lock(g_settings_mutex);
    if (!g_settings) g_settings = std::make_shared<const Settings>(load_settings());
    return g_settings;
}

// Later get_settings calls reload from the environment and file as they are then.
void reset_settings_cache() {
    std::lock_guard lock(g_settings_mutex);
    g_settings.reset();
}

fs::path Settings::database_path() const { return data_dir / "corvalane.db"; }

std::string Settings::database_url() const { return "sqlite:///" + database_path().generic_string(); }

fs::path Settings::secret_key_path() const { return data_dir / SECRET_KEY_FILENAME; }

fs::path Settings::logs_dir() const { return data_dir / "logs"; }

fs::path Settings::backups_dir() const { return data_dir / "backups"; }

fs::path Settings::audio_cache_dir() const { return data_dir / "audio_cache"; }

// Walks from the normalised path up to the root, inspecting each element without following links;
// missing elements are allowed, so paths not created yet pass.
void validate_local_write_path(const fs::path& path) {
    fs::path p = normalise(path);
    for (fs::path entry = p;; entry = entry.parent_path()) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) {
            int err = errno;
            if (err != ENOENT) {
                // Any error other than a missing element, such as a folder without search
                // permission, stops the walk.
                throw OSError("Cannot read the status of " + entry.string() + ": " + errno_text(err) + ".");
            }
        } else if (S_ISLNK(st.st_mode)) {
            throw ValueError("Refusing a linked app storage path: " + entry.string());
        } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            // Writing to a file with a second hard link would change the content seen under the
            // other name too.
            throw ValueError("Refusing a hard-linked app storage file: " + entry.string());
        }
        // The walk ends once the root has been checked, so /a/b checks /a/b, /a and then /.
        if (entry == entry.root_path() || !entry.has_relative_path()) break;
    }
}

// Both sides are normalised as text first, so a path whose .. leads out of data_dir is refused
// before any file system call; then every element up to the root, data_dir's own ancestors
// included, is inspected.
void Settings::validate_owned_path(const fs::path& path) const {
    fs::path root = normalise(data_dir);
    fs::path p = normalise(path);
    if (!is_within(p, root)) throw ValueError("Refusing to write outside the app data directory.");
    validate_local_write_path(p);
}

// Every path the application writes is checked before anything is created, so one linked or
// outside path stops the call with no folder made.
void Settings::ensure_directories() const {
    const fs::path db = database_path();
    const fs::path logs = logs_dir();
    std::vector<fs::path> owned = {data_dir,
                                   logs,
                                   backups_dir(),
                                   audio_cache_dir(),
                                   db,
                                   secret_key_path(),
                                   db.string() + "-wal",
                                   db.string() + "-shm",
                                   db.string() + "-journal"};
    // Covers corvalane.log and its generations .1 to .5, the same count as ROTATION_BACKUP_COUNT
    // in the logging header; a larger count there would leave the extra generations unchecked.
    for (const char* suffix : {"", ".1", ".2", ".3", ".4", ".5"})
        owned.push_back(logs / (std::string("corvalane.log") + suffix));
    for (const auto& p : owned) validate_owned_path(p);
    // data_dir comes first so each later folder finds its parent; the database, key and log files
    // are only checked here, not created.
    for (const auto& dir : {data_dir, logs, backups_dir(), audio_cache_dir()}) create_private_directory(dir);
}

// Missing parents are created with default permissions, then the folder itself with mode 0700 less
// the umask; an existing folder is accepted as it is, its mode unchanged.
void create_private_directory(const fs::path& dir) {
    auto fail = [&](const std::string& reason) {
        return OSError("Cannot create the folder " + dir.string() + ": " + reason + ".");
    };
    const fs::path target = normalise(dir);
    std::error_code ec;
    // has_relative_path is false only for a root, which has no parent to create.
    if (target.has_relative_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) throw fail(ec.message());
    if (::mkdir(target.c_str(), 0700) == 0) return;
    const int err = errno;
    // EEXIST with something other than a folder at the path still fails; fs::is_directory follows
    // links, so a link to a folder is accepted.
    if (err == EEXIST && fs::is_directory(target, ec)) return;
    throw fail(errno_text(err));
}

// Creates an empty file with mode 0600 without following a final link; an existing entry of any
// kind, a link included, returns quietly without a check of its type or mode.
void create_private_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const int err = errno;
    if (err == EEXIST) return;
    throw OSError("Cannot create the file " + path.string() + ": " + errno_text(err) + ".");
}

// Reads the existing key trimmed of whitespace, or generates 48 random bytes and writes their
// base64url text, with no line end, through an exclusive create.
std::string Settings::load_or_create_secret_key() const {
    ensure_directories();
    const fs::path path = secret_key_path();
    std::error_code ec;
    // ensure_directories has just refused a link or a hard-linked file at this path.
    if (fs::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw OSError("Cannot read the secret key file " + path.string() + ".");
        std::stringstream buf;
        buf << in.rdbuf();
        // Trimming lets a key file that gained a trailing newline in an editor still give the same
        // key.
        std::string key = text::trim(buf.str());
        if (key.empty()) {
            // Never sign anything with an empty key, and never replace a key file on our own.
            throw ValueError("The secret key file " + path.string() +
                             " is empty. Remove it so that Corvalane can generate a new key.");
        }
        return key;
    }

    std::array<std::uint8_t, SECRET_KEY_BYTES> raw{};
    try {
        // Only std::runtime_error from the random source is translated into OSError; any other
        // exception passes through.
        crypto::fill_random(raw);
    } catch (const std::runtime_error&) {
        throw OSError("The system's random source failed.");
    }
    const std::string key = base64url_encode(raw);
    // Wipes the raw bytes once encoded; the key text stays in memory as the return value.
    crypto::secure_zero(raw.data(), raw.size());

    // O_EXCL makes a second process that reaches this point at the same time fail, rather than
    // overwrite a key the first one may already have returned.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw OSError("Cannot create the secret key file " + path.string() + ": " + errno_text(errno) + ".");
    }
    size_t done = 0;
    // write may store fewer bytes than asked, so the loop continues from done, and an interrupted
    // call is retried.
    while (done < key.size()) {
        ssize_t n = ::write(fd, key.data() + done, key.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            // A partly written key would be read back as a valid key later; remove it.
            ::unlink(path.c_str());
            throw OSError("Cannot write the secret key file " + path.string() + ": " + errno_text(err) + ".");
        }
        done += static_cast<size_t>(n);
    }
    // close can report a deferred write error, so it is checked and the file is removed as after a
    // failed write.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        throw OSError("Cannot write the secret key file " + path.string() + ": " + errno_text(err) + ".");
    }
    ::chmod(path.c_str(), 0600);  // A failure to restrict the mode is not fatal.
    return key;
}

}  // namespace corvalane::config
