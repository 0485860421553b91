#pragma once
// The frame's own HTTP request and response, filled and sent by the server engine; handlers see
// them only through Request.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/form_parser.hpp"

namespace corvalane::web {

// Header names compare without regard to case.
bool header_name_equals(std::string_view a, std::string_view b) noexcept;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of the header, or null.
const std::string* find_header(const HeaderList& headers, std::string_view name) noexcept;

struct HttpRequest {
    bool has_body() const { return chunked || content_length > 0; }

    std::string method;
    // The path, percent-decoded; `target` is the request line's address as sent.
    std::string path;
    std::string target;
    std::string version;
    HeaderList headers;
    // The query string's fields, decoded ("+" is a space), in order.
    std::vector<std::pair<std::string, std::string>> query;
    // The peer's address and the address and port of this end of the connection ("" / 0 when
    // unknown).
    std::string remote_addr;
    std::string local_addr;
    int local_port = 0;
    // How a body is framed: its declared length, or chunks of unknown total length.
    uint64_t content_length = 0;
    bool chunked = false;
    // The posted form, read while the body streamed in.
    FormData form;
};

// An open file sent from `offset` for `length` bytes; the server closes it once sent.
class FileBody {
public:
    FileBody() = default;
    FileBody(int fd, uint64_t offset, uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
    FileBody(FileBody&& other) noexcept { *this = std::move(other); }
    FileBody& operator=(FileBody&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
            offset_ = other.offset_;
            length_ = other.length_;
        }
        return *this;
    }
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    ~FileBody() { reset(); }

    bool open() const { return fd_ >= 0; }
    uint64_t offset() const { return offset_; }
    uint64_t length() const { return length_; }
    // Gives up the descriptor (to the server, which closes it).
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    // When open, the answer's body is this file instead of `body`.
    FileBody file;

    bool has_header(std::string_view name) const { return find_header(headers, name) != nullptr; }
    std::string header(std::string_view name) const;
    // Replaces every value of the header with this one.
    void set_header(const std::string& name, std::string value);
    // Adds one more value (Set-Cookie).
    void add_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
    void erase_header(std::string_view name);
    // Drops everything set so far: status, headers and body.
    void clear();
};

}  // namespace corvalane::web
