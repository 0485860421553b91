#pragma once
// The HTTP engine under the frame: GNU libmicrohttpd with epoll on a small pool of network
// threads, where an idle or slow connection costs no thread. Handlers run on a separate pool of
// workers while their connection waits suspended; a request body is read only when the
// application admits it, within the limit it names, and streams into the form parser.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "web/form_parser.hpp"
#include "web/message.hpp"

namespace corvalane::web {

struct Route;

// What the application decides once a request's headers are in.
struct Admission {
    // Non-zero: answer with this error at once; a body the request carries is never read.
    int refuse_status = 0;
    std::string refuse_detail;
    // Read the body into a form within these limits (a larger body is refused before reading).
    bool read_body = false;
    FormLimits limits;
    // Answer on the network thread instead of a worker.
    bool runs_inline = false;
    // The matched route and its path parameters, handed back to respond().
    const Route* route = nullptr;
    std::unordered_map<std::string, std::string> params;
};

class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // Called with the request's line and headers (no form yet).
    virtual Admission admit(const HttpRequest& request) = 0;
    // Produces the answer: to a refusal, or to the admitted request with its form read.
    virtual void respond(const HttpRequest& request, const Admission& admission, HttpResponse& response) = 0;
    // Called on a worker once the server has had nothing to do for a second after some work: a
    // time to hand memory back.
    virtual void idle() {}
};

// The engine's fixed limits.
struct ServerLimits {
    // Network threads (each one epoll loop) and handler workers.
    unsigned network_threads = 2;
    unsigned workers = 16;
    // Connections at once, in all and from one client address.
    unsigned max_connections = 2048;
    unsigned max_connections_per_address = 64;
    // Seconds a connection may stay silent (idle between requests, or trickling nothing).
    unsigned connection_timeout_seconds = 10;
    // Memory for one connection's request line, headers and buffers.
    size_t connection_memory_bytes = 32 * 1024;
    // Connections the kernel may hold before they are accepted.
    int listen_backlog = 512;
};

class HttpServer {
public:
    HttpServer(HttpHandler& handler, ServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listening socket (SO_REUSEADDR, so a restart binds at once beside the closing
    // connections of the last run); false when the address cannot be had.
    bool bind(const std::string& host, int port);
    // Serves until stop(): the network threads and workers run until then; requests being
    // handled when it comes are finished and answered.
    void serve();
    // Safe from any thread, also before serve() has started.
    void stop();

    struct Exchange;

private:
    class WorkerPool;
    friend struct ServerCallbacks;

    void start_work(Exchange& exchange, void* connection);

    HttpHandler& handler_;
    ServerLimits limits_;
    int listen_fd_ = -1;
    std::unique_ptr<WorkerPool> workers_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_requested_ = false;
    // Requests handed to a worker whose answers are not yet queued.
    std::atomic<int> unanswered_{0};
};

}  // namespace corvalane::web
