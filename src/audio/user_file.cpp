/*
 * Implements the owned descriptor, the error text and the one-time open of a user's file.
 * open_user_file must succeed before read_at is used, and every later read goes through the
 * descriptor it stored, at an explicit offset rather than a shared file position.
 */
#include "audio/user_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace corvalane::audio {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // The self-check stops a move onto itself from closing the descriptor it still holds.
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string os_error_text(int error_number, const std::string& path) {
    return "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": '" + path + "'";
}

bool FileOpenError::names_no_file() const {
    return error_number_ == ENOENT || error_number_ == ENOTDIR || error_number_ == ENAMETOOLONG ||
           error_number_ == ELOOP;
}

UserFile open_user_file(const std::string& path) {
    // c_str() would end the path at the first NUL and so open a shorter, different name; such a
    // path is refused with "Invalid argument" instead.
    if (path.find('\0') != std::string::npos) throw FileOpenError(EINVAL, path);
    UserFile file;
    file.path = path;
    file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!file.fd) throw FileOpenError(errno, path);
    if (::fstat(file.fd.get(), &file.status) != 0) throw FileOpenError(errno, path);
    if (S_ISDIR(file.status.st_mode)) throw FileOpenError(EISDIR, path);
    if (!S_ISREG(file.status.st_mode)) throw FileOpenError(EINVAL, path);
    // Reading a regular file never blocks anyway; the flag is dropped so that readers see an
    // ordinary descriptor.
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    // If F_GETFL fails, the descriptor simply keeps O_NONBLOCK.
    if (flags >= 0) ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

std::size_t read_at(const UserFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // Past INT64_MAX the position no longer fits in off_t, so reading stops and returns a
        // short count.
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
        // pread leaves the descriptor's file position untouched, so reads at different offsets
        // need no seeking.
        ssize_t n = ::pread(file.fd.get(), buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OSError(os_error_text(errno, file.path));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace corvalane::audio
