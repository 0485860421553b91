#pragma once
// One HTTP Range header against a file of known length.
#include <cstdint>
#include <string_view>

namespace corvalane::web {

struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
};

enum class RangeParse { Ignored, Satisfiable, Unsatisfiable };

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix" range against a file of `size`
// bytes. Anything else (another unit, several ranges, bad syntax) is ignored and the whole file
// is sent, as a server may do. `out` is written only when the answer is Satisfiable.
RangeParse parse_byte_range(std::string_view header, uint64_t size, ByteRange& out);

}  // namespace corvalane::web
