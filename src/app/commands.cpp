/*
 * Implements each command of the command line, most of them by reading the settings, preparing the
 * data directory and then calling the database or service layer and printing the outcome.
 * command_run starts the web server in a fixed order: it tunes the allocator, blocks SIGINT and
 * SIGTERM so a waiting thread can take them, picks the host from the bind mode, and hands off to
 * an instance that already answers /healthz. Only then does it check the port, run migrations and
 * build the app, and optionally start a browser thread and the MCP server before binding and
 * serving. The `interrupted` flag and the runtime shutdown hook are the state shared between the
 * signal thread and serving.
 */
#include "app/commands.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "db/migrations.hpp"
#include "db/session.hpp"
#include "mcp/server.hpp"
#include "services/backup.hpp"
#include "services/demo.hpp"
#include "services/network.hpp"
#include "web/app.hpp"

// Passed to posix_spawnp so that the browser helper inherits this process's environment.
extern char** environ;

namespace corvalane::app {

namespace {

// Set by the signal-waiting thread and read once the shutdown hook is installed, so that a signal
// arriving before then is not lost.
std::atomic<bool> interrupted{false};

// Created on first use as a function-local static, so it is initialised once even with several
// threads.
const logging::Logger& cli_log() {
    static const logging::Logger logger = logging::get_logger("cli");
    return logger;
}

// Opens the URL in the user's default browser; failures are ignored.
void open_browser(const std::string& url) {
#ifdef _WIN32
    ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, 1);
#else
    // The child's standard input, output and error all point at /dev/null, so the helper's
    // messages never mix with the server's console output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        // A detached thread waits for the child so that it does not remain a zombie after it
        // exits.
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
    }
    posix_spawn_file_actions_destroy(&actions);
#endif
}

// A TCP connection to host:port made within the time-out, or -1.
int connect_within(const std::string& host, long long port, std::chrono::milliseconds timeout) {
    // Checked before the narrowing cast below, which would otherwise wrap (65536 would become port
    // 0).
    if (port <= 0 || port > 65535) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The host must be a dotted IPv4 literal; a name such as "localhost" fails here and yields -1.
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
    // Non-blocking, so connect returns at once with EINPROGRESS and poll bounds the wait; the
    // returned descriptor stays non-blocking.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        // Fails when connect errs for any reason other than EINPROGRESS, when poll times out or
        // errs, or when SO_ERROR reports a failed connection such as a refusal.
        if (errno != EINPROGRESS || poll(&p, 1, static_cast<int>(timeout.count())) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// GET /healthz on host:port within the time-out: the body of a 2xx answer, or nothing.
std::optional<std::string> health_answer(const std::string& host, long long port, std::chrono::milliseconds timeout) {
    // A single deadline, taken before connecting, bounds the connect and all reads together.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = connect_within(host, port, timeout);
    if (fd < 0) return std::nullopt;
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                                "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    std::string response;
    // MSG_NOSIGNAL makes a closed peer produce an error instead of SIGPIPE; a partial send counts
    // as failure.
    bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    // Reads until the peer closes (the request asks for Connection: close), the deadline passes,
    // or 64 KiB have arrived.
    while (ok && response.size() < 65536) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
            ok = false;
            break;
        }
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A negative result is a failure; zero is an orderly close and ends the loop with ok still
        // true.
        if (n < 0) ok = false;
        if (n <= 0) break;
        response.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const size_t body = response.find("\r\n\r\n");
    if (!ok || body == std::string::npos || response.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    const size_t space = response.find(' ');
    // Accepts any 2xx status: for "HTTP/1.1 204 No Content" the first space is at index 8 and
    // index 9 holds '2'.
    if (space == std::string::npos || space + 1 >= response.size() || response[space + 1] != '2') return std::nullopt;
    return response.substr(body + 4);
}

// True when GET /healthz on host:port answers an object whose "app" is "Corvalane".
bool instance_running(const std::string& host, int port) {
    auto body = health_answer(host, port, std::chrono::milliseconds(1500));
    if (!body) return false;
    // Parsed without exceptions; invalid JSON yields a discarded value, which is not an object, so
    // the result is false.
    auto json = nlohmann::json::parse(*body, nullptr, false);
    return json.is_object() && json.contains("app") && json["app"] == config::APP_NAME;
}

// Binds a TCP socket to host:port and closes it again: 0 when the port can be had, else the
// error (as errno).
int bind_error(const std::string& host, long long port) {
    // Port 0 passes here, whereas connect_within rejects it.
    if (port < 0 || port > 65535) return EINVAL;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int one = 1;
    // SO_REUSEADDR keeps sockets lingering in TIME_WAIT from an earlier run from making the port
    // look taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int error = 0;
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        error = EADDRNOTAVAIL;
    else if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        error = errno;
    // The probe socket is released at once, so the port can still be lost before the real bind;
    // command_run handles that failure separately.
    close(fd);
    return error;
}

bool can_connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
    int fd = connect_within(host, port, timeout);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The name the user starts this program by: "Corvalane.exe" on Windows, the program's own name
// elsewhere.
std::string program_name() {
#ifdef _WIN32
    return "Corvalane.exe";
#else
    // GNU's basename of argv[0].
    return program_invocation_short_name;
#endif
}

std::string port_in_use_message(const std::string& host, long long port) {
    return "Port " + std::to_string(port) + " on " + host +
           " is already being used by another program, so Corvalane cannot start.\n\n"
           "Close whatever is using that port, or start Corvalane on a different one, for example:\n"
           "    " +
           program_name() + " run --port " + std::to_string(port + 1);
}

// Why the port cannot be had. "Already being used" is said only when something answers there.
std::string port_unavailable_message(const std::string& host, long long port, int error) {
    // For an out-of-range port such as 70000, port + 1 would still be invalid, so a fixed port is
    // suggested instead.
    if (port < 0 || port > 65535)
        return "Port " + std::to_string(port) + " on " + host +
               " cannot be used, so Corvalane cannot start: a port number runs from 1 to 65535.\n\n"
               "Start Corvalane on another port, for example:\n"
               "    " +
               program_name() + " run --port 8420";
    // A successful connection shows that a real listener holds the port; otherwise the bind error
    // itself (such as EACCES) is reported.
    if (can_connect(host, static_cast<int>(port), std::chrono::milliseconds(500)))
        return port_in_use_message(host, port);
    return "Port " + std::to_string(port) + " on " + host +
           " cannot be used, so Corvalane cannot start: " + std::strerror(error) +
           ".\n\n"
           "Start Corvalane on a different port, for example:\n"
           "    " +
           program_name() + " run --port " + std::to_string(port + 1);
}

}  // namespace

int command_run(const RunOptions& options) {
    // A few malloc arenas instead of one per busy thread keeps the server's memory small. Fixed
    // thresholds (instead of ones that grow with the largest block freed) keep very large blocks
    // in their own mappings, returned when freed. The heap's free top is kept up to a few
    // megabytes, so that a page of a few hundred kilobytes reuses the memory of the last one
    // instead of faulting in fresh pages on every view; the idle hook trims it once the server
    // has been quiet for a second.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    // Blocked before any thread starts, so that only the waiting thread takes them. An interrupt or termination signal
    // stops the server the same way the in-app quit does.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Waits for a single signal and then ends; the shutdown request stops serving through the
    // installed hook.
    std::thread([signals] {
        int sig = 0;
        if (sigwait(&signals, &sig) == 0) {
            interrupted = true;
            runtime::request_shutdown();
        }
    }).detach();
    auto settings = config::get_settings();
    // Directories must exist before logging opens a file under logs_dir.
    settings->ensure_directories();
    logging::configure_logging(settings->logs_dir(), settings->log_level);

    // --mode from the command line overrides the configured bind mode.
    const std::string mode = options.mode ? *options.mode : settings->bind_mode;
    std::string host = "127.0.0.1";
    if (mode == "lan") {
        if (auto lan = services::network::detect_private_ipv4()) {
            host = *lan;
        } else {
            std::cout << "Could not detect a private LAN address. Falling back to 127.0.0.1 (desktop-only)."
                      << std::endl;
        }
    }
    // A --port of 0 counts as not given, so 0 falls back to the configured port.
    const long long port = options.port && *options.port != 0 ? *options.port : settings->port;
    const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    const bool want_browser = !options.no_browser && settings->open_browser;

    // Checked before the port test, so a second launch opens the browser on the first instance and
    // exits 0 instead of failing on a taken port.
    if (instance_running(host, static_cast<int>(port))) {
        cli_log().info("Corvalane is already running on " + host + ":" + std::to_string(port) +
                       "; opening the browser.");
        std::cout << "Corvalane is already running at " << url << " -- opening it in your browser." << std::endl;
        if (want_browser) open_browser(url);
        return 0;
    }
    // Fails on an unusable port before migrations run or the app is built.
    if (int error = bind_error(host, port)) throw std::runtime_error(port_unavailable_message(host, port, error));

    cli_log().info("Running database migrations before start-up.");
    db::upgrade_to_head(settings->database_path(), settings->db_wal_mode);

    auto app = web::create_app();

    if (mode == "lan") {
        std::cout << "LAN mode: binding to " << host << ":" << port << ". Do not forward this port through your router."
                  << std::endl;
    } else {
        std::cout << "Desktop mode: binding to " << host << ":" << port << " (localhost only)." << std::endl;
    }

    if (want_browser) {
        // The thread gets its own copies of host, port and url because it is detached. It tries to
        // connect every 200 ms plus up to 500 ms per attempt, for at most 30 s, and opens the
        // browser whether or not the server ever answered.
        std::thread([host, port, url] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                if (can_connect(host, static_cast<int>(port), std::chrono::milliseconds(500))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            open_browser(url);
        }).detach();
    }

    // The assistant tool server runs beside the web server and stops when serving ends.
    std::unique_ptr<mcp::McpServerThread> tool_server;
    if (settings->mcp_enabled) {
        std::cout << "MCP server enabled: http://" << settings->mcp_bind << ":" << settings->mcp_port << std::endl;
        tool_server = mcp::start_mcp_server_thread(settings);
    }

    // errno is read straight after the failed bind; if it is 0, the message is built as for
    // EADDRINUSE.
    if (!app->bind(host, static_cast<int>(port))) {
        const int error = errno;
        throw std::runtime_error(port_unavailable_message(host, port, error ? error : EADDRINUSE));
    }
    web::App* served = app.get();
    // The hook holds a raw pointer to the app, so it is cleared on both normal and exceptional
    // exit while the app still exists.
    runtime::set_shutdown_hook([served] { served->stop(); });
    // An interrupt that came before the slot was filled still stops the server.
    if (interrupted) served->stop();
    try {
        // Blocks until stop is called through the hook or the earlier interrupted check;
        // tool_server is destroyed afterwards when the function returns.
        app->serve();
    } catch (...) {
        runtime::set_shutdown_hook(nullptr);
        throw;
    }
    runtime::set_shutdown_hook(nullptr);
    return 0;
}

int command_db_upgrade() {
    auto settings = config::get_settings();
    // The data directory must exist before the database file under it is migrated.
    settings->ensure_directories();
    db::upgrade_to_head(settings->database_path(), settings->db_wal_mode);
    std::cout << "Database at " << settings->database_path().string() << " is up to date." << std::endl;
    return 0;
}

int command_db_current() {
    auto settings = config::get_settings();
    settings->ensure_directories();
    std::cout << db::describe_current(settings->database_path()) << std::endl;
    return 0;
}

int command_demo_load() {
    auto settings = config::get_settings();
    settings->ensure_directories();
    // A new data directory has no tables yet.
    db::upgrade_to_head(settings->database_path(), settings->db_wal_mode);
    // session_scope runs the lambda in a session and passes back its return value; settings is
    // captured by reference.
    const auto summary = db::session_scope([&](db::Session& s) { return services::demo::load_demo_data(s, *settings); });
    std::cout << "Demo data loaded: " << services::demo::summary_text(summary) << std::endl;
    return 0;
}

int command_demo_clean() {
    auto settings = config::get_settings();
    settings->ensure_directories();
    db::upgrade_to_head(settings->database_path(), settings->db_wal_mode);
    const int64_t removed = db::session_scope([](db::Session& s) { return services::demo::clean_demo_data(s); });
    std::cout << "Removed " << removed << " demo-tagged rows." << std::endl;
    return 0;
}

int command_backup_create() {
    auto settings = config::get_settings();
    // Unlike the other commands, this neither creates directories nor migrates before running.
    const auto record = db::session_scope([&](db::Session& session) {
        return services::backup::create_backup(session, *settings);
    });
    std::cout << "Backup created: " << record.file_path << std::endl;
    return 0;
}

int command_restore_dry_run(const std::string& backup_path) {
    const auto result = services::backup::restore_dry_run(backup_path);
    // Table counts are printed only when present, and warnings always; the exit status is 1 when
    // ok is false.
    std::cout << "OK: " << (result.ok ? "True" : "False") << "\n";
    std::cout << "Integrity check: " << result.integrity_check << "\n";
    if (!result.table_counts.empty()) {
        std::cout << "Table counts:\n";
        for (const auto& [table, count] : result.table_counts) std::cout << "  " << table << ": " << count << " rows\n";
    }
    for (const auto& warning : result.warnings) std::cout << "WARNING: " << warning << "\n";
    std::cout.flush();
    return result.ok ? 0 : 1;
}

int command_restore(const std::string& backup_path, bool yes) {
    // Without --yes, returns 1 before reading settings or touching any file.
    if (!yes) {
        std::cout << "Refusing to restore without --yes -- this replaces your live database." << std::endl;
        std::cout << "Run 'corvalane restore-dry-run \"" << backup_path << "\"' first to preview it." << std::endl;
        return 1;
    }
    auto settings = config::get_settings();
    const auto live = services::backup::restore_backup(*settings, backup_path, true);
    std::cout << "Restored from '" << backup_path << "'. Live database is now: " << live.string() << std::endl;
    return 0;
}

}  // namespace corvalane::app
