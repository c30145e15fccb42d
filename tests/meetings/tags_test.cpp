// Tags from notes: what counts as a tag, code masked out, and the rebuild
// that follows the notes files.
#include "features/meetings/tags.h"
#include "meeting_test_util.h"

#include <gtest/gtest.h>

namespace sorvanta::meetings {
namespace {

using Tags = std::vector<std::string>;

// Each case gives note text and the tags expected from it: lowercased, deduplicated and in order
// of first appearance. A '#' counts only at the start of a word, not after a letter, '(' or
// another '#', and never before a space. All-digit names such as "#123" are dropped, while "#1a",
// "#_" and "#-" are kept. A leading backslash before '#' is removed, and so is one inside a tag.
// Code spans and fenced blocks are masked. A fence line with an info string closes the open fence,
// so "#still" counts, and the last ``` opens a fence that never closes.
TEST(ExtractMeetingTags, Table) {
    struct Case {
        const char* text;
        Tags tags;
    };
    const Case cases[] = {
        {"Plan #Q3-Review and #q3-review", {"q3-review"}},
        {"#2024 #2024-review", {"2024-review"}},
        {"a#b (#c) ##d # e", {}},
        {"\\#escaped", {"escaped"}},
        {"#foo\\_bar", {"foo_bar"}},
        {"#-", {"-"}},
        {"#Stra\xc3\x9f" "e.", {"stra\xc3\x9f" "e"}},
        {"`#code` #real", {"real"}},
        {"#Alpha #alpha #ALPHA", {"alpha"}},
        {"```\n#fenced\n```\n#after", {"after"}},
        {"```js\n#fenced\n```python\n#still\n```\n#after", {"still"}},
        {"```\n#never closed", {}},
        {"x ```#inline``` #y", {"y"}},
        {"~~~\n#tilde\n~~~", {"tilde"}},
        {"#123 #1a #_", {"1a", "_"}},
        {"# Title\n#Title", {"title"}},
        {"#\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91\xce\xa3", {"\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1\xcf\x82"}},
        {"tab\t#tab nbsp\xc2\xa0#nbsp", {"tab", "nbsp"}},
        {"#\xd9\xa3\xd9\xa4", {}},
        {"#", {}},
        {"``#a`` #b", {"a", "b"}},
        {"x\\#no \\#yes", {"yes"}},
        {"em\xe2\x80\x83#space ideographic\xe3\x80\x80#too", {"space", "too"}},
        {"\xc3\xa9#after-letter #\xc3\xa9t\xc3\xa9", {"\xc3\xa9t\xc3\xa9"}},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_meeting_tags(c.text), c.tags) << c.text;
    // A 300-character tag comes back whole, so no shorter length cap applies.
    EXPECT_EQ(extract_meeting_tags("#" + std::string(300, 'x')).front().size(), 300u);
}

using RebuildTagsTest = test::MeetingDbTest;

TEST_F(RebuildTagsTest, FollowsTheNotesFiles) {
    write_note("A/A.notes.md", notes_text("a", "A", "#One #two"));
    insert_meeting("a", "A", "A/A.notes.md");
    // Meeting b has no file on disk, so its existing tag row must survive the rebuild.
    insert_meeting("b", "B", "B/B.notes.md");  // missing on disk
    insert_meeting("c", "C");                  // no notes file
    exec("INSERT INTO meeting_tags (meeting_id, tag) VALUES ('b', 'kept')");
    auto count = rebuild_meeting_tags(db());
    ASSERT_TRUE(count.has_value());
    // Only meeting a has a notes file that exists, and the count is one.
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(value(sql(), "SELECT group_concat(tag) FROM meeting_tags WHERE meeting_id = 'a'"), "one,two");
    EXPECT_EQ(value(sql(), "SELECT group_concat(tag) FROM meeting_tags WHERE meeting_id = 'b'"), "kept");
    // While the notes hold nothing but tags, the indexed notes body is expected to be empty.
    EXPECT_EQ(value(sql(), "SELECT body FROM meeting_content_documents WHERE id = 'notes:a'"), "");

    // Rewriting the file without tags and rebuilding must delete a's earlier tag rows, not only
    // add new ones.
    write_note("A/A.notes.md", notes_text("a", "A", "no tags left"));
    ASSERT_TRUE(rebuild_meeting_tags(db()).has_value());
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_tags WHERE meeting_id = 'a'"), "0");
    EXPECT_EQ(value(sql(), "SELECT body FROM meeting_content_documents WHERE id = 'notes:a'"), "no tags left");
}

}  // namespace
}  // namespace sorvanta::meetings
