/*
 * Checks the ASCII text helpers by their results: trim and is_blank leave non-ASCII bytes such as
 * é and the no-break space alone, split_list trims items and drops empty ones, and the case
 * mappings touch ASCII letters only.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"

namespace corvalane::text {
namespace {

TEST(Text, TrimSplitAndCount) {
    struct Case {
        std::string in, trimmed;
    };
    for (const auto& c : std::vector<Case>{{"", ""},
                                           {"   ", ""},
                                           {" \t\n a b \r\f\v", "a b"},
                                           {"\x1c"
                                            "x"
                                            "\x1f",
                                            "x"},
                                           {"é ", "é"},
                                           {"\xc2\xa0x", "\xc2\xa0x"}})  // a no-break space is not ASCII white space
        EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_TRUE(is_blank(" \t"));
    EXPECT_FALSE(is_blank(" x "));

    EXPECT_EQ(split_list("A, , B ,"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(split_list(""), std::vector<std::string>{});
    EXPECT_EQ(split_list(" solo "), std::vector<std::string>{"solo"});

    // é counts once, so the result is a count of characters, not bytes.
    EXPECT_EQ(char_count("héllo"), 5u);
    EXPECT_EQ(to_upper_ascii("ab-é9z"), "AB-é9Z");
    EXPECT_EQ(to_lower_ascii("AB-É9Z"), "ab-É9z");
}

}  // namespace
}  // namespace corvalane::text
