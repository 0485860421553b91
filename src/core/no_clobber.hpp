#pragma once
// The two file operations that can never overwrite, replace or delete anything: an exclusive copy
// of one ordinary file into a path that must not exist yet, and a move of one ordinary file that
// fails rather than replace an existing destination. Both look at the file system objects
// themselves only: approval of the operation and containment in allowed folders are the callers'
// duties. They guard against accidents and ordinary races, not against a hostile program of the
// same user that swaps folders while an operation runs.
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors.hpp"

namespace corvalane::no_clobber {

// The size of each read of the copy loop.
inline constexpr std::size_t COPY_CHUNK_BYTES = 1048576;

inline constexpr const char* NOT_AN_ORDINARY_FILE =
    "Only ordinary files may be copied or moved; links and folders are refused.";
inline constexpr const char* SOURCE_CHANGED = "Source file changed before copying; review the operation again.";
inline constexpr const char* NO_REPLACE_UNSUPPORTED = "This system does not support no-replace file moves.";
inline constexpr const char* PLATFORM_UNSUPPORTED = "No-replace file moves are not supported on this platform.";

// An operating-system error with its error number, such as
// "[Errno 17] File exists: '/out/master/a.wav'".
class FileSystemError : public OSError {
public:
    FileSystemError(int error_number, const std::string& message) : OSError(message), error_number_(error_number) {}
    // The system's description of the error number, naming the path.
    static FileSystemError at(int error_number, const std::string& path);
    int error_number() const { return error_number_; }

private:
    int error_number_;
};

// The status of the path read without following a final link. Anything but a regular file (a
// link, a folder, a device, a pipe) raises ValueError NOT_AN_ORDINARY_FILE; a path where nothing
// is raises FileSystemError ENOENT.
struct stat require_regular_file(const std::string& path);

// Called with each block of bytes of the copy once it has been written, in file order.
using CopyObserver = std::function<void(const unsigned char* data, std::size_t size)>;

// Copies the content of the regular file `source` into a new file `destination`, which the
// operating system creates exclusively (it fails with EEXIST when anything is at that path: a
// file, a folder, a pipe or a link, dangling or not). The opened source must be the very file
// whose status was checked (else ValueError SOURCE_CHANGED). Content only: the copy gets the
// default permissions of new files, no times or attributes, and no sync is requested. A copy
// that fails after the destination was created leaves the partial file where it is. Other
// failures raise FileSystemError with the system's error number.
void copy_file_exclusive(const std::string& source, const std::string& destination, const CopyObserver& observer = {});

// Creates the file exclusively (EEXIST when anything is at the path) and writes the bytes; a
// failure after the creation leaves the partial file.
void write_new_file(const std::string& path, std::string_view bytes);

// Moves the regular file `source` to `destination`, failing with EEXIST rather than replace
// anything there (and with EXDEV across file systems; nothing is copied). On Linux this is the
// kernel's no-replace rename; where the file system or kernel lacks it, a hard link at the
// destination (which never replaces) followed by the removal of the source name, only after
// both names are seen to be the checked file. Where neither is possible: FileSystemError ENOTSUP
// NO_REPLACE_UNSUPPORTED.
void rename_file_noreplace(const std::string& source, const std::string& destination);

namespace detail {
// The fallback move: hard link, then unlink of the source name when both names still refer to
// the file with the `expected` status.
void link_then_unlink(const std::string& source, const std::string& destination, const struct stat& expected);
}  // namespace detail

}  // namespace corvalane::no_clobber
