#pragma once
// Containment of file access inside the approved folders.
#include <filesystem>
#include <vector>

namespace corvalane::security {

// Absolute form of `path` (relative paths are taken against the current working directory) with
// every symbolic link in its existing part followed and "." and ".." collapsed; components that do
// not exist stay as written. Throws PathSecurityError "Could not resolve path: {error}" when the
// operating system reports an error or the path runs into a loop of symbolic links.
std::filesystem::path resolve_path(const std::filesystem::path& path);

// The resolved candidate when it equals or lies beneath one of the resolved roots (compared
// component by component). Roots that cannot be resolved are skipped. Throws PathSecurityError with
// "No scanner roots are configured.", "Could not resolve path: {error}" or
// "Path '{path}' is outside all approved scanner roots.".
std::filesystem::path resolve_within_allowed_roots(const std::filesystem::path& candidate,
                                                   const std::vector<std::filesystem::path>& roots);

// A resolved path with the resolved root that holds it.
struct ContainedPath {
    std::filesystem::path path;
    std::filesystem::path root;
};
// resolve_within_allowed_roots, also telling which root (the first in the given order) holds the
// path, so that the file can then be opened beneath that root. Same errors.
ContainedPath locate_within_allowed_roots(const std::filesystem::path& candidate,
                                          const std::vector<std::filesystem::path>& roots);

}  // namespace corvalane::security
