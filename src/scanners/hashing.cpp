#include "scanners/hashing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/errors.hpp"

namespace corvalane::scanners {
namespace {

[[noreturn]] void raise_os_error(int err, const std::string& path) {
    throw OSError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'");
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string hash_file(const std::string& path) {
    // Opened without blocking so that a FIFO with no writer cannot hang the caller; only regular
    // files are hashed (a device or pipe would never end or never start).
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) raise_os_error(errno, path);
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) raise_os_error(errno, path);
    if (S_ISDIR(st.st_mode)) raise_os_error(EISDIR, path);
    if (!S_ISREG(st.st_mode)) raise_os_error(EINVAL, path);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest could not be initialised.");
    }
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(CHUNK_SIZE);
    while (true) {
        ssize_t got = ::read(fd, buffer.get(), CHUNK_SIZE);
        if (got < 0) {
            if (errno == EINTR) continue;
            raise_os_error(errno, path);
        }
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);

    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(static_cast<size_t>(len) * 2, '0');
    for (unsigned int i = 0; i < len; ++i) {
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace corvalane::scanners
