/*
 * Implements SHA-256 with a portable block function and, on x86 with GCC-style compilers, a second
 * one using the processor's SHA instructions. The choice is made per hasher from a flag probed
 * once at start-up. Both block functions take the same eight-word state and a run of 64-byte
 * blocks. Sha256 buffers input into whole blocks, and finish pads the message and appends its bit
 * length; sha256 and hmac_sha256 are built on it. The remaining helpers handle hex output,
 * operating-system randomness, a full-length byte comparison and zeroing.
 */
#include "core/crypto.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#elif defined(__linux__)
#include <sys/random.h>
#else
#include <unistd.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// Without this, compress_with_extensions simply forwards to the portable code.
#define CORVALANE_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace corvalane::crypto {
namespace {

constexpr std::uint32_t INITIAL_STATE[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Sixteen-byte alignment is required because the instruction path loads four constants at a time
// with the aligned _mm_load_si128.
alignas(16) constexpr std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since a shift by 32 is undefined; every call here uses 2 to 25.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void compress_portable(std::uint32_t state[8], const std::uint8_t* p, std::size_t count) noexcept {
    for (; count > 0; --count, p += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + ROUND_CONSTANTS[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef CORVALANE_SHA_EXTENSIONS

bool processor_has_sha_extensions() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// Within the function the state is held the way the instructions want it, as ABEF and CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_with_extensions(std::uint32_t state[8],
                                                                          const std::uint8_t* p,
                                                                          std::size_t count) noexcept {
    // Makes each 32-bit lane hold a big-endian message word, matching load_be32 in the portable
    // path.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

    for (; count > 0; --count, p += 64) {
        const __m128i abef = state0;
        const __m128i cdgh = state1;
        __m128i w[4];
        // w is a ring of four vectors of four words each. Group g uses slot g & 3, and from g = 4
        // on it overwrites that slot with words computed from the previous four groups.
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byte_swap);
        // Sixteen groups of four rounds; from the fifth on, each group's words come from the four
        // before it.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g >= 4) {
                const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w[g & 3], w[(g - 3) & 3]),
                                                  _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
                w[g & 3] = _mm_sha256msg2_epu32(sum, w[(g - 1) & 3]);
            }
            __m128i k = _mm_add_epi32(w[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(ROUND_CONSTANTS + 4 * g)));
            // Each sha256rnds2 performs two rounds using the low two sums in k. The shuffle then
            // moves the upper two sums down, so each group covers four rounds.
            state1 = _mm_sha256rnds2_epu32(state1, state0, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, k);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    // Converts back from ABEF/CDGH to plain A..H order, so state_ stays compatible with
    // compress_portable.
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

#else

bool processor_has_sha_extensions() noexcept { return false; }

void compress_with_extensions(std::uint32_t state[8], const std::uint8_t* p, std::size_t count) noexcept {
    compress_portable(state, p, count);
}

#endif

const bool HAS_EXTENSIONS = processor_has_sha_extensions();

}  // namespace

// Any engine value other than AUTOMATIC gets the portable path, even on a processor that has the
// instructions.
Sha256::Sha256(Engine engine) noexcept : extensions_(engine == Engine::AUTOMATIC && HAS_EXTENSIONS) {
    std::memcpy(state_, INITIAL_STATE, sizeof state_);
}

bool Sha256::uses_processor_extensions() noexcept { return HAS_EXTENSIONS; }

void Sha256::compress(const std::uint8_t* blocks, std::size_t count) noexcept {
    if (extensions_)
        compress_with_extensions(state_, blocks, count);
    else
        compress_portable(state_, blocks, count);
}

// Bytes first top up a partly filled block_; whole blocks are then hashed straight from the input,
// and only the tail is kept. Example: with 60 bytes buffered and 100 arriving, 4 complete the
// buffered block, 64 are hashed in place and 32 stay in block_.
void Sha256::update(const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    total_ += size;
    if (used_ > 0) {
        const std::size_t take = std::min(sizeof block_ - used_, size);
        std::memcpy(block_ + used_, p, take);
        used_ += take;
        p += take;
        size -= take;
        if (used_ < sizeof block_) return;
        compress(block_, 1);
        used_ = 0;
    }
    if (const std::size_t blocks = size / 64; blocks > 0) {
        compress(p, blocks);
        p += 64 * blocks;
        size -= 64 * blocks;
    }
    if (size > 0) {
        std::memcpy(block_, p, size);
        used_ = size;
    }
}

// After the 0x80 marker, the last 8 bytes of the final block must hold the big-endian bit length.
// So more than 56 bytes used needs an extra block: 55 bytes of data fit in one final block, while
// 56 need two.
Digest Sha256::finish() noexcept {
    const std::uint64_t bits = total_ * 8;
    block_[used_++] = 0x80;
    if (used_ > 56) {
        std::memset(block_ + used_, 0, sizeof block_ - used_);
        compress(block_, 1);
        used_ = 0;
    }
    std::memset(block_ + used_, 0, 56 - used_);
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    compress(block_, 1);
    used_ = 0;
    Digest out{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return out;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

Digest sha256(std::string_view data) noexcept {
    Sha256 h;
    h.update(data);
    return h.finish();
}

// Keys longer than one 64-byte block are replaced by their digest, and shorter ones are
// zero-padded, so an empty key becomes a block of zeros. The inner hash covers the key XOR 0x36
// followed by the data; the outer hash covers the key XOR 0x5c followed by the inner digest.
Digest hmac_sha256(std::string_view key, std::string_view data) noexcept {
    std::uint8_t block[64] = {};
    if (key.size() > sizeof block) {
        const Digest short_key = sha256(key);
        std::memcpy(block, short_key.data(), short_key.size());
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    std::uint8_t pad[64];
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
    Sha256 inner;
    inner.update(pad, sizeof pad);
    inner.update(data);
    const Digest inner_digest = inner.finish();
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
    Sha256 outer;
    outer.update(pad, sizeof pad);
    outer.update(inner_digest.data(), inner_digest.size());
    // Wipes the key block and pads so that key-derived bytes do not stay on the stack.
    secure_zero(block, sizeof block);
    secure_zero(pad, sizeof pad);
    return outer.finish();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(2 * bytes.size(), '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = HEX[bytes[i] >> 4];
        out[2 * i + 1] = HEX[bytes[i] & 15];
    }
    return out;
}

void fill_random(std::span<std::uint8_t> out) {
#if defined(_WIN32)
    std::size_t done = 0;
    while (done < out.size()) {
        // BCryptGenRandom takes a ULONG length, so large requests go in pieces of at most 2^30
        // bytes.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
        if (BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            throw std::runtime_error("The secure random source failed.");
        done += chunk;
    }
#elif defined(__linux__)
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may return fewer bytes than asked, so the loop continues from where it
        // stopped. An interrupting signal is retried, and any other error throws.
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("The secure random source failed.");
        }
        done += static_cast<std::size_t>(got);
    }
#else
    // getentropy serves at most 256 bytes per call, so the buffer is filled in pieces of that
    // size.
    for (std::size_t done = 0; done < out.size(); done += 256) {
        if (::getentropy(out.data() + done, std::min<std::size_t>(out.size() - done, 256)) != 0)
            throw std::runtime_error("The secure random source failed.");
    }
#endif
}

// Every byte is folded in with OR instead of stopping at the first difference, and the volatile
// reads keep the loop from being shortened. A size of 0 compares equal.
bool constant_time_equal(const void* a, const void* b, std::size_t size) noexcept {
    const auto* x = static_cast<const volatile std::uint8_t*>(a);
    const auto* y = static_cast<const volatile std::uint8_t*>(b);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < size; ++i) diff = static_cast<std::uint8_t>(diff | (x[i] ^ y[i]));
    return diff == 0;
}

void secure_zero(void* data, std::size_t size) noexcept {
#if defined(_WIN32)
    SecureZeroMemory(data, size);
#else
    // Volatile stores are not dropped as dead writes, even though the memory is never read again.
    auto* p = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
#endif
}

}  // namespace corvalane::crypto
