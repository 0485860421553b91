#pragma once
// The tool server: its listener (libmicrohttpd, like the web server, but reading the raw JSON
// body within the transport's cap), the start-up log lines, and the background thread that the
// `run` command starts.
#include <memory>
#include <string>
#include <thread>

#include "core/settings.hpp"
#include "mcp/transport.hpp"

namespace corvalane::mcp {

// The configured mcp_enabled.
bool is_mcp_enabled(const config::Settings& settings);

// An address is loopback when it is in 127.0.0.0/8, is ::1, or is "localhost".
bool is_loopback_address(const std::string& address);

class McpServer {
public:
    McpServer(std::string host, int port, TransportOptions options, std::shared_ptr<db::Engine> engine = nullptr);
    ~McpServer();
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    // Starts listening (network threads of its own); throws std::runtime_error when the address
    // cannot be had.
    void start();
    // Stops listening and finishes the requests in hand. Safe to call more than once.
    void stop();

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    Transport& transport() { return transport_; }

    struct Exchange;

private:
    std::string host_;
    int port_;
    Transport transport_;
    void* daemon_ = nullptr;
};

// The server for the settings: the identity, the tools and the transport on mcp_bind:mcp_port.
std::unique_ptr<McpServer> build_mcp_server(const config::Settings& settings);

// With the tool server disabled: logs that it is not starting and returns at once. Otherwise
// builds it, logs where it starts (and a warning when the address is not loopback), and serves
// until `stop_requested` returns true.
void run_mcp_server_blocking(const config::Settings& settings);

// The tool server on a thread of its own, stopped and joined when this goes.
class McpServerThread {
public:
    explicit McpServerThread(std::shared_ptr<const config::Settings> settings);
    ~McpServerThread();
    McpServerThread(const McpServerThread&) = delete;
    McpServerThread& operator=(const McpServerThread&) = delete;

private:
    std::thread thread_;
};

// Starts the tool server thread of `run`: nothing when it is disabled; otherwise a thread whose
// failure (a port in use) ends only that thread.
std::unique_ptr<McpServerThread> start_mcp_server_thread(std::shared_ptr<const config::Settings> settings);

}  // namespace corvalane::mcp
