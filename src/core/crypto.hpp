#pragma once
// SHA-256, HMAC-SHA256 and the system's secure random source.
//
// SHA-256 runs on the processor's SHA extensions where it has them (a file is hashed as fast as
// the page cache delivers it) and on portable code elsewhere. Randomness comes straight from the
// operating system, so nothing is loaded, seeded or initialised at start-up.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvalane::crypto {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 fed piece by piece. `finish` may be called once.
class Sha256 {
public:
    enum class Engine { AUTOMATIC, PORTABLE };

    explicit Sha256(Engine engine = Engine::AUTOMATIC) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size) noexcept;
    void update(std::string_view data) noexcept { update(data.data(), data.size()); }
    Digest finish() noexcept;
    // The digest as 64 lower-case hexadecimal characters.
    std::string finish_hex();

    // Whether this processor's SHA extensions are used.
    static bool uses_processor_extensions() noexcept;

private:
    void compress(const std::uint8_t* blocks, std::size_t count) noexcept;

    bool extensions_;
    std::uint32_t state_[8];
    std::uint8_t block_[64];
    std::size_t used_ = 0;   // bytes waiting in block_
    std::uint64_t total_ = 0;
};

Digest sha256(std::string_view data) noexcept;

Digest hmac_sha256(std::string_view key, std::string_view data) noexcept;

// Lower-case hexadecimal.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Fills `out` from the operating system's secure random source. Throws std::runtime_error if the
// source fails.
void fill_random(std::span<std::uint8_t> out);

// Equality of two buffers of `size` bytes whose running time does not depend on where they differ.
bool constant_time_equal(const void* a, const void* b, std::size_t size) noexcept;

// Overwrites `size` bytes in a way the compiler does not drop.
void secure_zero(void* data, std::size_t size) noexcept;

}  // namespace corvalane::crypto
