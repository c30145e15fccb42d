// Texts from outside as the text forms print them: no control character
// reaches the terminal, and a field of a tab-separated row holds no tab or
// line break that would shift the row's columns.
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

namespace sorvanta::cli {
namespace {

TEST(TerminalText, AFieldPrintsTabsAndLineBreaksAsOneBlank) {
    struct Case {
        std::string_view text;
        std::string_view field;
    };
    const Case cases[] = {
        {"a\tb", "a b"},
        {"a\nb", "a b"},
        {"a\rb", "a b"},
        {"a\r\nb", "a b"},
        {"a\n\r\tb", "a   b"},
        {"\r\n\r\n", "  "},
        {"end\r", "end "},
        {"x\x1b[2J\x7f\x0b\x0c", "x\uFFFD[2J\uFFFD\uFFFD\uFFFD"},
        {"\xC2\x85" "caf\xC3\xA9", "\uFFFD" "caf\xC3\xA9"},
        {"\xE2\x82" "\tok", "\uFFFD ok"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_field(c.text), c.field) << c.text;
        std::string out = "kept\t";
        append_shown_field(out, c.text);
        EXPECT_EQ(out, "kept\t" + std::string(c.field)) << c.text;
    }
}

TEST(TerminalText, OtherFormsKeepTabsAndLineBreaks) {
    EXPECT_EQ(shown("a\tb\x1b"), "a\tb\uFFFD");
    EXPECT_EQ(shown("a\nb"), "a\uFFFDb");
    EXPECT_EQ(shown_lines("a\tb\r\nc\rd\ne\x07"), "a\tb\nc\nd\ne\uFFFD");
}

}  // namespace
}  // namespace sorvanta::cli
