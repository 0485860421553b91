#pragma once
// The tool server's Streamable HTTP transport: JSON-RPC over POST to one endpoint, with protocol
// version negotiation, sessions named by the Mcp-Session-Id header, and the checks a local
// server without authentication needs (Host and Origin against DNS rebinding and foreign pages,
// a cap on the body). Independent of the listener, so that it can be driven directly.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/session.hpp"
#include "mcp/jsonrpc.hpp"
#include "web/message.hpp"

namespace corvalane::mcp {

using Json = db::Json;

inline constexpr const char* SERVER_NAME = "Corvalane";
inline constexpr const char* SERVER_INSTRUCTIONS =
    "Read-only and draft-only tools over a local Corvalane catalog. No tool here deletes files, publishes releases, "
    "sends messages, or exposes secrets.";
inline constexpr const char* ENDPOINT = "/mcp";
inline constexpr const char* SESSION_HEADER = "Mcp-Session-Id";
inline constexpr const char* VERSION_HEADER = "MCP-Protocol-Version";

// Protocol revisions this server speaks, newest first.
inline constexpr std::array<std::string_view, 5> PROTOCOL_VERSIONS = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                      "2024-11-05", "2024-10-07"};
// Assumed for a request that names no revision and belongs to no session.
inline constexpr std::string_view DEFAULT_NEGOTIATED_VERSION = "2025-03-26";

// The revision answered to a client that asks for `requested`: the same when spoken here, else
// the newest.
std::string negotiate_version(std::string_view requested);
// Revisions up to 2025-03-26 receive batches; later ones removed them.
bool accepts_batches(std::string_view version);

struct McpRequest {
    std::string method;
    std::string path;  // without the query
    web::HeaderList headers;
    std::string body;
    // Declared body length (0 when none or sent in chunks).
    uint64_t content_length = 0;
};

struct TransportOptions {
    // The address the server listens on; a Host or Origin naming it is this server's own.
    std::string bind_host = "127.0.0.1";
    size_t max_body_bytes = 256 * 1024;
    size_t max_sessions = 1024;
};

// Host names a request may address this server by: loopback names, and the bind address.
bool host_allowed(std::string_view host_header, std::string_view bind_host);
// An Origin header that names this computer (loopback or the bind address), in any port.
bool origin_allowed(std::string_view origin, std::string_view bind_host);

class Transport {
public:
    // Tool calls run on `engine` (the shared engine when null).
    explicit Transport(TransportOptions options, std::shared_ptr<db::Engine> engine = nullptr);

    // Decided on the request line and headers alone: a refusal, or nothing when the body may be
    // read (up to max_body_bytes).
    std::optional<web::HttpResponse> admit(const McpRequest& request) const;
    // The answer to a complete request (admit() is applied again first).
    web::HttpResponse handle(const McpRequest& request);
    // The answer to a body that went past the cap while it was read.
    web::HttpResponse too_large() const;

    const TransportOptions& options() const { return options_; }
    size_t session_count() const;

private:
    struct SessionState {
        std::string version;
        bool initialized = false;
        uint64_t last_used = 0;
    };

    web::HttpResponse handle_post(const McpRequest& request);
    web::HttpResponse handle_delete(const McpRequest& request);
    web::HttpResponse initialize(const jsonrpc::Message& message);
    // The answer to one request of an established session, or null for a notification.
    Json dispatch(const jsonrpc::Message& message, const std::string& session_id);
    Json call_tool(const jsonrpc::Message& message);

    std::optional<std::string> session_version(const std::string& id);
    std::string open_session(const std::string& version);

    TransportOptions options_;
    std::shared_ptr<db::Engine> engine_;
    Json tool_list_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, SessionState> sessions_;
    uint64_t clock_ = 0;
};

}  // namespace corvalane::mcp
