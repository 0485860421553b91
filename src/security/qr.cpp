/*
 * Renders text as a QR code PNG data URI in memory. libqrencode builds the symbol at
 * error-correction level M, choosing the size itself. The symbol is painted into a white 8-bit
 * grayscale buffer with a quiet zone, libpng's simplified API encodes that buffer, and the bytes
 * are base64-encoded behind the data-URI prefix.
 */
#include "security/qr.hpp"

#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/errors.hpp"
#include "core/base64.hpp"

namespace corvalane::security {
namespace {

constexpr int PIXELS_PER_MODULE = 8;
constexpr int QUIET_ZONE_MODULES = 4;

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::string qr_code_data_uri(std::string text) {
    if (text.empty()) throw ValueError("There is no text to put in a QR code.");
    // libqrencode takes the length as an int, so longer text is refused before the cast.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw ValueError("The text is too long for a QR code.");

    // errno is cleared so that ERANGE after a failed encode can only mean the input did not fit in
    // the largest symbol; any other failure becomes a runtime_error.
    errno = 0;
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(
        static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (!code) {
        if (errno == ERANGE) throw ValueError("The text is too long for a QR code.");
        throw std::runtime_error("The QR code could not be built.");
    }

    // 8-bit grayscale image: white background, black modules, quiet zone around the symbol.
    const int modules = code->width;
    // A version-1 symbol is 21 modules wide, so the side is (21 + 2·4) · 8 = 232 pixels, and each
    // module becomes an 8×8 block.
    const int side = (modules + 2 * QUIET_ZONE_MODULES) * PIXELS_PER_MODULE;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0xFF);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The low bit of each libqrencode module byte marks a dark module; light modules keep
            // the white fill.
            if ((code->data[y * modules + x] & 1) == 0) continue;
            const int px = (x + QUIET_ZONE_MODULES) * PIXELS_PER_MODULE;
            const int py = (y + QUIET_ZONE_MODULES) * PIXELS_PER_MODULE;
            for (int dy = 0; dy < PIXELS_PER_MODULE; ++dy) {
                std::uint8_t* row = pixels.data() + static_cast<std::size_t>(py + dy) * static_cast<std::size_t>(side);
                std::fill(row + px, row + px + PIXELS_PER_MODULE, std::uint8_t{0});
            }
        }
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(side);
    image.height = static_cast<png_uint_32>(side);
    image.format = PNG_FORMAT_GRAY;

    png_alloc_size_t size = 0;
    // The first call, with no output buffer, only reports the needed size in `size`; the second
    // writes into a buffer of that size and updates `size` to the bytes actually written. A row
    // stride of 0 lets libpng use the width.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("The QR image could not be encoded: " + message);
    }
    std::vector<std::uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("The QR image could not be encoded: " + message);
    }
    png.resize(size);

    return "data:image/png;base64," + base64_encode(png);
}

}  // namespace corvalane::security
