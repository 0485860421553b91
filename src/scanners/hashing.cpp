/*
 * Computes the SHA-256 of a file's content by reading CHUNK_SIZE blocks at explicit offsets, so
 * the descriptor's own position is never used. The path form opens the file and then delegates.
 */
#include "scanners/hashing.hpp"

#include <fcntl.h>

#include <memory>
#include <stdexcept>

#include "core/crypto.hpp"

namespace corvalane::scanners {
std::string hash_file(const std::string& path) { return hash_file(audio::open_user_file(path)); }

std::string hash_file(const audio::UserFile& file, const std::function<void(std::size_t)>& on_read) {
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(file.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    crypto::Sha256 hash;
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(CHUNK_SIZE);
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = audio::read_at(file, offset, buffer.get(), CHUNK_SIZE);
        // A read of zero bytes marks the end of the file.
        if (got == 0) break;
        hash.update(buffer.get(), got);
        offset += got;
        if (on_read) on_read(got);
    }
    return hash.finish_hex();
}

}  // namespace corvalane::scanners
