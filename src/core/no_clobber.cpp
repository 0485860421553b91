#include "core/no_clobber.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace corvalane::no_clobber {

namespace {

// An owned descriptor, closed on every path out of an operation.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(Descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Closes now, reporting the error of the close itself.
    int close_now() {
        const int r = ::close(fd);
        fd = -1;
        return r;
    }
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void check_path_text(const std::string& path) {
    if (path.empty()) throw FileSystemError::at(ENOENT, path);
    if (path.find('\0') != std::string::npos) throw FileSystemError::at(EINVAL, path);
}

// Opens the source for reading: without following a final link and without blocking (a pipe put
// in its place cannot hang the copy); the opened file must be the checked one.
Descriptor open_source(const std::string& source, const struct stat& expected) {
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (in.fd < 0) {
        const int e = errno;
        // A link put in the file's place is refused at the open itself.
        if (e == ELOOP) throw ValueError(SOURCE_CHANGED);
        throw FileSystemError::at(e, source);
    }
    struct stat opened {};
    if (::fstat(in.fd, &opened) != 0) throw FileSystemError::at(errno, source);
    if (!S_ISREG(opened.st_mode) || !same_file(opened, expected)) throw ValueError(SOURCE_CHANGED);
    const int flags = ::fcntl(in.fd, F_GETFL);
    if (flags >= 0) ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return in;
}

// The operating system's exclusive create, with the default permissions of new files.
Descriptor create_new(const std::string& path) {
    Descriptor out(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (out.fd < 0) throw FileSystemError::at(errno, path);
    return out;
}

void write_all(int fd, const unsigned char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError::at(errno, path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

FileSystemError FileSystemError::at(int error_number, const std::string& path) {
    return FileSystemError(error_number, "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) +
                                             ": '" + path + "'");
}

struct stat require_regular_file(const std::string& path) {
    check_path_text(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw FileSystemError::at(errno, path);
    if (!S_ISREG(st.st_mode)) throw ValueError(NOT_AN_ORDINARY_FILE);
    return st;
}

void copy_file_exclusive(const std::string& source, const std::string& destination, const CopyObserver& observer) {
    const struct stat expected = require_regular_file(source);
    check_path_text(destination);
    Descriptor in = open_source(source, expected);
    // The exclusive create refuses any entry at the path, links included (never followed), even
    // one that appeared after the caller's own checks.
    Descriptor out = create_new(destination);

    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(COPY_CHUNK_BYTES);
#if defined(__linux__)
    // The kernel copies each chunk itself; the observer is given the chunk as read back from the
    // copy, so the source is read once and what is observed is what the copy holds. Where the
    // kernel cannot copy between the two files (another file system on an older kernel, a file
    // system without the call), the plain read and write below do it.
    for (off_t offset = 0;;) {
        const ssize_t got = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, COPY_CHUNK_BYTES, 0);
        if (got < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            const bool unsupported = e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == EPERM;
            if (offset == 0 && unsupported) break;
            throw FileSystemError::at(e, destination);
        }
        if (got == 0) {
            if (out.close_now() != 0) throw FileSystemError::at(errno, destination);
            in.close_now();
            return;
        }
        if (observer) {
            size_t done = 0;
            while (done < static_cast<size_t>(got)) {
                const ssize_t n = ::pread(out.fd, buffer.get() + done, static_cast<size_t>(got) - done,
                                          offset + static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) throw FileSystemError::at(n < 0 ? errno : EIO, destination);
                done += static_cast<size_t>(n);
            }
            observer(buffer.get(), done);
        }
        offset += got;
    }
#endif
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer.get(), COPY_CHUNK_BYTES);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError::at(errno, source);
        }
        if (got == 0) break;
        write_all(out.fd, buffer.get(), static_cast<std::size_t>(got), destination);
        if (observer) observer(buffer.get(), static_cast<std::size_t>(got));
    }
    if (out.close_now() != 0) throw FileSystemError::at(errno, destination);
    in.close_now();
}

void write_new_file(const std::string& path, std::string_view bytes) {
    check_path_text(path);
    Descriptor out = create_new(path);
    write_all(out.fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), path);
    if (out.close_now() != 0) throw FileSystemError::at(errno, path);
}

namespace detail {

void link_then_unlink(const std::string& source, const std::string& destination, const struct stat& expected) {
    if (::link(source.c_str(), destination.c_str()) != 0) {
        const int e = errno;
        // File systems without hard links (FAT, some network shares) cannot move without replacing.
        if (e == EPERM || e == EOPNOTSUPP) throw FileSystemError(ENOTSUP, NO_REPLACE_UNSUPPORTED);
        throw FileSystemError::at(e, destination);
    }
    // The new name must be the checked file, and so must the old name at the moment it is
    // removed; otherwise both names stay and nothing is lost.
    struct stat at_destination {};
    struct stat at_source {};
    if (::lstat(destination.c_str(), &at_destination) != 0) throw FileSystemError::at(errno, destination);
    if (!same_file(at_destination, expected)) throw ValueError(SOURCE_CHANGED);
    if (::lstat(source.c_str(), &at_source) != 0) throw FileSystemError::at(errno, source);
    if (!S_ISREG(at_source.st_mode) || !same_file(at_source, expected)) throw ValueError(SOURCE_CHANGED);
    if (::unlink(source.c_str()) != 0) throw FileSystemError::at(errno, source);
}

}  // namespace detail

void rename_file_noreplace(const std::string& source, const std::string& destination) {
    const struct stat expected = require_regular_file(source);
    check_path_text(destination);
#if defined(__linux__)
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    const int r = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    const int r = static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), 1 /* RENAME_NOREPLACE */));
#else
#define CORVALANE_NO_RENAMEAT2
    (void)expected;
    throw FileSystemError(ENOTSUP, NO_REPLACE_UNSUPPORTED);
#endif
#ifndef CORVALANE_NO_RENAMEAT2
    if (r == 0) return;
    const int e = errno;
    // The kernel (ENOSYS) or the file system (EINVAL) lacks the no-replace flag.
    if (e == ENOSYS || e == EINVAL) return detail::link_then_unlink(source, destination, expected);
    throw FileSystemError::at(e, destination);
#endif
#else
    (void)expected;
    throw FileSystemError(ENOTSUP, PLATFORM_UNSUPPORTED);
#endif
}

}  // namespace corvalane::no_clobber
