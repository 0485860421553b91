#pragma once
// Content hashes of files already read, so that a rescan of an unchanged library reads no file
// again. An entry is keyed by what changes whenever the file's bytes can have changed: device,
// inode, size, and the modification and change times in nanoseconds. Writing a file moves its
// change time even when the modification time is put back afterwards, so such a file misses the
// cache and is read again.
//
// The cache is a single file of the application's own; it may be deleted at any time, and a file
// that cannot be read or fails its checksum is ignored (the cache then starts empty).
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace corvalane::scanners {

struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileKey&) const = default;
};

// The key of a file from its status.
FileKey file_key(const struct stat& status);

class HashCache {
public:
    // The entries of the cache file; a missing, unreadable, truncated or corrupt file gives an
    // empty cache.
    static HashCache load(const std::filesystem::path& file);

    // The hash (64 lower-case hexadecimal characters) stored for exactly this key.
    std::optional<std::string> find(const FileKey& key) const;
    // Adds or replaces the entry of the file (by device and inode). `hex` must be a SHA-256 digest
    // in lower-case hexadecimal.
    void remember(const FileKey& key, const std::string& hex);
    std::size_t size() const { return entries_.size(); }

    // Writes every entry to the file, replacing it in one rename, readable by the owner only.
    // Throws OSError.
    void save(const std::filesystem::path& file) const;

private:
    struct Entry {
        FileKey key;
        std::array<unsigned char, 32> digest{};
    };
    struct InodeHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
            return std::hash<std::uint64_t>()(k.first * 0x9e3779b97f4a7c15ULL ^ k.second);
        }
    };
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Entry, InodeHash> entries_;
};

}  // namespace corvalane::scanners
