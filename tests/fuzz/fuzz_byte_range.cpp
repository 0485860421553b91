// libFuzzer target: the Range header parser on arbitrary bytes against arbitrary file lengths,
// with checks of what a served range must be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "web/byte_range.hpp"

using corvalane::web::ByteRange;
using corvalane::web::parse_byte_range;
using corvalane::web::RangeParse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first eight bytes (when there are that many) give the file length, the rest is the
    // header; small lengths are tried as well as huge ones.
    uint64_t file_size = 0;
    if (size >= 8) {
        std::memcpy(&file_size, data, 8);
        data += 8;
        size -= 8;
        if (file_size & 1) file_size >>= 40;
    }
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    const ByteRange untouched{0x1234, 0x5678};
    ByteRange out = untouched;
    const RangeParse result = parse_byte_range(header, file_size, out);
    switch (result) {
        case RangeParse::Satisfiable:
            if (file_size == 0 || out.first > out.last || out.last >= file_size) std::abort();
            break;
        case RangeParse::Unsatisfiable:
        case RangeParse::Ignored:
            if (out.first != untouched.first || out.last != untouched.last) std::abort();
            break;
        default:
            std::abort();
    }
    // Several ranges are never served in part.
    if (header.find(',') != std::string_view::npos && result != RangeParse::Ignored) std::abort();
    // The same input gives the same answer.
    ByteRange again = untouched;
    if (parse_byte_range(header, file_size, again) != result) std::abort();
    if (result == RangeParse::Satisfiable && (again.first != out.first || again.last != out.last)) std::abort();
    return 0;
}
