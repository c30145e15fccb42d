#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace sorvanta::platform {
namespace {

TEST(StripControlCharacters, RemovesC0DelAndC1ButKeepsTabLineFeedAndText) {
    const std::pair<std::string, std::string> cases[] = {
        {"<b>&x\x1B[31m", "<b>&x[31m"},
        {"a\tb\nc\rd\x07" "e\x7F", "a\tb\ncde"},
        {"x\xC2\x9B" "31m\xC2\x85y", "x31my"},
        {"caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA8", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA8"},
        {std::string("nul\0byte", 8), "nulbyte"},
        {"\xC2", "\xC2"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_control_characters(in), out) << in;
}

}  // namespace
}  // namespace sorvanta::platform
