/*
 * Serves the assistant's JSON-RPC transport over HTTP with libmicrohttpd. McpServer owns the
 * daemon and passes each request to McpCallbacks::on_request, which builds an Exchange from the
 * headers, asks the Transport to admit it, gathers the body under the transport's cap and queues
 * the Transport's answer; on_completed frees the Exchange. run_mcp_server_blocking starts a server
 * and waits on a process-wide StopSignal. McpServerThread runs that function on its own thread,
 * clearing the signal when it is built and raising it when it is destroyed.
 */
#include "mcp/server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "core/logging.hpp"

namespace corvalane::mcp {

namespace {

// Built on first call and shared by every caller; C++ makes the set-up of a function-local static
// thread-safe, which matters because the network threads log too.
const logging::Logger& mcp_log() {
    static const logging::Logger logger = logging::get_logger("mcp");
    return logger;
}

// Network threads, each answering its connections' requests in turn (a tool call is short).
constexpr unsigned NETWORK_THREADS = 4;
// Limits handed to MHD_start_daemon: at most 256 open connections in all and 64 of them from one
// client address. Idle connections are dropped after 30 seconds, and each connection gets a 64 KiB
// memory limit inside the library.
constexpr unsigned MAX_CONNECTIONS = 256;
constexpr unsigned MAX_CONNECTIONS_PER_ADDRESS = 64;
constexpr unsigned CONNECTION_TIMEOUT_SECONDS = 30;
constexpr size_t CONNECTION_MEMORY_BYTES = 64 * 1024;

// Header iterator for MHD_get_connection_values. It appends each header to the HeaderList passed
// as cls, turns a null key or value into an empty string, and answers MHD_YES so iteration goes on
// to the last header.
MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<web::HeaderList*>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Release callback for a queued response body: the library calls it with the heap string that
// queue allocated once it no longer needs the buffer.
void free_string(void* cls) { delete static_cast<std::string*>(cls); }

// What stops run_mcp_server_blocking: the end of the `run` command.
struct StopSignal {
    std::mutex mutex;
    std::condition_variable cv;
    // stop is read and written only under mutex; cv wakes the waiting server once stop turns true.
    bool stop = false;
};

// One signal for the whole process, shared by every McpServerThread: raising it wakes each server
// waiting in run_mcp_server_blocking.
StopSignal& stop_signal() {
    static StopSignal signal;
    return signal;
}

}  // namespace

// One request, from its headers to its answer.
struct McpServer::Exchange {
    McpRequest request;
    // Set from Transport::admit when the headers arrive; a refused request without a body is
    // answered only at the end of its upload.
    std::optional<web::HttpResponse> refusal;
    // Counts every body byte received, including those dropped after the cap was passed.
    uint64_t body_bytes = 0;
    bool too_large = false;
    // True once a response is queued; later calls for this request then discard their data.
    bool started = false;
};

struct McpCallbacks {
    using Exchange = McpServer::Exchange;

    // Moves the body into a heap string that the response borrows without copying, and frees that
    // string itself if the response cannot be made. The response is destroyed right after queuing:
    // the library keeps its own reference until the answer is sent, then calls free_string.
    static MHD_Result queue(MHD_Connection* connection, web::HttpResponse& res) {
        auto* body = new std::string(std::move(res.body));
        MHD_Response* response =
            MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), &free_string, body);
        if (!response) {
            delete body;
            return MHD_NO;
        }
        for (const auto& [name, value] : res.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(res.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    // libmicrohttpd calls this several times per request: first with *req_cls null and only the
    // headers, then once per body chunk with *upload_data_size above zero, and finally with zero
    // to ask for the answer. Each branch below handles one of these calls, and the Exchange in
    // *req_cls carries the state between them.
    static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                 const char*, const char* upload_data, size_t* upload_data_size, void** req_cls) {
        auto& server = *static_cast<McpServer*>(cls);
        auto* ex = static_cast<Exchange*>(*req_cls);
        if (!ex) {
            ex = new Exchange();
            *req_cls = ex;
            McpRequest& rq = ex->request;
            rq.method = method ? method : "";
            rq.path = url ? url : "";
            // The query string is cut off, so the path check in admit sees only the path.
            if (const size_t q = rq.path.find('?'); q != std::string::npos) rq.path.resize(q);
            MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &rq.headers);
            const std::string* length = web::find_header(rq.headers, "Content-Length");
            // strtoull gives 0 for a non-numeric length, which then counts as no body unless
            // Transfer-Encoding is present.
            if (length) rq.content_length = std::strtoull(length->c_str(), nullptr, 10);
            const bool has_body = (length && rq.content_length > 0) || web::find_header(rq.headers, "Transfer-Encoding");
            ex->refusal = server.transport().admit(rq);
            // A refused body is never read: the answer goes at once and the connection closes.
            if (ex->refusal && has_body) {
                ex->started = true;
                return queue(connection, *ex->refusal);
            }
            return MHD_YES;
        }
        // Setting *upload_data_size to 0 tells the library the chunk was consumed; without it, the
        // same data would be offered again.
        if (ex->started) {
            *upload_data_size = 0;
            return MHD_YES;
        }
        if (*upload_data_size > 0) {
            // A body in chunks has no declared length: it is counted as it comes and dropped past
            // the cap, then refused once it ends. One that goes on far past it ends the connection.
            const size_t n = *upload_data_size;
            *upload_data_size = 0;
            // Worked example with a cap of 1000 bytes: chunks totalling 1200 set too_large and
            // free the body. Data up to 4000 bytes is still read and thrown away. A chunk that
            // takes the total past 4000 returns MHD_NO, which closes the connection.
            const size_t cap = server.transport().options().max_body_bytes;
            ex->body_bytes += n;
            if (!ex->too_large && ex->body_bytes > cap) {
                ex->too_large = true;
                ex->request.body.clear();
                ex->request.body.shrink_to_fit();
            }
            if (ex->too_large) return ex->body_bytes > 4 * uint64_t(cap) ? MHD_NO : MHD_YES;
            ex->request.body.append(upload_data, n);
            return MHD_YES;
        }
        // Final call: the upload is over, so exactly one answer is chosen and queued. Oversize
        // comes first, then an admission refusal, then the transport's own answer.
        ex->started = true;
        web::HttpResponse res;
        if (ex->too_large) {
            res = server.transport().too_large();
        } else if (ex->refusal) {
            res = std::move(*ex->refusal);
        } else {
            try {
                res = server.transport().handle(ex->request);
            } catch (const std::exception& e) {
                mcp_log().error(std::string("Unhandled error while answering a tool request: ") + e.what());
                res = web::HttpResponse{};
                res.status = 500;
                res.body = jsonrpc::serialize(jsonrpc::error_response(nullptr, jsonrpc::INTERNAL_ERROR, "Internal error."));
                res.set_header("Content-Type", "application/json");
            }
        }
        return queue(connection, res);
    }

    // Called when a request ends for any reason, including timeouts and closed connections, so
    // each Exchange made in on_request is freed here.
    static void on_completed(void*, MHD_Connection*, void** req_cls, MHD_RequestTerminationCode) {
        delete static_cast<Exchange*>(*req_cls);
        *req_cls = nullptr;
    }

    // Library log lines go to debug. vsnprintf truncates a message past 511 characters, and
    // trailing line ends are stripped before logging.
    static void on_log(void*, const char* format, va_list args) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, args);
        std::string message(buf);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        mcp_log().debug("HTTP engine: " + message);
    }
};

bool is_mcp_enabled(const config::Settings& settings) { return settings.mcp_enabled; }

bool is_loopback_address(const std::string& address) {
    if (address == "localhost" || address == "::1" || address == "[::1]") return true;
    in_addr v4{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

McpServer::McpServer(std::string host, int port, TransportOptions options, std::shared_ptr<db::Engine> engine)
    : host_(std::move(host)), port_(port), transport_(std::move(options), std::move(engine)) {}

McpServer::~McpServer() { stop(); }

// A second call while the server is running does nothing. "localhost" is mapped to the IPv4
// loopback because inet_pton reads only numeric addresses. Any other name, or an IPv6 literal in
// brackets, throws before anything listens.
void McpServer::start() {
    if (daemon_) return;
    if (port_ < 1 || port_ > 65535) throw std::runtime_error("The MCP port must be from 1 to 65535.");
    const std::string address = host_ == "localhost" ? "127.0.0.1" : host_;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* addr = nullptr;
    // With the internal polling thread and a pool of NETWORK_THREADS, requests are served on
    // library threads, never on the caller's. MHD_USE_IPv6 is added only for an IPv6 bind address.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port_));
        addr = reinterpret_cast<const sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port_));
        addr = reinterpret_cast<const sockaddr*>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        throw std::runtime_error("The MCP bind address '" + host_ + "' is not an IP address.");
    }
    // this is passed as the context for on_request, so the McpServer must outlive the daemon;
    // stop, which the destructor also calls, keeps that order.
    daemon_ = MHD_start_daemon(
        flags, static_cast<uint16_t>(port_), nullptr, nullptr, &McpCallbacks::on_request, this, MHD_OPTION_SOCK_ADDR,
        addr, MHD_OPTION_THREAD_POOL_SIZE, NETWORK_THREADS, MHD_OPTION_CONNECTION_LIMIT, MAX_CONNECTIONS,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, MAX_CONNECTIONS_PER_ADDRESS, MHD_OPTION_CONNECTION_TIMEOUT,
        CONNECTION_TIMEOUT_SECONDS, MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY_BYTES,
        MHD_OPTION_NOTIFY_COMPLETED, &McpCallbacks::on_completed, this, MHD_OPTION_EXTERNAL_LOGGER,
        &McpCallbacks::on_log, this, MHD_OPTION_END);
    if (!daemon_)
        throw std::runtime_error("The MCP server could not listen on " + host_ + ":" + std::to_string(port_) + ".");
}

void McpServer::stop() {
    if (!daemon_) return;
    // MHD_stop_daemon returns after the library's threads end. Clearing daemon_ makes any later
    // stop, including the destructor's, do nothing.
    MHD_stop_daemon(static_cast<MHD_Daemon*>(daemon_));
    daemon_ = nullptr;
}

// Only the bind host is set on the options, so admit checks Host and Origin against the same
// address the server listens on; every other option keeps its default.
std::unique_ptr<McpServer> build_mcp_server(const config::Settings& settings) {
    TransportOptions options;
    options.bind_host = settings.mcp_bind;
    return std::make_unique<McpServer>(settings.mcp_bind, static_cast<int>(settings.mcp_port), options);
}

void run_mcp_server_blocking(const config::Settings& settings) {
    if (!is_mcp_enabled(settings)) {
        mcp_log().info("MCP server is disabled (config.toml [mcp] enabled = false); not starting.");
        return;
    }
    auto server = build_mcp_server(settings);
    mcp_log().info("Starting local MCP server on " + settings.mcp_bind + ":" + std::to_string(settings.mcp_port));
    // The warning is only logged; the server still starts on that address.
    if (!is_loopback_address(settings.mcp_bind))
        mcp_log().warning("The MCP server listens on " + settings.mcp_bind +
                          ", which is not a loopback address: it has no authentication, so anyone who can reach "
                          "this address can use its tools.");
    server->start();
    auto& signal = stop_signal();
    std::unique_lock lock(signal.mutex);
    // The predicate covers a stop raised before the wait begins, and also spurious wakeups. The
    // lock is released before server->stop, so the mutex is not held while the daemon shuts down.
    signal.cv.wait(lock, [&signal] { return signal.stop; });
    lock.unlock();
    server->stop();
}

McpServerThread::McpServerThread(std::shared_ptr<const config::Settings> settings) {
    {
        std::lock_guard lock(stop_signal().mutex);
        // Cleared before the thread starts, so a stop left raised by an earlier McpServerThread
        // does not end this server at once.
        stop_signal().stop = false;
    }
    thread_ = std::thread([settings = std::move(settings)] {
        try {
            // A failure in start, such as a port already in use, ends only this thread. It is
            // logged and the thread returns, and the destructor's join then returns at once.
            run_mcp_server_blocking(*settings);
        } catch (const std::exception& e) {
            mcp_log().error(std::string("The MCP server stopped: ") + e.what());
        }
    });
}

McpServerThread::~McpServerThread() {
    {
        std::lock_guard lock(stop_signal().mutex);
        // Raised under the mutex and notified after the mutex is released, so the waiting thread
        // sees stop as true when it wakes; join then waits until the daemon has stopped.
        stop_signal().stop = true;
    }
    stop_signal().cv.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<McpServerThread> start_mcp_server_thread(std::shared_ptr<const config::Settings> settings) {
    // A null settings pointer is treated like a disabled server.
    if (!settings || !is_mcp_enabled(*settings)) return nullptr;
    return std::make_unique<McpServerThread>(std::move(settings));
}

}  // namespace corvalane::mcp
