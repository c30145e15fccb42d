// The header block of the Markdown stores.
#include "features/markdown/front_matter.h"

#include <gtest/gtest.h>

namespace sorvanta::markdown {
namespace {

TEST(StripFrontMatter, ReturnsTheTrimmedBody) {
    struct Case {
        std::string_view text, body;
    };
    // The text is trimmed first. When it then begins with "---", the header ends at the next line
    // starting with "---", and the body is whatever follows those three dashes on that line and
    // below, trimmed again. If nothing follows, or there is no closing line, the whole trimmed
    // text is returned.
    const Case cases[] = {
        {"---\ntitle: Skills\n---\n\n## a\n", "## a"},
        {"  \n---\ntitle: x\n---\nbody  \n", "body"},
        {"---\r\ntitle: x\r\n---\r\nbody\r\n", "body"},
        {"no header\n", "no header"},
        {"## a\n---\n## b", "## a\n---\n## b"},       // a "---" further down is no header
        {"---\ntitle: x\n", "---\ntitle: x"},          // never closed
        {"---\ntitle: x\n---", "---\ntitle: x\n---"},  // nothing after the closing line
        {"---\ntitle: x\n---   \n", "---\ntitle: x\n---"},
        {"---\n---\nbody", "body"},                    // the search starts after the first three dashes
        {"----x\n---\nbody", "body"},
        {"\u00a0---\na: b\n---\u2003body", "body"},    // Unicode white space is trimmed
        {"---\na\n---extra\nbody", "extra\nbody"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_front_matter(c.text), c.body) << c.text;
}

TEST(SplitFrontMatter, FindsTheBlockAndTheBody) {
    struct Case {
        std::string_view text;
        Opening opening;
        bool found;
        std::string_view block, body;
    };
    // The lenient opening skips leading white space and accepts a carriage return before the line
    // feed. The block runs up to the line feed before the closing "---", so a carriage return
    // there stays in it. The body is not trimmed and starts right after the closing line's ending,
    // or right after the dashes when text follows them. Strict needs "---\n" at the very first
    // byte, with no space before it and no carriage return.
    const Case cases[] = {
        {"---\nid: 1\nname: x\n---\n\n- [x] a\n", Opening::lenient, true, "id: 1\nname: x", "\n- [x] a\n"},
        {"\n\n  ---\r\nid: 1\r\n---\r\nrest", Opening::lenient, true, "id: 1\r", "rest"},
        {"---\nid: 1\n---tail\nrest", Opening::lenient, true, "id: 1", "tail\nrest"},
        {"---\nid: 1\n---", Opening::lenient, true, "id: 1", ""},
        {"--- \nid: 1\n---\n", Opening::lenient, false, "", ""},
        {"---x\nid: 1\n---\n", Opening::lenient, false, "", ""},
        {"---\nid: 1\n", Opening::lenient, false, "", ""},
        {"---\n---\n", Opening::lenient, false, "", ""},  // the closing line must follow the opening one
        {"---\n\n---\n", Opening::lenient, true, "", ""},
        {"body", Opening::lenient, false, "", ""},
        {"---\nid: \"a\"\n---\n\nnotes", Opening::strict, true, "id: \"a\"", "\nnotes"},
        {"---\r\nid: a\r\n---\r\n", Opening::strict, false, "", ""},
        {" ---\nid: a\n---\n", Opening::strict, false, "", ""},
        {"---", Opening::strict, false, "", ""},
    };
    for (const Case& c : cases) {
        auto got = split_front_matter(c.text, c.opening);
        ASSERT_EQ(got.has_value(), c.found) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->block, c.block) << c.text;
        EXPECT_EQ(got->body, c.body) << c.text;
    }
}

TEST(FrontMatterFields, SplitsEachLineAtItsFirstColon) {
    // Lines without a colon and blank lines are skipped. Key and value are trimmed, the value
    // keeps any later colons, and duplicate or empty keys are kept in their order.
    auto fields = front_matter_fields("id: 1\r\n  name :  a: b  \nno colon here\nempty:\n\n:bare\nid: 2");
    const FrontMatterField want[] = {{"id", "1"}, {"name", "a: b"}, {"empty", ""}, {"", "bare"}, {"id", "2"}};
    EXPECT_EQ(fields, std::vector<FrontMatterField>(std::begin(want), std::end(want)));
    EXPECT_TRUE(front_matter_fields("").empty());
}

TEST(RenderFrontMatter, WritesValuesVerbatim) {
    const FrontMatterField title[] = {{"title", "Skills"}};
    // Values are never quoted or escaped, and an empty value still gets the space after its colon.
    EXPECT_EQ(render_front_matter(title), "---\ntitle: Skills\n---\n");
    const FrontMatterField list[] = {{"id", "x"}, {"name", ""}, {"description", "a: \"b\""}};
    EXPECT_EQ(render_front_matter(list), "---\nid: x\nname: \ndescription: a: \"b\"\n---\n");
    EXPECT_EQ(render_front_matter({}), "---\n---\n");
}

TEST(FrontMatter, WhatIsWrittenReadsBack) {
    const FrontMatterField fields[] = {{"id", "00000000-0000-0000-0000-000000000000"}, {"enabled", "true"}};
    std::string text = render_front_matter(fields) + "\nbody\n";
    auto got = split_front_matter(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(front_matter_fields(got->block), std::vector<FrontMatterField>(std::begin(fields), std::end(fields)));
    // Split keeps the blank line before the body, while strip trims it away.
    EXPECT_EQ(got->body, "\nbody\n");
    EXPECT_EQ(strip_front_matter(text), "body");
}

}  // namespace
}  // namespace sorvanta::markdown
