// White space and letter case helpers.
#include "features/settings/text_util.h"

#include <gtest/gtest.h>

namespace sorvanta::settings {
namespace {

// Runs of white space, including CR, LF, tab and the Unicode spaces in the sixth case, become one
// blank and both ends are trimmed; a zero-width space and invalid UTF-8 bytes pass through.
TEST(CollapseUnicodeWhiteSpace, JoinsTheWordsWithSingleBlanks) {
    struct Case {
        std::string_view text, collapsed;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"one", "one"},
        {"  New   York ", "New York"},
        {"two\nlines", "two lines"},
        {"a\r\n\tb\u00a0\u2003c\u3000", "a b c"},
        {"\u200bzero\u200bwidth", "\u200bzero\u200bwidth"},  // not white space
        {"bad\xff \xc3", "bad\xff \xc3"},
    };
    for (const Case& c : cases) EXPECT_EQ(collapse_unicode_white_space(c.text), c.collapsed) << c.text;
}

// Only the ends are trimmed, and an invalid leading byte is not removed.
TEST(TrimUnicode, TrimsBothEndsOnly) {
    EXPECT_EQ(trim_unicode("\u2028 a b \u00a0\n"), "a b");
    EXPECT_EQ(trim_unicode("\xff "), "\xff");
}

}  // namespace
}  // namespace sorvanta::settings
