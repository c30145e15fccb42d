/*
 * Tests the Markdown form of list files. Each file is a front matter block of metadata between
 * "---" lines, followed by a body: a checklist for dictionary lists, or "## " sections with fenced
 * text for snippet lists. The older pipe-table snippet form and its row splitter are tested as
 * well. Rendering and parsing are checked against each other in round trips, with the losses the
 * snippet form accepts written out as expected values. Parsing is lenient: a malformed line is
 * skipped rather than reported, and a text without front matter still yields metadata with an id.
 */
#include "features/dictionary/list_markdown.h"

#include "platform/ids.h"

#include <gtest/gtest.h>

namespace sorvanta::dictionary {
namespace {

ListMetadata sample_metadata() {
    // Aggregate order is id, name, description, author, version, created_at, updated_at, enabled;
    // the rendered file instead puts enabled before the two timestamps.
    return {"11111111-2222-4333-8444-555555555555", "Work", "Words of work", "Me", "1.0.0",
            "2026-12-14T08:44:47.120+00:00", "2026-12-14T09:00:00+00:00", true};
}

TEST(ListFrontMatter, WritesTheFieldsInFileOrder) {
    auto metadata = sample_metadata();
    metadata.enabled = false;
    // Values follow "key: " with no quoting; the block ends with "---\n", and the list renderers
    // append the body after it.
    EXPECT_EQ(render_list_front_matter(metadata),
              "---\nid: 11111111-2222-4333-8444-555555555555\nname: Work\ndescription: Words of work\nauthor: Me\n"
              "version: 1.0.0\nenabled: false\ncreated_at: 2026-12-14T08:44:47.120+00:00\n"
              "updated_at: 2026-12-14T09:00:00+00:00\n---\n");
}

TEST(ListFrontMatter, ReadsCrlfFilesAndLeadingBlankLines) {
    // Blank lines and spaces before the opening "---" are skipped. CRLF line ends are accepted and
    // values are trimmed ("Work " gives "Work"). A line splits at its first colon only, so "A: B"
    // stays whole. The body after the block keeps its CRLF as written.
    const auto [metadata, body] = parse_list_markdown(
        "\n\n  ---\r\nid: abc\r\nname: Work \r\ndescription:\r\nauthor: A: B\r\nversion: 2\r\nenabled: false\r\n"
        "created_at: c\r\nupdated_at: u\r\n---\r\n- [x] One\r\n");
    EXPECT_EQ(metadata, (ListMetadata{"abc", "Work", "", "A: B", "2", "c", "u", false}));
    EXPECT_EQ(body, "- [x] One\r\n");
}

TEST(ListFrontMatter, EnabledOnlyForTheExactWordTrue) {
    struct Case {
        const char* line;
        bool enabled;
    };
    // Only the exact word "true" enables: other values disable, a front matter without the key
    // keeps the default true, and a repeated key takes its last value.
    const Case cases[] = {{"enabled: true", true}, {"enabled: True", false}, {"enabled: yes", false},
                          {"enabled:", false},     {"other: 1", true},      {"enabled: false\nenabled: true", true}};
    for (const auto& c : cases) {
        const auto text = std::string("---\n") + c.line + "\n---\n";
        EXPECT_EQ(parse_list_markdown(text).first.enabled, c.enabled) << c.line;
    }
}

TEST(ListFrontMatter, MissingKeysKeepTheDefaults) {
    // A key that is present with an empty value empties the field; only an absent key keeps a
    // default such as "Untitled" or "1.0.0".
    EXPECT_EQ(parse_list_markdown("---\nname:\n---\n").first.name, "");
    const auto [metadata, body] = parse_list_markdown("---\nid: x\n---\nbody");
    EXPECT_EQ(metadata.name, "Untitled");
    EXPECT_EQ(metadata.version, "1.0.0");
    // The body is whatever follows the closing line, even with no trailing newline.
    EXPECT_EQ(body, "body");
    // A later key of the same name wins.
    EXPECT_EQ(parse_list_markdown("---\nid: a\nid: b\n---\n").first.id, "b");
}

TEST(ListFrontMatter, WithoutAFrontMatterEveryReadGetsAFreshId) {
    // None of these texts has a well-formed block: a plain checklist, an opening line with a
    // trailing space, a block never closed, and an empty text. The whole text becomes the body,
    // and the id is generated anew, so two parses differ.
    for (const char* text : {"- [x] Foo\n", "--- \nid: x\n---\n", "---\nid: x\n", ""}) {
        const auto first = parse_list_markdown(text);
        const auto second = parse_list_markdown(text);
        EXPECT_TRUE(platform::is_uuid(first.first.id)) << text;
        EXPECT_NE(first.first.id, second.first.id) << text;
        EXPECT_EQ(first.second, text);
    }
}

// Read with the id of its file, a text that names no id gets that one; an
// id it names wins.
TEST(ListFrontMatter, ATextWithoutAnIdTakesTheFilesId) {
    // An id with '8' at index 14, the same form list_id_for_file's ids take.
    const std::string file_id = "0b0e3c55-9c1f-8d0c-8b1a-2f0d6f4c1e7a";
    struct Case {
        const char* text;
        const char* id;  // null: the file's
    };
    const Case cases[] = {
        {"- [x] hello\n", nullptr},
        {"", nullptr},
        {"---\nname: Notes\n---\n- [x] hello\n", nullptr},
        {"---\nid:\nname: Notes\n---\n", nullptr},
        {"---\nid: mine\n---\n", "mine"},
    };
    // An empty "id:" counts as no id, so the file's id is used; only a non-empty id in the front
    // matter wins. The three parsers share this rule.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_list_markdown(c.text, file_id).first.id, c.id ? c.id : file_id) << c.text;
        EXPECT_EQ(parse_dictionary_list_file(c.text, file_id).id, c.id ? c.id : file_id) << c.text;
        EXPECT_EQ(parse_replacement_list_file(c.text, file_id).id, c.id ? c.id : file_id) << c.text;
    }
    // The body is still read when the id comes from the file.
    EXPECT_EQ(parse_dictionary_list_file("- [x] hello\n", file_id).entries,
              (std::vector<DictionaryEntry>{{"hello", true}}));
}

TEST(DictionaryListFile, RendersChecklistLines) {
    auto list = list_with<DictionaryEntry>(sample_metadata(), {{"New York", true}, {"Foo", false}});
    // One blank line separates the front matter from the body. Each entry is "- [x] " or "- [ ] "
    // plus its word, so an empty list leaves only the blank line.
    EXPECT_EQ(render_dictionary_list_markdown(list),
              render_list_front_matter(sample_metadata()) + "\n- [x] New York\n- [ ] Foo\n");
    list.entries.clear();
    EXPECT_EQ(render_dictionary_list_markdown(list), render_list_front_matter(sample_metadata()) + "\n");
}

TEST(DictionaryListFile, ReadsChecklistLines) {
    // The mark is whatever lies between "[" and the first "]"; only x or X checks an entry, and
    // any other mark gives an unchecked one. A line without "]" is skipped, as are text lines, "*"
    // bullets and empty words. The word is the trimmed text after that first "]", so "[x]]
    // Bracket" gives "] Bracket". Indentation before "-" is allowed, and a repeated word stays.
    const auto entries = parse_dictionary_entries(
        "---\ntitle: Dictionary\n---\n- [X] Foo\n- [ ]   Foo  \n- [x]\n* [x] Star\n  - [x] Indented  \ntext\n"
        "- [x No bracket\n- [ y ] Other mark\n- [x]] Bracket\n- [xx] Two marks\n- [\xEF\xBC\xB8] Wide mark");
    const std::vector<DictionaryEntry> expected = {{"Foo", true},         {"Foo", false},       {"Indented", true},
                                                   {"Other mark", false}, {"] Bracket", true},  {"Two marks", false},
                                                   {"Wide mark", false}};
    EXPECT_EQ(entries, expected);
}

TEST(DictionaryListFile, RoundTrips) {
    auto list = list_with<DictionaryEntry>(sample_metadata(), {{"New York", true}, {"Zürich", false}, {"C++", true}});
    // Non-ASCII and punctuation in words survive a render and parse unchanged.
    EXPECT_EQ(parse_dictionary_list_file(render_dictionary_list_markdown(list)), list);
}

TEST(SnippetListFile, RendersSections) {
    auto list = list_with<ReplacementEntry>(sample_metadata(), {{"brb", "be right back", {}, true},
                                                                {"two\nlines", "a\nb\n", {"x", "y"}, false},
                                                                {"empty", "", {}, true}});
    // A line feed in a trigger becomes a space in the heading. Each section gets an Enabled line,
    // an Aliases line joined by ", " only when there are aliases, and a text fence. A replacement
    // that already ends in a line feed gets no second one, and an empty one leaves a single empty
    // line inside the fence.
    EXPECT_EQ(render_replacements_markdown(list), render_list_front_matter(sample_metadata()) +
                                                      "\n## brb\n\n- **Enabled:** true\n\n```text\nbe right back\n```\n"
                                                      "\n## two lines\n\n- **Enabled:** false\n- **Aliases:** x, y\n\n"
                                                      "```text\na\nb\n```\n"
                                                      "\n## empty\n\n- **Enabled:** true\n\n```text\n\n```\n");
}

TEST(SnippetListFile, FenceOutgrowsTheLongestBacktickRun) {
    auto list = list_with<ReplacementEntry>(sample_metadata(), {{"code", "a ````` b", {}, true}});
    const auto text = render_replacements_markdown(list);
    // A run of five backticks gives a fence of six, one longer than the longest run inside, so the
    // inner run cannot close it; the parse restores the text unchanged.
    EXPECT_NE(text.find("\n``````text\na ````` b\n``````\n"), std::string::npos) << text;
    EXPECT_EQ(parse_replacement_list_file(text).entries, list.entries);
}

TEST(SnippetListFile, RoundTripsWithTheDocumentedLosses) {
    auto list = list_with<ReplacementEntry>(
        sample_metadata(), {{"  padded  ", "x", {" a ", "b,c"}, true},
                            {"line\nfeed", "ends with feed\n", {}, false},
                            {"crlf", "one\r\ntwo", {}, true},
                            {"empty", "", {}, true},
                            {"## nested", "## not a heading\n```\ninner fence\n```", {}, true},
                            {"emoji 😀", "😀", {"smile"}, true}});
    // The losses: triggers and aliases are trimmed, an alias holding a comma splits in two, a line
    // feed in a trigger becomes a space, a trailing line feed of a replacement is dropped, and
    // CRLF becomes LF. A "## " line or a shorter fence inside the replacement survives because it
    // sits inside the fence.
    const std::vector<ReplacementEntry> expected = {{"padded", "x", {"a", "b", "c"}, true},
                                                    {"line feed", "ends with feed", {}, false},
                                                    {"crlf", "one\ntwo", {}, true},
                                                    {"empty", "", {}, true},
                                                    {"## nested", "## not a heading\n```\ninner fence\n```", {}, true},
                                                    {"emoji 😀", "😀", {"smile"}, true}};
    const auto back = parse_replacement_list_file(render_replacements_markdown(list));
    EXPECT_EQ(back.entries, expected);
    EXPECT_EQ(metadata_of(back), sample_metadata());
}

TEST(SnippetEntries, ReadsFieldsInTheirOrder) {
    struct Case {
        const char* name;
        const char* body;
        std::vector<ReplacementEntry> entries;
    };
    const Case cases[] = {
        {"text before the first section is ignored", "intro\n- **Enabled:** false\n## a\nstray\n",
         {{"a", "", {}, true}}},
        {"the replacement line", "## a\n- **Replacement:** one two \n- **Personal:** true",
         {{"a", "one two", {}, true}}},
        {"a later fence wins over the line", "## a\n- **Replacement:** line\n```text\nblock\n```",
         {{"a", "block", {}, true}}},
        {"a later line wins over the fence", "## a\n```text\nblock\n```\n- **Replacement:** line",
         {{"a", "line", {}, true}}},
        {"empty aliases are dropped", "## a\n- **Aliases:** a, , b,\n", {{"a", "", {"a", "b"}, true}}},
        {"an unclosed fence runs to the end", "## a\n````\nx\n## b\n```\n", {{"a", "x\n## b\n```", {}, true}}},
        {"fence lines stay unchanged", "## a\n```\n  indented  \n\n```", {{"a", "  indented  \n", {}, true}}},
        {"the flag words", "## a\n- **Enabled:** no\n## b\n- **Enabled:** YES\n## c\n- **Enabled:**  x ",
         {{"a", "", {}, false}, {"b", "", {}, true}, {"c", "", {}, true}}},
        {"same trigger twice", "## a\n## a", {{"a", "", {}, true}, {"a", "", {}, true}}},
    };
    // Text before the first "## " is ignored, including field lines, and unknown fields such as
    // Personal are ignored too. The Replacement line's value is trimmed, and between that line and
    // a fence the later one wins. An unclosed fence takes everything after it, including later
    // headings and shorter fences. Fence content is kept verbatim except the final line feed. The
    // flag words follow parse_markdown_flag, and a repeated trigger gives two entries.
    for (const auto& c : cases) EXPECT_EQ(parse_replacements_markdown(c.body), c.entries) << c.name;
}

TEST(SnippetEntries, FallsBackToTheLegacyTable) {
    const auto entries = parse_replacements_markdown(
        "---\ntitle: Text Replacements\n---\n\n| Enabled | Trigger | Replacement |\n|---|---|---|\n"
        "| yes | brb | be right back |\n| no |  | empty |\n| no | omw | on my way |\n| x | short |\n"
        "not a row\n| 1 | a \\| b | c \\d |\n");
    // Only the three full rows survive. A row with an empty trigger is skipped, as are a row with
    // only two cells and a non-table line. In a cell, "\|" is a literal pipe while other
    // backslashes stay, and "1" counts as enabled.
    const std::vector<ReplacementEntry> expected = {{"brb", "be right back", {}, true},
                                                    {"omw", "on my way", {}, false},
                                                    {"a | b", "c \\d", {}, true}};
    EXPECT_EQ(entries, expected);

    // The header's names are matched without regard to case, and this header passes with
    // "ORIGINAL" and "New" in the last two cells; "On" as the first name is refused below.
    EXPECT_EQ(parse_replacements_markdown("| enabled | ORIGINAL | New |\n| :-: | --- | - |\n| true | a | b |").size(), 1u);
    // Rows before a header, or under a header of other names, give nothing.
    EXPECT_TRUE(parse_replacements_markdown("| yes | brb | be right back |\n").empty());
    EXPECT_TRUE(parse_replacements_markdown("| On | Trigger | X |\n| yes | a | b |").empty());
    // A "## " section anywhere means the table is not read.
    EXPECT_EQ(parse_replacements_markdown("| Enabled | Trigger | R |\n| yes | a | b |\n## c").size(), 1u);
}

TEST(TableRow, SplitsCellsAndHonoursEscapes) {
    struct Case {
        const char* line;
        std::vector<std::string> cells;
    };
    const Case cases[] = {
        {"| a | b |", {"a", "b"}},
        {"  | a | b |  ", {"a", "b"}},
        {"a | b", {"a", "b"}},
        {"| a | | c", {"a", "", "c"}},
        {"| a \\| b | c |", {"a | b", "c"}},
        {"| a \\n |", {"a \\n"}},
        {"| a | b \\|", {"a", "b |"}},
        {"|", {}},
        {"||", {""}},
        {"", {""}},
    };
    // After trimming, one pipe at each end is dropped and each cell is trimmed. An escaped pipe at
    // the end is cell text, not the closing pipe. A lone "|" gives no cells, while "||" and an
    // empty line each give one empty cell.
    for (const auto& c : cases) EXPECT_EQ(split_table_row(c.line), c.cells) << c.line;
}

}  // namespace
}  // namespace sorvanta::dictionary
