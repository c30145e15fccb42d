// Numbers of the field lines.
#include "features/markdown/fields.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvanta::markdown {
namespace {

TEST(ParseI32, TakesAnOptionalSignAndDigitsOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> value;
    };
    // Exactly one optional sign, then decimal digits. Leading zeros are accepted; spaces, dots,
    // hex and exponents are rejected. The range check is exact at both int32 limits.
    const Case cases[] = {
        {"0", 0}, {"7", 7}, {"+7", 7}, {"-7", -7}, {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"+-1", std::nullopt}, {"-+1", std::nullopt},
        {"--1", std::nullopt}, {"2.5", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"abc", std::nullopt}, {"0x10", std::nullopt}, {"1e3", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_i32(c.text), c.value) << c.text;
}

// Adds one, but stays at the int32 maximum instead of overflowing.
TEST(NextAfter, StopsAtTheLargestValue) {
    EXPECT_EQ(next_after(5), 6);
    EXPECT_EQ(next_after(-1), 0);
    EXPECT_EQ(next_after(std::numeric_limits<std::int32_t>::max()), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace sorvanta::markdown
