// Lines, sections and fenced blocks of the Markdown stores.
#include "features/markdown/blocks.h"

#include <gtest/gtest.h>

namespace sorvanta::markdown {
namespace {

using Lines = std::vector<std::string_view>;

TEST(SplitLines, DropsOnlyTheCarriageReturnBeforeALineFeed) {
    struct Case {
        std::string_view text;
        Lines lines;
    };
    // A final line feed ends the last line instead of starting an empty one, so "a\n" gives one
    // line and "a\n\n" gives two. A carriage return survives unless a line feed directly follows
    // it.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\r\nb\rc\r\n\r\nd", {"a", "b\rc", "", "d"}},
        {"a\r", {"a\r"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(SplitSections, CutsAtEveryHeadingLine) {
    struct Case {
        std::string_view body;
        Lines sections;
    };
    // Only "## " at the start of the body or right after a line feed starts a section, and text
    // before the first one is dropped. A heading at the very start keeps its marker, later
    // sections begin after it, and each section ends before the line feed that precedes the next
    // marker. "###", "##b" and " ## c" never cut.
    const Case cases[] = {
        {"## a\nx\n## b\ny", {"## a\nx", "b\ny"}},
        {"note\n---\n## a\nx\n\n---\n\n## b", {"a\nx\n\n---\n", "b"}},
        {"note only", {}},
        {"", {}},
        {"## a\n### sub\n##b\n ## c", {"## a\n### sub\n##b\n ## c"}},
        {"## a\n## \n## b", {"## a", "", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_sections(c.body), c.sections) << c.body;
}

TEST(SectionHeading, IsTheTrimmedFirstLine) {
    EXPECT_EQ(section_heading("## abc "), "abc");
    EXPECT_EQ(section_heading("  abc\t"), "abc");
    EXPECT_EQ(section_heading("## "), "##");  // trimmed before the marker is removed
    EXPECT_EQ(section_heading(""), "");
    EXPECT_EQ(section_heading("##x"), "##x");
}

TEST(Fences, AreLongerThanAnyRunInsideAndAtLeastThree) {
    struct Case {
        std::string_view text, fence;
    };
    // The fence is one backtick longer than the longest run in the text and never shorter than
    // three. For example, the run of five in "x`````y```" gives a fence of six.
    const Case cases[] = {
        {"", "```"}, {"plain", "```"}, {"a ` b `` c", "```"}, {"```", "````"}, {"x`````y```", "``````"},
    };
    for (const Case& c : cases) EXPECT_EQ(fence_for(c.text), c.fence) << c.text;

    // An opening fence needs three or more backticks starting at the first character, and any info
    // string may follow them.
    EXPECT_EQ(opening_fence_length("```"), 3u);
    EXPECT_EQ(opening_fence_length("````text"), 4u);
    EXPECT_EQ(opening_fence_length("``text"), 0u);
    EXPECT_EQ(opening_fence_length("text```"), 0u);
    EXPECT_EQ(opening_fence_length(""), 0u);
}

TEST(ReadFencedBlock, TakesLinesUnchangedUntilTheSameFence) {
    struct Case {
        Lines lines;
        std::size_t fence;
        std::string_view text;
        std::size_t next;
    };
    // The closing line, once trimmed, must be exactly as many backticks as the opening fence, so
    // longer runs or trailing text stay content. next is the index after the closing line, or the
    // line count when the block never closes.
    const Case cases[] = {
        {{"```text", "  a  ", "", "b", "```", "after"}, 3, "  a  \n\nb", 5},
        {{"````text", "```", "x", " ```` "}, 4, "```\nx", 4},
        {{"```", "a", "## b"}, 3, "a\n## b", 3},  // never closed: to the end
        {{"```", "```"}, 3, "", 2},
        {{"```"}, 3, "", 1},
        {{"```", "`````", "```x", "```"}, 3, "`````\n```x", 4},
    };
    for (const Case& c : cases) {
        FencedBlock block = read_fenced_block(c.lines, 0, c.fence);
        EXPECT_EQ(block.text, c.text);
        EXPECT_EQ(block.next, c.next);
    }
}

}  // namespace
}  // namespace sorvanta::markdown
