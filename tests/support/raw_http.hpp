#pragma once
// HTTP spoken by hand over one loopback TCP connection, for the tests that need what a client
// library hides: a chosen source address, a request sent in pieces or never finished, a body in
// chunks, the connection itself staying open or being closed by the server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct RawResponse {
    int status = 0;  // 0 when no complete answer came
    std::string head;
    std::string body;

    // The header's value (names compared without regard to case), "" when absent.
    std::string header(const std::string& name) const {
        std::string lower_head;
        for (char c : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string key = "\r\n";
        for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        key += ":";
        size_t pos = lower_head.find(key);
        if (pos == std::string::npos) return "";
        pos += key.size();
        while (pos < head.size() && head[pos] == ' ') ++pos;
        return head.substr(pos, head.find("\r\n", pos) - pos);
    }
};

class RawConnection {
public:
    // Connects to host:port, from `source` when given (another loopback address stands in for
    // another machine).
    RawConnection(const std::string& host, int port, const std::string& source = "") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (!source.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source.c_str(), &local.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                close();
                return;
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        // Within two seconds, or not at all.
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            pollfd p{fd_, POLLOUT, 0};
            int error = 0;
            socklen_t len = sizeof error;
            if (errno != EINPROGRESS || poll(&p, 1, 2000) != 1 ||
                getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
                close();
                return;
            }
        }
        fcntl(fd_, F_SETFL, 0);
    }
    ~RawConnection() { close(); }
    RawConnection(RawConnection&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}
    RawConnection(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool send(std::string_view data) {
        size_t done = 0;
        while (fd_ >= 0 && done < data.size()) {
            ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }

    // Reads one answer: its head, then a body of Content-Length bytes, in chunks, or up to the
    // end of the connection. Status 0 when none came within the time-out.
    RawResponse read_response(std::chrono::milliseconds timeout = std::chrono::seconds(10), bool head_only = false) {
        RawResponse res;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline)) return res;
        }
        res.head = pending_.substr(0, end + 2);
        pending_.erase(0, end + 4);
        if (res.head.size() > 12) res.status = std::atoi(res.head.c_str() + 9);
        if (head_only) return res;
        const std::string length = res.header("Content-Length");
        if (!length.empty()) {
            const size_t want = std::strtoull(length.c_str(), nullptr, 10);
            while (pending_.size() < want)
                if (!fill(deadline)) break;
            res.body = pending_.substr(0, want);
            pending_.erase(0, std::min(want, pending_.size()));
        } else if (res.header("Transfer-Encoding").find("chunked") != std::string::npos) {
            for (;;) {
                size_t line;
                while ((line = pending_.find("\r\n")) == std::string::npos)
                    if (!fill(deadline)) return res;
                const size_t size = std::strtoull(pending_.c_str(), nullptr, 16);
                while (pending_.size() < line + 2 + size + 2)
                    if (!fill(deadline)) return res;
                res.body += pending_.substr(line + 2, size);
                pending_.erase(0, line + 2 + size + 2);
                if (size == 0) break;
            }
        } else {
            while (fill(deadline)) {}
            res.body = std::move(pending_);
            pending_.clear();
        }
        return res;
    }

    // True while the server keeps the connection open (nothing more to read and no end seen).
    bool still_open() {
        if (fd_ < 0) return false;
        char c;
        ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return true;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (fd_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string pending_;
};

// A request's text: the request line, Host, the extra header lines and the body as given (the
// caller states its framing).
inline std::string raw_request(const std::string& method, const std::string& path,
                               const std::vector<std::string>& headers = {}, const std::string& body = "") {
    std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    return out + "\r\n" + body;
}

// A body as one chunk per piece, and the last chunk.
inline std::string chunked(const std::vector<std::string>& pieces) {
    std::string out;
    char size[32];
    for (const auto& p : pieces) {
        snprintf(size, sizeof size, "%zx\r\n", p.size());
        out += size + p + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Lets this process hold as many sockets as the hard limit allows.
inline void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The resident memory of a process in KiB (0 when unknown).
inline long resident_kib(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (fgets(line, sizeof line, f))
        if (std::string_view(line).substr(0, 6) == "VmRSS:") kib = std::atol(line + 6);
    fclose(f);
    return kib;
}

}  // namespace testsupport
