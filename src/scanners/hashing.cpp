#include "scanners/hashing.hpp"

#include <fcntl.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace corvalane::scanners {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string hash_file(const std::string& path) { return hash_file(audio::open_user_file(path)); }

std::string hash_file(const audio::UserFile& file, const std::function<void(std::size_t)>& on_read) {
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(file.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest could not be initialised.");
    }
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(CHUNK_SIZE);
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = audio::read_at(file, offset, buffer.get(), CHUNK_SIZE);
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.get(), got);
        offset += got;
        if (on_read) on_read(got);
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
