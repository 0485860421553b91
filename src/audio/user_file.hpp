#pragma once
// A user's file opened once for reading. It is opened without blocking (a pipe with no writer
// cannot hang the reader) and without following a link in its last component, and the opened
// descriptor itself must be a regular file. Everything read from the file afterwards (content
// hash, WAV header, tags) comes from that one descriptor, so a file swapped at the path in the
// meantime, for a pipe, a device or a link, is never read.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors.hpp"

namespace corvalane::audio {

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership: the caller closes the descriptor.
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// "[Errno 2] No such file or directory: '/music/a.wav'": the system's description of a failure.
std::string os_error_text(int error_number, const std::string& path);

// The failure to open a user's file, with the system's error number.
class FileOpenError : public OSError {
public:
    FileOpenError(int error_number, const std::string& path)
        : OSError(os_error_text(error_number, path)), error_number_(error_number) {}
    int error_number() const { return error_number_; }
    // True when nothing that could be read as a file of its own is at the path: it does not
    // exist, a folder on the way is a file, the name is too long, or it is a link (never
    // followed) or runs into a loop of links.
    bool names_no_file() const;

private:
    int error_number_;
};

struct UserFile {
    UniqueFd fd;
    std::string path;       // as given; for file types and messages
    struct stat status {};  // of the opened descriptor
};

// Opens the file for reading as described above. Throws FileOpenError with the system's reason:
// "Is a directory" for a folder, "Invalid argument" for a pipe, device or socket, "Too many
// levels of symbolic links" for a link.
UserFile open_user_file(const std::string& path);

// Reads up to `size` bytes at `offset` of the open file, repeating short reads; returns how many
// were read (fewer only at the end of the file). Throws OSError on a read error.
std::size_t read_at(const UserFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t size);

}  // namespace corvalane::audio
