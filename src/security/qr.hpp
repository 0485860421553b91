#pragma once
// QR codes rendered locally as PNG data URIs.
#include <string>

namespace corvalane::security {

// "data:image/png;base64," followed by a PNG of a QR code (error correction M, 8-bit data) that
// encodes `text` byte for byte. Throws ValueError when the text is empty or too long for a QR code.
std::string qr_code_data_uri(std::string text);

}  // namespace corvalane::security
