// libFuzzer target: the WAV header reader on arbitrary bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/wav_header.hpp"

using corvalane::audio::read_wav_header_bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto result = read_wav_header_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    // Exactly one outcome is allowed: header info with empty error text, or no info and an error
    // that says why.
    if (result.info) {
        const auto& info = *result.info;
        // Bit depth must be a positive whole number of bytes, so 16 or 24 pass and 12 fails.
        if (info.channels <= 0 || info.bit_depth <= 0 || info.bit_depth % 8 != 0 || info.sample_rate < 0) std::abort();
        // Duration is optional, but when given it must be finite and not negative.
        if (info.duration_seconds && (!std::isfinite(*info.duration_seconds) || *info.duration_seconds < 0))
            std::abort();
        if (!result.error.empty()) std::abort();
    } else if (result.error.empty()) {
        std::abort();
    }
    return 0;
}
