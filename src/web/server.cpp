/*
 * Serves HTTP on a socket bound in advance. libmicrohttpd's polling threads read requests, and a
 * worker pool runs the slower handlers. Each request gets an Exchange that moves through phases:
 * the request line and headers are read and the handler admits or refuses it, the body is fed to a
 * form parser within limits, and the answer is made either inline on the network thread or on a
 * worker while the connection is suspended. bind() must succeed before serve(), which blocks until
 * stop() is called from another thread. It then quiesces the engine, drains the workers and waits
 * briefly for suspended answers before stopping.
 */
#include "web/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "core/logging.hpp"

namespace corvalane::web {

namespace {

// Created on first use; the initialisation of a function-local static is thread-safe, so network
// threads and workers can all call this.
const logging::Logger& server_log() {
    static const logging::Logger logger = logging::get_logger("web");
    return logger;
}

// Returns an empty string for null or for any family other than IPv4 or IPv6, because the zeroed
// buffer is then left untouched. The buffer is sized for the longest IPv6 text.
std::string address_text(const sockaddr* addr) {
    if (!addr) return "";
    char buf[INET6_ADDRSTRLEN] = {};
    if (addr->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
    } else if (addr->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf);
    }
    return buf;
}

// Gives the port in host byte order, or 0 for other families. addr must not be null.
int address_port(const sockaddr* addr) {
    if (addr->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    if (addr->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
    return 0;
}

// The engine calls this once per header. Headers are appended in arrival order with duplicates
// kept, and a null key or value becomes an empty string. Returning MHD_YES keeps the iteration
// going over every header.
MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HeaderList*>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// The query's fields decoded like a URL-encoded form (within the connection's own memory limit,
// so only the count of fields needs a bound here).
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    FormLimits limits;
    limits.max_field_bytes = limits.max_text_bytes = std::numeric_limits<size_t>::max() / 4;
    limits.max_fields = 10000;
    // Only the parsed fields are kept; the rest of the parse result is discarded.
    return parse_form("application/x-www-form-urlencoded", query, limits).fields;
}

// Frees the heap string that queue() gave the engine as a response body, once the engine no longer
// needs the buffer.
void free_string(void* cls) { delete static_cast<std::string*>(cls); }

// Makes room for the connection limit: the soft limit of open files raised toward it (never past
// the hard limit).
void allow_open_files(rlim_t wanted) {
    rlimit files{};
    // Nothing changes if the limit cannot be read or is already high enough, and a failing
    // setrlimit leaves the old limit. Example: soft 1024, hard 4096, wanted 2256 gives 2256; with
    // a hard limit of 2048 it gives 2048.
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= wanted) return;
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

// Runs handlers off the network threads. Jobs submitted before drain() all run. The idle hook runs
// on a worker once a second has passed without a job or a request answered inline.
class HttpServer::WorkerPool {
public:
    // The threads start at once, and each one runs run() until drain() closes the pool.
    WorkerPool(unsigned count, std::function<void()> on_idle) : on_idle_(std::move(on_idle)) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
    }
    ~WorkerPool() { drain(); }

    // Returns false once drain() has closed the pool: the job is not queued, and the caller must
    // answer by itself. The notify happens after the lock is released.
    bool submit(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
        return true;
    }

    // A request answered on a network thread: work that puts the idle hook off like a job.
    void note_work() noexcept {
        // The time is stored as a count of steady-clock ticks so it fits in an atomic. worked_ is
        // written only when it is still false.
        last_work_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        if (!worked_.load(std::memory_order_relaxed)) worked_.store(true, std::memory_order_relaxed);
    }

    // Refuses new jobs, finishes the queued ones and ends the threads.
    void drain() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    using Clock = std::chrono::steady_clock;
    // Used both as the wait slice and as the quiet period the idle hook needs.
    static constexpr std::chrono::seconds IDLE_AFTER{1};

    // With last_work_ still 0, the time reads as the clock's epoch, so the pool counts as quiet.
    bool quiet_for_a_while() const noexcept {
        const Clock::time_point last{Clock::duration(last_work_.load(std::memory_order_relaxed))};
        return Clock::now() - last >= IDLE_AFTER;
    }

    void run() {
        for (;;) {
            std::function<void()> job;
            bool tidy = false;
            {
                std::unique_lock lock(mutex_);
                // A worker that waited a whole second with nothing running and work done since
                // the last time runs the idle hook.
                while (!closed_ && jobs_.empty() && !tidy) {
                    // Example: a request ends at t=0.2. A worker timing out at t=1.1 sees only 0.9
                    // s of quiet and waits again, then runs the hook at t=2.1. Clearing worked_
                    // under the lock lets just one worker run the hook per quiet spell, and not
                    // again until new work arrives.
                    if (cv_.wait_for(lock, IDLE_AFTER) == std::cv_status::timeout && !closed_ && jobs_.empty() &&
                        running_ == 0 && worked_.load(std::memory_order_relaxed) && quiet_for_a_while()) {
                        worked_.store(false, std::memory_order_relaxed);
                        tidy = true;
                    }
                }
                // Without tidy, the loop ended because the pool closed or a job arrived, so an
                // empty queue means closed and drained, and the worker exits.
                if (!tidy) {
                    if (jobs_.empty()) return;
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                    // running_ is raised under the same lock the idle check reads it under, so a
                    // job in progress never looks idle.
                    ++running_;
                    worked_.store(true, std::memory_order_relaxed);
                }
            }
            if (tidy) {
                try {
                    // Exceptions from the hook are swallowed so the worker thread keeps serving.
                    if (on_idle_) on_idle_();
                } catch (...) {}
                continue;
            }
            job();
            // Recorded after the job, so the quiet second is measured from the end of the work,
            // not its start.
            note_work();
            std::lock_guard lock(mutex_);
            --running_;
        }
    }

    std::function<void()> on_idle_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool closed_ = false;
    unsigned running_ = 0;              // jobs being run
    std::atomic<bool> worked_{false};   // work was done since the idle hook last ran
    std::atomic<Clock::rep> last_work_{0};  // when the last work ended (Clock ticks)
    std::vector<std::thread> threads_;
};

// One request on a connection, from its request line to its answer.
struct HttpServer::Exchange {
    // NEW until the headers are read, BODY while upload data arrives, WORKING while a worker
    // answers, READY when that answer waits to be queued, ANSWERED once it is queued. The phase is
    // atomic because a worker sets READY while network threads read it.
    enum class Phase { NEW, BODY, WORKING, READY, ANSWERED };

    explicit Exchange(std::string uri) : target(std::move(uri)) {}

    std::string target;
    HttpRequest request;
    HttpResponse response;
    Admission admission;
    // Present only for an admitted request whose body is read, and dropped when the body grows too
    // large.
    std::unique_ptr<FormParser> parser;
    uint64_t body_bytes = 0;
    bool body_too_large = false;
    std::atomic<Phase> phase{Phase::NEW};
};

// The engine's callbacks, with access to the server's insides.
struct ServerCallbacks {
    using Exchange = HttpServer::Exchange;

    // The engine calls this with the raw URI before the first on_request. The Exchange it returns
    // becomes the request's req_cls and is deleted in on_completed.
    static void* on_uri(void*, const char* uri, MHD_Connection*) { return new Exchange(uri ? uri : ""); }

    static void on_completed(void*, MHD_Connection*, void** req_cls, MHD_RequestTerminationCode) {
        delete static_cast<Exchange*>(*req_cls);
        *req_cls = nullptr;
    }

    // Messages longer than the buffer are cut short by vsnprintf. Trailing line ends are trimmed
    // before logging at debug level.
    static void on_log(void*, const char* format, va_list args) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, args);
        std::string message(buf);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        server_log().debug("HTTP engine: " + message);
    }

    static void read_request_line(Exchange& ex, MHD_Connection* connection, const char* method, const char* version) {
        HttpRequest& rq = ex.request;
        rq.method = method ? method : "";
        rq.version = version ? version : "";
        std::string_view target = ex.target;
        // An absolute address ("http://host/path") is read as its path.
        for (std::string_view scheme : {"http://", "https://"}) {
            if (target.substr(0, scheme.size()) == scheme) {
                const size_t slash = target.find('/', scheme.size());
                target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            }
        }
        rq.target = std::string(target);
        // target keeps the raw form. Only the part before '?' is percent-decoded into path, and
        // the part after it is parsed into query fields.
        const size_t question = target.find('?');
        rq.path = percent_decode(target.substr(0, question));
        if (question != std::string_view::npos) rq.query = parse_query(target.substr(question + 1));
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &rq.headers);

        if (auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            rq.remote_addr = address_text(info->client_addr);
        // The local address and port are the ones the client actually reached, read from the
        // connection's own socket.
        if (auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
            sockaddr_storage local{};
            socklen_t len = sizeof local;
            if (getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
                rq.local_addr = address_text(reinterpret_cast<sockaddr*>(&local));
                rq.local_port = address_port(reinterpret_cast<sockaddr*>(&local));
            }
        }
        // Compared in lower case: any value containing "chunked" marks the request as chunked.
        if (const std::string* te = find_header(rq.headers, "Transfer-Encoding")) {
            std::string lower = *te;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            rq.chunked = lower.find("chunked") != std::string::npos;
        }
        // Ignored for chunked requests. strtoull reads only the leading digits, so "12abc" gives
        // 12 and text with no digits gives 0.
        if (const std::string* cl = find_header(rq.headers, "Content-Length"); cl && !rq.chunked) {
            rq.content_length = std::strtoull(cl->c_str(), nullptr, 10);
        }
    }

    // A file response hands its descriptor to the engine, which sends length bytes from offset.
    // Any other response moves the body to a heap string that free_string releases. If the engine
    // refuses, the descriptor or string is freed here, and MHD_NO ends the connection. The
    // response is destroyed after queuing because the engine holds its own reference.
    static MHD_Result queue(MHD_Connection* connection, Exchange& ex) {
        HttpResponse& res = ex.response;
        MHD_Response* response = nullptr;
        if (res.file.open()) {
            const uint64_t offset = res.file.offset();
            const uint64_t length = res.file.length();
            const int fd = res.file.release();
            response = MHD_create_response_from_fd_at_offset64(length, fd, offset);
            if (!response) ::close(fd);
        } else {
            auto* body = new std::string(std::move(res.body));
            response =
                MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), &free_string, body);
            if (!response) delete body;
        }
        if (!response) return MHD_NO;
        // A header the engine refuses is logged and skipped; the others are still sent.
        for (const auto& [name, value] : res.headers) {
            if (MHD_add_response_header(response, name.c_str(), value.c_str()) != MHD_YES)
                server_log().warning("Dropped a response header the engine refused: " + name);
        }
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(res.status), response);
        MHD_destroy_response(response);
        ex.phase = Exchange::Phase::ANSWERED;
        return queued;
    }

    // Any std::exception from the handler discards what it partly set and becomes a plain-text
    // 500.
    static void respond(HttpServer& server, Exchange& ex) noexcept {
        try {
            server.handler_.respond(ex.request, ex.admission, ex.response);
        } catch (const std::exception& e) {
            server_log().error(std::string("Unhandled error while answering a request: ") + e.what());
            ex.response.clear();
            ex.response.status = 500;
            ex.response.body = "Internal Server Error";
            ex.response.set_header("Content-Type", "text/plain; charset=utf-8");
        }
    }

    // The request is complete (its body read, or none to read): answer it here, or on a worker
    // while the connection waits suspended.
    static MHD_Result answer(HttpServer& server, Exchange& ex, MHD_Connection* connection) {
        // Refused requests, and those admitted to run inline, are answered on the network thread.
        // note_work puts off the idle hook just as a job would.
        if (ex.admission.runs_inline || ex.admission.refuse_status != 0) {
            respond(server, ex);
            server.workers_->note_work();
            return queue(connection, ex);
        }
        // WORKING and unanswered_ are set before suspending. Engine calls that arrive meanwhile
        // then do nothing, and serve() can wait for the answer.
        ex.phase = Exchange::Phase::WORKING;
        ++server.unanswered_;
        MHD_suspend_connection(connection);
        // READY is set before the connection resumes, so the engine's next call queues the answer.
        const bool submitted = server.workers_->submit([&server, &ex, connection] {
            respond(server, ex);
            ex.phase = Exchange::Phase::READY;
            MHD_resume_connection(connection);
        });
        if (!submitted) {
            // Shutting down: no worker takes it any more.
            ex.response.clear();
            // The 503 goes out through the same READY path, so unanswered_ is lowered when it is
            // queued.
            ex.response.status = 503;
            ex.response.body = "Corvalane is shutting down.";
            ex.response.set_header("Content-Type", "text/plain; charset=utf-8");
            ex.phase = Exchange::Phase::READY;
            MHD_resume_connection(connection);
        }
        return MHD_YES;
    }

    // The engine calls this several times per request, and the phase decides what each call does.
    static MHD_Result on_request(void* cls, MHD_Connection* connection, const char*, const char* method,
                                 const char* version, const char* upload_data, size_t* upload_data_size,
                                 void** req_cls) {
        auto& server = *static_cast<HttpServer*>(cls);
        // req_cls is normally set by on_uri; if it is not, an Exchange with target "/" is made
        // here.
        if (!*req_cls) *req_cls = new Exchange("/");
        auto& ex = *static_cast<Exchange*>(*req_cls);
        switch (ex.phase.load()) {
            case Exchange::Phase::NEW: {
                read_request_line(ex, connection, method, version);
                try {
                    ex.admission = server.handler_.admit(ex.request);
                } catch (const std::exception& e) {
                    server_log().error(std::string("Could not admit a request: ") + e.what());
                    // MHD_NO makes the engine end the connection without an answer.
                    return MHD_NO;
                }
                // A body that is refused is answered at once and never read (the connection then
                // closes); everything else is answered once the request is complete, which keeps
                // the connection open for the next one.
                if (ex.admission.refuse_status != 0 && ex.request.has_body()) return answer(server, ex, connection);
                // A parser is made only for an admitted body that the admission asks to read. Any
                // other body is consumed and discarded in the BODY phase.
                if (ex.admission.refuse_status == 0 && ex.admission.read_body && ex.request.has_body()) {
                    const std::string* type = find_header(ex.request.headers, "Content-Type");
                    ex.parser = FormParser::create(type ? *type : std::string(), ex.admission.limits);
                }
                // Returning without queuing lets the engine deliver the body over later calls,
                // then make one final call with size zero.
                ex.phase = Exchange::Phase::BODY;
                return MHD_YES;
            }
            case Exchange::Phase::BODY: {
                const uint64_t limit = ex.admission.limits.max_body_bytes();
                // Setting the size to 0 tells the engine all of this data was consumed. Example:
                // with a 1 MB limit, the parser is dropped at 1 MB plus one byte. Data is then
                // counted and discarded up to 2 MB, and beyond that MHD_NO ends the connection.
                if (*upload_data_size > 0) {
                    const size_t n = *upload_data_size;
                    *upload_data_size = 0;
                    ex.body_bytes += n;
                    if (!ex.body_too_large && ex.body_bytes > limit) {
                        // A body in chunks has no declared length: it is counted as it comes and
                        // dropped past the limit. One that goes on far past it ends the connection.
                        ex.body_too_large = true;
                        ex.parser.reset();
                    }
                    if (ex.body_too_large) return ex.body_bytes > 2 * limit ? MHD_NO : MHD_YES;
                    if (ex.parser) ex.parser->feed(std::string_view(upload_data, n));
                    return MHD_YES;
                }
                // The final call ends the body. An oversize one leaves the handler a form marked
                // TOO_LARGE, with a message built from the limits.
                if (ex.body_too_large) {
                    ex.request.form = FormData{};
                    ex.request.form.problem = FormProblem::TOO_LARGE;
                    ex.request.form.problem_message = form_too_large_message(ex.admission.limits);
                } else if (ex.parser) {
                    ex.request.form = ex.parser->finish();
                }
                ex.parser.reset();
                return answer(server, ex, connection);
            }
            case Exchange::Phase::READY: {
                // The worker's answer is now queued on a network thread, so it no longer counts as
                // unanswered.
                --server.unanswered_;
                return queue(connection, ex);
            }
            // Calls while a worker holds the request, or after the answer is queued, do nothing.
            case Exchange::Phase::WORKING:
            case Exchange::Phase::ANSWERED:
                return MHD_YES;
        }
        return MHD_NO;
    }
};

// Only a reference to the handler is kept, so the handler must outlive the server.
HttpServer::HttpServer(HttpHandler& handler, ServerLimits limits) : handler_(handler), limits_(limits) {}

// The socket is closed here only while this object still holds it; serve() gives it up after
// quiescing.
HttpServer::~HttpServer() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool HttpServer::bind(const std::string& host, int port) {
    // Accepts only numeric IPv4 or IPv6 addresses (no host names) and ports 0 to 65535, and binds
    // only once.
    if (port < 0 || port > 65535 || listen_fd_ >= 0) return false;
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        addr_len = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        addr_len = sizeof *v6;
    } else {
        return false;
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // SO_REUSEADDR (never SO_REUSEPORT, which would let a second server share the port).
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // On failure the socket is closed and listen_fd_ stays -1, so bind can be tried again.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || ::listen(fd, limits_.listen_backlog) != 0) {
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    return true;
}

void HttpServer::serve() {
    {
        std::lock_guard lock(mutex_);
        // A stop() that came first makes serve() return without starting anything.
        if (stop_requested_) return;
    }
    if (listen_fd_ < 0) throw std::runtime_error("The server has no bound socket to serve on.");
    // Each connection is a descriptor, and a preview's file one more; the rest of the process needs
    // a few besides.
    allow_open_files(2 * static_cast<rlim_t>(limits_.max_connections) + 256);
    // The workers are created before the engine so every callback finds workers_ set. Their idle
    // hook calls the handler's idle().
    workers_ = std::make_unique<WorkerPool>(limits_.workers, [this] { handler_.idle(); });
    // The engine polls with epoll on its own threads. Suspend and resume are what let workers
    // answer, and engine errors go to on_log.
    const unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    MHD_Daemon* daemon =
        MHD_start_daemon(flags, 0, nullptr, nullptr, &ServerCallbacks::on_request, this, MHD_OPTION_LISTEN_SOCKET,
                         static_cast<MHD_socket>(listen_fd_), MHD_OPTION_THREAD_POOL_SIZE,
                         static_cast<unsigned>(limits_.network_threads), MHD_OPTION_CONNECTION_LIMIT,
                         static_cast<unsigned>(limits_.max_connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
                         static_cast<unsigned>(limits_.max_connections_per_address), MHD_OPTION_CONNECTION_TIMEOUT,
                         static_cast<unsigned>(limits_.connection_timeout_seconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                         static_cast<size_t>(limits_.connection_memory_bytes), MHD_OPTION_URI_LOG_CALLBACK,
                         &ServerCallbacks::on_uri, this, MHD_OPTION_NOTIFY_COMPLETED, &ServerCallbacks::on_completed,
                         this, MHD_OPTION_EXTERNAL_LOGGER, &ServerCallbacks::on_log, this, MHD_OPTION_END);
    // The workers are drained before throwing; listen_fd_ is kept, so the destructor closes it.
    if (!daemon) {
        workers_->drain();
        throw std::runtime_error("The HTTP server could not start.");
    }
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stop_requested_; });
    }
    // No new connections; the requests in hand are finished and their answers sent.
    const MHD_socket quiesced = MHD_quiesce_daemon(daemon);
    if (quiesced != MHD_INVALID_SOCKET) ::close(quiesced);
    listen_fd_ = -1;
    // Draining runs every queued job, so each suspended connection is resumed with an answer.
    workers_->drain();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Waits at most 2 seconds, in 5 ms steps, for READY answers to be queued, then stops the
    // engine either way.
    while (unanswered_ > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MHD_stop_daemon(daemon);
    // Reset only after the engine has stopped, when no callback can reach the pool.
    workers_.reset();
}

// Can be called from any thread, before or during serve(). The flag is set under the lock so
// serve()'s wait cannot miss it.
void HttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
    }
    cv_.notify_all();
}

}  // namespace corvalane::web
