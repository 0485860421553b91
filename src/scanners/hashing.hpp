#pragma once
// Content hash of a file: the identity of files for asset versions, findings and delivery items.
#include <cstddef>
#include <functional>
#include <string>

#include "audio/user_file.hpp"

namespace corvalane::scanners {

// Read size of hash_file; memory use stays at one buffer of this size whatever the file size.
inline constexpr std::size_t CHUNK_SIZE = 1048576;

// SHA-256 of the file's bytes as 64 lower-case hexadecimal characters. The file is opened with
// audio::open_user_file: only a regular file is read, a link in the last component is not
// followed. Throws OSError (with the operating system's description) when the file cannot be
// opened or read.
std::string hash_file(const std::string& path);
// The same for a file that is open already, read from its start whatever its offset.
// `on_read`, when given, is told the size of every chunk as it is read (progress of long scans).
std::string hash_file(const audio::UserFile& file, const std::function<void(std::size_t)>& on_read = {});

}  // namespace corvalane::scanners
