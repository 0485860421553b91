// The Range header parser against files of known length: what is served, what is refused with
// 416, and what is ignored so that the whole file is sent.
#include "web/byte_range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvalane::web {
namespace {

constexpr RangeParse SAT = RangeParse::Satisfiable;
constexpr RangeParse UNSAT = RangeParse::Unsatisfiable;
constexpr RangeParse IGNORED = RangeParse::Ignored;

std::string name_of(RangeParse r) {
    switch (r) {
        case RangeParse::Satisfiable:
            return "Satisfiable";
        case RangeParse::Unsatisfiable:
            return "Unsatisfiable";
        case RangeParse::Ignored:
            return "Ignored";
    }
    return "?";
}

TEST(ByteRange, Table) {
    struct Case {
        std::string header;
        uint64_t size;
        RangeParse expected;
        uint64_t first = 0;
        uint64_t last = 0;
    };
    const std::string huge = "99999999999999999999";  // more than 64 bits hold
    const std::vector<Case> cases = {
        // Open, closed and suffix ranges.
        {"bytes=0-", 1000, SAT, 0, 999},
        {"bytes=0-99", 1000, SAT, 0, 99},
        {"bytes=999-999", 1000, SAT, 999, 999},
        {"bytes=-500", 1000, SAT, 500, 999},
        {"bytes=-1", 1000, SAT, 999, 999},
        {"bytes=500-5000", 1000, SAT, 500, 999},  // the end is cut to the file
        {"bytes=0-0", 1, SAT, 0, 0},
        // A suffix longer than the file is the whole file.
        {"bytes=-1000", 1000, SAT, 0, 999},
        {"bytes=-5000", 1000, SAT, 0, 999},
        // A start at or beyond the end, and an empty suffix, cannot be served.
        {"bytes=1000-", 1000, UNSAT},
        {"bytes=1000-2000", 1000, UNSAT},
        {"bytes=-0", 1000, UNSAT},
        // An end before the start is no range at all, even beyond the end of the file.
        {"bytes=99-0", 1000, IGNORED},
        {"bytes=5000-10", 1000, IGNORED},
        // Several ranges are answered with the whole file.
        {"bytes=0-1,5-6", 1000, IGNORED},
        {"bytes=0-1, 5-6", 1000, IGNORED},
        {"bytes=-5,", 1000, IGNORED},
        // Other units and other syntax.
        {"items=0-99", 1000, IGNORED},
        {"bytes 0-99", 1000, IGNORED},
        {"bytes =0-99", 1000, IGNORED},
        {"byte=0-99", 1000, IGNORED},
        {"bytes", 1000, IGNORED},
        {"bytes=", 1000, IGNORED},
        {"bytes=-", 1000, IGNORED},
        {"bytes=100", 1000, IGNORED},
        {"bytes=abc-", 1000, IGNORED},
        {"bytes=1-x", 1000, IGNORED},
        {"bytes=+1-2", 1000, IGNORED},
        {"bytes=-+5", 1000, IGNORED},
        {"bytes=0x10-", 1000, IGNORED},
        {"bytes=1-2-3", 1000, IGNORED},
        {"bytes=1 0-20", 1000, IGNORED},
        {"bytes=--5", 1000, IGNORED},
        // Blanks (spaces and tabs) around the whole and around each number.
        {" \tbytes= 10 - 20 \t", 1000, SAT, 10, 20},
        {"bytes=\t-100", 1000, SAT, 900, 999},
        {"bytes=10 -", 1000, SAT, 10, 999},
        {"\nbytes=0-1", 1000, IGNORED},
        // The unit in any case.
        {"BYTES=0-9", 1000, SAT, 0, 9},
        {"Bytes=-1", 1000, SAT, 999, 999},
        {"bYtEs=5-", 1000, SAT, 5, 999},
        // Numbers too large for 64 bits.
        {"bytes=" + huge + "-", 1000, UNSAT},
        {"bytes=" + huge + "-5", 1000, UNSAT},
        {"bytes=" + huge + "-" + huge, 1000, UNSAT},
        {"bytes=0-" + huge, 1000, SAT, 0, 999},
        {"bytes=-" + huge, 1000, SAT, 0, 999},
        {"bytes=18446744073709551615-", 1000, UNSAT},
        {"bytes=18446744073709551614-", UINT64_MAX, SAT, UINT64_MAX - 1, UINT64_MAX - 1},
        {"bytes=-18446744073709551615", UINT64_MAX, SAT, 0, UINT64_MAX - 1},
        // An empty file has no byte to serve.
        {"bytes=0-", 0, UNSAT},
        {"bytes=0-0", 0, UNSAT},
        {"bytes=-1", 0, UNSAT},
        {"bytes=-0", 0, UNSAT},
        {"bytes=0-1,2-3", 0, IGNORED},
        {"bytes=a-", 0, IGNORED},
        // No header value at all.
        {"", 1000, IGNORED},
        {"   ", 1000, IGNORED},
        {"", 0, IGNORED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.header + "' of " + std::to_string(c.size) + " bytes");
        // Left as it was unless the range can be served.
        ByteRange out{12345, 67890};
        const RangeParse got = parse_byte_range(c.header, c.size, out);
        EXPECT_EQ(name_of(got), name_of(c.expected));
        if (c.expected == SAT) {
            EXPECT_EQ(out.first, c.first);
            EXPECT_EQ(out.last, c.last);
        } else {
            EXPECT_EQ(out.first, 12345u);
            EXPECT_EQ(out.last, 67890u);
        }
    }
}

}  // namespace
}  // namespace corvalane::web
