/*
 * Checks that the QR data URI encodes exactly the given text by decoding its PNG with the external
 * zbarimg tool. It also checks that empty and 5000-character input throw ValueError. If zbarimg
 * cannot run, the decoded text is empty and the comparison fails.
 */
#include "security/qr.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/errors.hpp"
#include "core/base64.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
namespace sec = corvalane::security;

namespace {

// Strips '=' padding from the end so that the unpadded decoder can read standard base64.
std::optional<std::string> decode_standard_base64(const std::string& text) {
    std::string body = text;
    while (!body.empty() && body.back() == '=') body.pop_back();
    return corvalane::base64_unpadded_decode(body);
}

// Writes the PNG of the data URI to a temporary file and reads it back with zbarimg.
std::string decode_with_zbar(const std::string& uri) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(uri.starts_with(prefix));
    const auto png = decode_standard_base64(uri.substr(prefix.size()));
    EXPECT_TRUE(png.has_value());
    // Stops here so a bad payload is reported once rather than again as a failed file write.
    if (!png) return {};
    EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));

    testsupport::TempDir dir;
    const std::string path = dir.file("code.png");
    testsupport::write_file(path, *png);

    std::string out;
    // --raw prints only the decoded text and -q drops zbarimg's summary lines, so out holds just
    // the payload.
    if (FILE* p = ::popen(("zbarimg --raw -q '" + path + "' 2>/dev/null").c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    // zbarimg ends its output with a newline, which is not part of the encoded text.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(QrCode, DecodesToTheExactText) {
    // The three texts are two pairing URLs, one with a query string, and a bare eight-symbol code.
    for (const std::string text : {"http://127.0.0.1:8420/lan/pair/0123abcd-4567-89ef-0123-456789abcdef", "ABCD2345",
                                   "https://192.168.1.20:8420/lan/pair/x?code=K7M2P9QR&n=1"}) {
        EXPECT_EQ(decode_with_zbar(sec::qr_code_data_uri(text)), text);
    }
}

TEST(QrCode, RefusesEmptyAndOversizedText) {
    EXPECT_THROW(sec::qr_code_data_uri(""), corvalane::ValueError);
    EXPECT_THROW(sec::qr_code_data_uri(std::string(5000, 'x')), corvalane::ValueError);
}

}  // namespace
