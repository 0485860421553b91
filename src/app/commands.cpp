#include "app/commands.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "db/migrations.hpp"
#include "services/network.hpp"
#include "web/app.hpp"

extern char** environ;

namespace corvalane::app {

namespace {

std::atomic<bool> interrupted{false};

const logging::Logger& cli_log() {
    static const logging::Logger logger = logging::get_logger("cli");
    return logger;
}

// Opens the URL in the user's default browser; failures are ignored.
void open_browser(const std::string& url) {
#ifdef _WIN32
    ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, 1);
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
    }
    posix_spawn_file_actions_destroy(&actions);
#endif
}

// True when GET /healthz on host:port answers an object whose "app" is "Corvalane".
bool instance_running(const std::string& host, int port) {
    if (port <= 0 || port > 65535) return false;
    try {
        httplib::Client client(host, port);
        client.set_connection_timeout(1, 500000);
        client.set_read_timeout(1, 500000);
        client.set_write_timeout(1, 500000);
        auto res = client.Get("/healthz");
        if (!res || res->status < 200 || res->status >= 300) return false;
        auto body = nlohmann::json::parse(res->body, nullptr, false);
        return body.is_object() && body.contains("app") && body["app"] == config::APP_NAME;
    } catch (...) {
        return false;
    }
}

// Binds a TCP socket to host:port and closes it again; false when the port cannot be had.
bool port_is_free(const std::string& host, long long port) {
    if (port < 0 || port > 65535) return false;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1 &&
              bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

bool can_connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
    httplib::Client client(host, port);
    client.set_connection_timeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout));
    client.set_read_timeout(1, 0);
    // Any answer at all means the port accepts connections.
    auto res = client.Get("/healthz");
    return static_cast<bool>(res);
}

std::string port_in_use_message(const std::string& host, long long port) {
    return "Port " + std::to_string(port) + " on " + host +
           " is already being used by another program, so Corvalane cannot start.\n\n"
           "Close whatever is using that port, or start Corvalane on a different one, for example:\n"
           "    Corvalane.exe run --port " +
           std::to_string(port + 1);
}

int not_available(const std::string& what) {
    std::cerr << what << " is not available in this version of Corvalane yet.\n";
    return 1;
}

}  // namespace

int command_run(const RunOptions& options) {
    // A few malloc arenas instead of one per busy thread keeps the server's memory small.
    mallopt(M_ARENA_MAX, 2);
    // Blocked before any thread starts, so that only the waiting thread takes them. An interrupt or termination signal
    // stops the server the same way the in-app quit does.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int sig = 0;
        if (sigwait(&signals, &sig) == 0) {
            interrupted = true;
            runtime::request_shutdown();
        }
    }).detach();
    auto settings = config::get_settings();
    settings->ensure_directories();
    logging::configure_logging(settings->logs_dir(), settings->log_level);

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
    const long long port = options.port && *options.port != 0 ? *options.port : settings->port;
    const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    const bool want_browser = !options.no_browser && settings->open_browser;

    if (instance_running(host, static_cast<int>(port))) {
        cli_log().info("Corvalane is already running on " + host + ":" + std::to_string(port) +
                       "; opening the browser.");
        std::cout << "Corvalane is already running at " << url << " -- opening it in your browser." << std::endl;
        if (want_browser) open_browser(url);
        return 0;
    }
    if (!port_is_free(host, port)) throw std::runtime_error(port_in_use_message(host, port));

    cli_log().info("Running database migrations before start-up.");
    db::upgrade_to_head(settings->database_path());

    auto app = web::create_app();

    if (mode == "lan") {
        std::cout << "LAN mode: binding to " << host << ":" << port << ". Do not forward this port through your router."
                  << std::endl;
    } else {
        std::cout << "Desktop mode: binding to " << host << ":" << port << " (localhost only)." << std::endl;
    }

    if (want_browser) {
        std::thread([host, port, url] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                if (can_connect(host, static_cast<int>(port), std::chrono::milliseconds(500))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            open_browser(url);
        }).detach();
    }

    if (settings->mcp_enabled) {
        std::cout << "MCP server enabled: http://" << settings->mcp_bind << ":" << settings->mcp_port << std::endl;
        std::thread([] {
            try {
                // The assistant tool server is not part of this build yet; the thread ends at once.
            } catch (...) {}
        }).detach();
    }

    if (!app->bind(host, static_cast<int>(port))) throw std::runtime_error(port_in_use_message(host, port));
    web::App* served = app.get();
    runtime::set_shutdown_hook([served] { served->stop(); });
    // An interrupt that came before the slot was filled still stops the server.
    if (interrupted) served->stop();
    try {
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
    settings->ensure_directories();
    db::upgrade_to_head(settings->database_path());
    std::cout << "Database at " << settings->database_path().string() << " is up to date." << std::endl;
    return 0;
}

int command_db_current() {
    auto settings = config::get_settings();
    settings->ensure_directories();
    std::cout << db::describe_current(settings->database_path()) << std::endl;
    return 0;
}

int command_demo_load() { return not_available("Loading the demo catalog"); }
int command_demo_clean() { return not_available("Removing demo data"); }
int command_backup_create() { return not_available("Creating backups"); }
int command_restore_dry_run(const std::string&) { return not_available("Previewing a backup"); }

int command_restore(const std::string& backup_path, bool yes) {
    if (!yes) {
        std::cout << "Refusing to restore without --yes -- this replaces your live database." << std::endl;
        std::cout << "Run 'corvalane restore-dry-run \"" << backup_path << "\"' first to preview it." << std::endl;
        return 1;
    }
    return not_available("Restoring a backup");
}

}  // namespace corvalane::app
