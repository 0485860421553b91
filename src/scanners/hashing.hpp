#pragma once
// Content hash of a file: the identity of files for asset versions, findings and delivery items.
#include <cstddef>
#include <string>

namespace corvalane::scanners {

// Read size of hash_file; memory use stays at one buffer of this size whatever the file size.
inline constexpr std::size_t CHUNK_SIZE = 1048576;

// SHA-256 of the file's bytes as 64 lower-case hexadecimal characters. Throws OSError (with the
// operating system's description) when the file cannot be opened or read.
std::string hash_file(const std::string& path);

}  // namespace corvalane::scanners
