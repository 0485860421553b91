/*
 * Keeps a map from (device, inode) to the last seen FileKey and SHA-256 digest, and reads and
 * writes it as one binary file. load reads the whole file and checks the magic, the entry count,
 * the exact size and a trailing SHA-256 before decoding any entry. On any mismatch it falls back
 * to an empty cache. find answers only when all five key fields match, and remember replaces the
 * entry for the same inode. save writes the whole map to a temporary file and renames it over the
 * old one.
 */
#include "scanners/hash_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "audio/user_file.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"

namespace corvalane::scanners {
namespace {

// File layout: the magic, the entry count, the entries, then the SHA-256 of everything before.
constexpr char MAGIC[8] = {'C', 'V', 'H', 'A', 'S', 'H', '0', '1'};
// A record is five 8-byte fields (device, inode, size, mtime, ctime) plus the 32-byte digest, 72
// bytes in all. The header is the 8-byte magic and an 8-byte count, 16 bytes, so an empty cache
// file is 16 + 32 = 48 bytes.
constexpr std::size_t RECORD_SIZE = 5 * 8 + 32;
constexpr std::size_t HEADER_SIZE = sizeof MAGIC + 8;
constexpr std::size_t DIGEST_SIZE = 32;
// Far beyond any music library; a count above it is taken as corruption.
constexpr std::uint64_t MAX_ENTRIES = 50'000'000;

crypto::Digest sha256(const unsigned char* data, std::size_t size) {
    return crypto::sha256(std::string_view(reinterpret_cast<const char*>(data), size));
}

void put_u64(unsigned char* out, std::uint64_t v) {
    // The value is written little-endian whatever the host: 0x0102 is stored as 02 01 followed by
    // six zero bytes, and get_u64 reads it back in the same order.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_u64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Only lower-case hexadecimal digits are accepted, so remember rejects an upper-case digest.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

std::vector<unsigned char> read_whole(const std::filesystem::path& file) {
    std::vector<unsigned char> bytes;
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from waiting
    // on a FIFO. The fstat check then rejects anything that is not a regular file.
    audio::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return bytes;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Sizes outside the possible range, from 48 bytes up to the header, digest and MAX_ENTRIES
    // records, are rejected before any memory is allocated.
    if (size < HEADER_SIZE + DIGEST_SIZE || size > HEADER_SIZE + DIGEST_SIZE + MAX_ENTRIES * RECORD_SIZE) return bytes;
    bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // An error or an early end of file (the file shrank during the read) gives an empty
        // result, which load treats like a missing file.
        if (n <= 0) return {};
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace

FileKey file_key(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

HashCache HashCache::load(const std::filesystem::path& file) {
    HashCache cache;
    const std::vector<unsigned char> bytes = read_whole(file);
    if (bytes.empty() || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return cache;
    const std::uint64_t count = get_u64(bytes.data() + sizeof MAGIC);
    // count is bounded first so that count * RECORD_SIZE cannot wrap. The size must then match
    // exactly, so extra or missing bytes are rejected.
    if (count > MAX_ENTRIES || bytes.size() != HEADER_SIZE + count * RECORD_SIZE + DIGEST_SIZE) return cache;
    const std::size_t body = bytes.size() - DIGEST_SIZE;
    if (std::memcmp(sha256(bytes.data(), body).data(), bytes.data() + body, DIGEST_SIZE) != 0) return cache;
    cache.entries_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* p = bytes.data() + HEADER_SIZE + i * RECORD_SIZE;
        Entry e;
        e.key.device = get_u64(p);
        e.key.inode = get_u64(p + 8);
        e.key.size = static_cast<std::int64_t>(get_u64(p + 16));
        e.key.mtime_ns = static_cast<std::int64_t>(get_u64(p + 24));
        e.key.ctime_ns = static_cast<std::int64_t>(get_u64(p + 32));
        std::memcpy(e.digest.data(), p + 40, 32);
        // Entries with the same device and inode overwrite each other, so the last one in the file
        // wins.
        cache.entries_[{e.key.device, e.key.inode}] = e;
    }
    return cache;
}

std::optional<std::string> HashCache::find(const FileKey& key) const {
    auto it = entries_.find({key.device, key.inode});
    // An entry for the same inode but with a different size or time is stale. No hash is returned,
    // and the entry stays until remember replaces it.
    if (it == entries_.end() || !(it->second.key == key)) return std::nullopt;
    return crypto::to_hex(it->second.digest);
}

void HashCache::remember(const FileKey& key, const std::string& hex) {
    // Anything other than 64 hexadecimal characters is dropped without error, and the cache is
    // left unchanged.
    if (hex.size() != 64) return;
    Entry e;
    e.key = key;
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hex_value(hex[2 * i]);
        const int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return;
        e.digest[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    entries_[{key.device, key.inode}] = e;
}

void HashCache::save(const std::filesystem::path& file) const {
    std::vector<unsigned char> out(HEADER_SIZE + entries_.size() * RECORD_SIZE + DIGEST_SIZE);
    unsigned char* p = out.data();
    std::memcpy(p, MAGIC, sizeof MAGIC);
    put_u64(p + sizeof MAGIC, entries_.size());
    p += HEADER_SIZE;
    // Records follow the map's iteration order, which is unspecified; load does not depend on the
    // order.
    for (const auto& [inode, e] : entries_) {
        put_u64(p, e.key.device);
        put_u64(p + 8, e.key.inode);
        put_u64(p + 16, static_cast<std::uint64_t>(e.key.size));
        put_u64(p + 24, static_cast<std::uint64_t>(e.key.mtime_ns));
        put_u64(p + 32, static_cast<std::uint64_t>(e.key.ctime_ns));
        std::memcpy(p + 40, e.digest.data(), e.digest.size());
        p += RECORD_SIZE;
    }
    const auto digest = sha256(out.data(), out.size() - DIGEST_SIZE);
    std::memcpy(p, digest.data(), DIGEST_SIZE);

    // The temporary name sits next to the target, so the rename stays on one file system and
    // replaces the cache in one step. A reader sees either the old file or the new one.
    const std::filesystem::path temp = file.string() + ".tmp-" + std::to_string(::getpid());
    ::unlink(temp.c_str());  // left over from an interrupted save of this process id
    // O_EXCL with O_NOFOLLOW refuses any file or link that appears under the temporary name after
    // the unlink. Mode 0600 limits the file to its owner.
    audio::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw OSError(audio::os_error_text(errno, temp.string()));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(fd.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::unlink(temp.c_str());
            throw OSError(audio::os_error_text(err, temp.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    fd.reset();
    // When the rename fails, the temporary file is removed and the old cache file is left as it
    // was.
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw OSError(audio::os_error_text(err, file.string()));
    }
}

}  // namespace corvalane::scanners
