// The styles.md writer and reader, loading, and the style manager.
#include "features/dictation_style/styles_store.h"

#include "platform/files.h"
#include "support/cli_checks.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace sorvanta::dictation_style {

// Lets gtest print a whole style when a comparison fails; it sits in the style's namespace so that
// argument-dependent lookup finds it.
void PrintTo(const DictationStyle& s, std::ostream* os) {
    *os << "{" << s.id << " | " << s.name << " | " << s.description << " | " << s.instructions << " | "
        << s.examples << " | " << s.sort_order << "}";
}

namespace {

namespace fs = std::filesystem;

// Exact text of a store with no styles. Every written file starts with it, and each style section
// follows after a --- line.
const std::string kEmptyStore =
    "---\ntitle: Custom Styles\n---\n\n"
    "Built-in Sorvanta styles are managed by the app. Add or edit only custom styles here.\n";

// Builds a style with empty description and instructions. The default of 1000 matches what the
// parser gives a style whose sort order is missing or not a whole number.
DictationStyle style(std::string id, std::string name, std::string examples, std::int32_t sort_order = 1000) {
    return DictationStyle{.id = std::move(id), .name = std::move(name), .examples = std::move(examples),
                          .sort_order = sort_order};
}

TEST(ExportStyles, WritesTheExactLayout) {
    EXPECT_EQ(export_styles_markdown({}), kEmptyStore);

    DictationStyle brief = style("b", "Brief", "Short.", 0);
    // In name and description every run of white space, including line breaks and U+2003,
    // collapses to one blank and is trimmed. Instructions lose only their outer white space, so
    // the two-blank indent before Always stays.
    DictationStyle loose{.id = "a", .name = "  Two\n lines\u2003here ", .description = "d\r\ne",
                         .instructions = "  Be kind.\n\n  Always.  ", .examples = "```\ncode\n```", .sort_order = -3};
    const DictationStyle styles[] = {brief, loose};
    // Styles are written by ascending sort order, so a (-3) comes before b (0). Examples that hold
    // a ``` line get a four-backtick fence, and empty instructions still get an empty fenced
    // block.
    EXPECT_EQ(export_styles_markdown(styles),
              kEmptyStore +
                  "\n---\n\n## a\n\n- **Name:** Two lines here\n- **Description:** d e\n- **Sort Order:** -3\n\n"
                  "### Instructions\n\n```text\nBe kind.\n\n  Always.\n```\n\n"
                  "### Examples\n\n````text\n```\ncode\n```\n````\n"
                  "\n---\n\n## b\n\n- **Name:** Brief\n- **Description:** \n- **Sort Order:** 0\n\n"
                  "### Instructions\n\n```text\n```\n\n### Examples\n\n```text\nShort.\n```\n");
}

// Parser rules by case: a style without examples or without a name is dropped, and a sort order
// that is not a whole number falls back to 1000, with ties kept in file order. CRLF reads like LF,
// an unclosed fence runs to the next section, a ## line ends a section even inside a fence, and
// repeated ids are all kept.
TEST(ParseStyles, ReadsHandWrittenFiles) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<DictationStyle> styles;
    };
    const std::string examples = "### Examples\n\n```text\nOne.\n```\n";
    // with() copies a style and applies one change to the copy, for expected values beyond name,
    // examples and sort order.
    auto with = [](DictationStyle s, auto change) {
        change(s);
        return s;
    };
    const Case cases[] = {
        {"the written form", kEmptyStore + "\n---\n\n## a\n\n- **Name:** A\n- **Sort Order:** 2\n" + examples,
         {style("a", "A", "One.", 2)}},
        {"no front matter, starting with a section", "## a\n- **Name:** A\n" + examples, {style("a", "A", "One.")}},
        {"the note line before the first section is skipped", "note\n## a\n- **Name:** A\n" + examples,
         {style("a", "A", "One.")}},
        {"no examples, or empty ones, drop the style",
         "## a\n- **Name:** A\n## b\n- **Name:** B\n### Examples\n```text\n  \n```\n## c\n" + examples, {}},
        {"no name drops the style", "## a\n- **Description:** d\n" + examples, {}},
        {"instructions without a fence are empty",
         "## a\n- **Name:** A\n### Instructions\nplain text\n" + examples, {style("a", "A", "One.")}},
        {"blank lines before the fence, text after its backticks, values trimmed",
         "## a\n- **Name:**   A  \n- **Description:**  d \n### Instructions\n\n  \n  ````python  \n  x\n```\n````\n" +
             examples,
         {with(style("a", "A", "One."), [](DictationStyle& s) {
             s.description = "d";
             // The block opened with four backticks ends only at the four-backtick line, so the
             // three-backtick line is kept as text.
             s.instructions = "x\n```";
         })}},
        {"sort orders: fraction, empty, padded, sorted stably",
         "## a\n- **Name:** A\n- **Sort Order:** 2.5\n" + examples + "## b\n- **Name:** B\n- **Sort Order:**\n" +
             examples + "## c\n- **Name:** C\n- **Sort Order:**  -4 \n" + examples,
         {style("c", "C", "One.", -4), style("a", "A", "One."), style("b", "B", "One.")}},
        {"CRLF line ends", "## a\r\n- **Name:** A\r\n### Examples\r\n```text\r\nx\r\ny\r\n```\r\n",
         {style("a", "A", "x\ny")}},
        {"an unclosed fence runs to the end of the section", "## a\n- **Name:** A\n### Examples\n```\nx\n\n",
         {style("a", "A", "x")}},
        {"a block line starting with ## splits the style",
         "## a\n- **Name:** A\n### Examples\n```text\nx\n## b\n- **Name:** B\n```\n",
         {style("a", "A", "x")}},
        {"two sections of one id", "## a\n- **Name:** A\n" + examples + "## a\n- **Name:** B\n" + examples,
         {style("a", "A", "One."), style("a", "B", "One.")}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_styles_markdown(c.text), c.styles) << c.what;
}

TEST(ParseStyles, ReadsBackWhatWasWritten) {
    // The first examples hold a five-backtick line and the instructions a ### line. Reading back
    // matches only if the writer picks a fence that this line cannot close and keeps ### inside
    // the block.
    std::vector<DictationStyle> styles = {
        DictationStyle{.id = "x", .name = "N", .description = "", .instructions = "",
                       .examples = "a ```` b\n`````\n\tindented", .sort_order = 0},
        DictationStyle{.id = "y", .name = "Caf\u00e9", .description = "desc", .instructions = "Do:\n- this\n### no",
                       .examples = "E.", .sort_order = 1},
    };
    EXPECT_EQ(parse_styles_markdown(export_styles_markdown(styles)), styles);
}

// The block search starts at index 0 and skips blank lines. next lands after the closing fence, or
// after the last line when the fence is never closed. A first non-blank line that is not a fence,
// even two backticks, gives empty text with next left at 0; all-blank lines give next past them.
// In the first case the fence is at 2, a at 3 and the close at 4, so next is 5.
TEST(ExtractFencedBlock, SkipsBlankLinesAndNeedsAFence) {
    struct Case {
        std::vector<std::string_view> lines;
        std::string text;
        std::size_t next;
    };
    const Case cases[] = {
        {{"", "  ", "```text", "a", "```", "rest"}, "a", 5},
        {{"plain", "```", "a", "```"}, "", 0},
        {{"``", "a"}, "", 0},
        {{"", ""}, "", 2},
        {{}, "", 0},
        {{"```"}, "", 1},
    };
    for (const Case& c : cases) {
        ExtractedBlock block = extract_fenced_block(c.lines, 0);
        EXPECT_EQ(block.text, c.text);
        EXPECT_EQ(block.next, c.next);
    }
}

// Both checks trim white space, the ideographic space U+3000 included, and refuse what is left if
// it is empty.
TEST(ValidateStyle, TrimsOrRefuses) {
    EXPECT_EQ(validate_style_name("  Brief \n").value(), "Brief");
    EXPECT_EQ(validate_style_name(" \u3000").error(), "Style name cannot be empty");
    EXPECT_EQ(validate_style_examples("\nA.\n").value(), "A.");
    EXPECT_EQ(validate_style_examples(" ").error(), "Add at least one example for this style");
}

class StylesStore : public ::testing::Test {
protected:
    // env supplies the data directory; file is the styles.md that the store reads and writes
    // there.
    test::ScopedDataDir env;
    fs::path dir = env.data_dir();
    fs::path file = dir / "styles.md";

    std::string read() { return test::read_text(file); }
    // Records a failure but still returns an empty manager for the same directory, so the test can
    // go on.
    StyleManager load() {
        auto manager = load_styles(dir);
        EXPECT_TRUE(manager.has_value()) << manager.error();
        return manager ? std::move(*manager) : StyleManager(dir, {});
    }
};

TEST_F(StylesStore, LoadingCreatesTheEmptyStoreAndNeverRewritesAFile) {
    StyleManager manager = load();
    EXPECT_TRUE(manager.list_styles().empty());
    EXPECT_EQ(read(), kEmptyStore);
    // Loading creates the directory with owner-only permissions and writes the empty store.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    // The file is not in the written layout and its unnamed section t is dropped on load, yet the
    // file must stay byte for byte the same.
    const std::string odd = "## s\n- **Name:** S\n- **Sort Order:** 5\n### Examples\n```\nx\n```\n\n## t\n";
    ASSERT_TRUE(platform::write_file_atomic(file, odd).has_value());
    // Setting the time to the clock's zero point lets the check below prove that no write
    // happened, even within one clock tick.
    fs::last_write_time(file, fs::file_time_type{});
    StyleManager again = load();
    EXPECT_EQ(again.list_styles(), std::vector<DictationStyle>{style("s", "S", "x", 5)});
    EXPECT_EQ(read(), odd);
    EXPECT_EQ(fs::last_write_time(file), fs::file_time_type{});
}

TEST_F(StylesStore, AFileThatCannotBeReadIsAnError) {
    // A directory where styles.md should be makes the read fail; loading reports it and leaves the
    // directory alone.
    fs::create_directories(file);
    auto loaded = load_styles(dir);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with("Failed to read custom styles: ")) << loaded.error();
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(StylesStore, CreateUpdateAndDelete) {
    StyleManager manager = load();
    // The arguments are name, examples, description and instructions. The name is trimmed, and the
    // first style in an empty store gets sort order 0.
    auto brief = manager.create_style(" Brief ", "Short.", std::nullopt, std::nullopt);
    ASSERT_TRUE(brief.has_value()) << brief.error();
    EXPECT_EQ(brief->sort_order, 0);
    EXPECT_EQ(brief->name, "Brief");
    EXPECT_EQ(read(), kEmptyStore + "\n---\n\n## " + brief->id +
                          "\n\n- **Name:** Brief\n- **Description:** \n- **Sort Order:** 0\n\n"
                          "### Instructions\n\n```text\n```\n\n### Examples\n\n```text\nShort.\n```\n");
    auto second = manager.create_style("Two", " e ", " d ", " i ");
    ASSERT_TRUE(second.has_value());
    // A new style takes one more than the largest sort order in the store.
    EXPECT_EQ(second->sort_order, 1);
    EXPECT_EQ(*second, (DictationStyle{second->id, "Two", "d", "i", "e", 1}));

    // Only the given field changes. In memory the description keeps its line break, while the file
    // flattens it to one line.
    ASSERT_TRUE(manager.update_style(brief->id, {.description = "two\nlines"}));
    auto updated = manager.get_style(brief->id);
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->description, "two\nlines");
    EXPECT_EQ(updated->name, "Brief");
    EXPECT_EQ(updated->examples, "Short.");
    EXPECT_EQ(updated->sort_order, 0);
    EXPECT_NE(read().find("- **Description:** two lines\n"), std::string::npos);
    EXPECT_EQ(parse_styles_markdown(read()).size(), 2u);

    ASSERT_TRUE(manager.delete_style(brief->id));
    EXPECT_FALSE(manager.get_style(brief->id).has_value());
    EXPECT_EQ(manager.delete_style(brief->id).error(), "Custom style not found: " + brief->id);
    EXPECT_EQ(manager.update_style("nope", {.name = "x"}).error(), "Custom style not found: nope");
    // After the delete, the file reads back exactly as the manager's list.
    EXPECT_EQ(parse_styles_markdown(read()), manager.list_styles());
}

TEST_F(StylesStore, RefusedValuesChangeNothing) {
    StyleManager manager = load();
    auto kept = manager.create_style("Kept", "K.", std::nullopt, std::nullopt);
    ASSERT_TRUE(kept.has_value());
    const std::string before = read();
    const auto styles = manager.list_styles();

    struct CreateCase {
        std::string name, examples;
        std::optional<std::string_view> instructions;
        std::string error;
    };
    // When both name and examples are bad, the name error wins. A line starting with '## ' is
    // refused in examples and instructions, because on reading it would start a new section.
    const CreateCase creates[] = {
        {"  ", "x", std::nullopt, "Style name cannot be empty"},
        {"  ", " ", std::nullopt, "Style name cannot be empty"},
        {"S", "\n\t", std::nullopt, "Add at least one example for this style"},
        {"S", "a\n## b", std::nullopt, "Style examples cannot contain a line starting with '## '"},
        {"S", "## b", std::nullopt, "Style examples cannot contain a line starting with '## '"},
        {"S", "x", "do\n## this", "Style instructions cannot contain a line starting with '## '"},
    };
    for (const CreateCase& c : creates) {
        auto created = manager.create_style(c.name, c.examples, std::nullopt, c.instructions);
        ASSERT_FALSE(created.has_value()) << c.error;
        EXPECT_EQ(created.error(), c.error);
    }
    struct UpdateCase {
        StyleUpdate update;
        std::string error;
    };
    // A valid name beside bad instructions still refuses the whole update, and an empty examples
    // string counts as given and is checked.
    const UpdateCase updates[] = {
        {{.name = " "}, "Style name cannot be empty"},
        {{.examples = " "}, "Add at least one example for this style"},
        {{.examples = "x\n## y"}, "Style examples cannot contain a line starting with '## '"},
        {{.name = "Renamed", .instructions = "## y"}, "Style instructions cannot contain a line starting with '## '"},
        {{.description = "d", .examples = ""}, "Add at least one example for this style"},
    };
    for (const UpdateCase& c : updates) {
        auto updated = manager.update_style(kept->id, c.update);
        ASSERT_FALSE(updated.has_value()) << c.error;
        EXPECT_EQ(updated.error(), c.error);
    }
    // Refusals leave both the manager's list and the file untouched.
    EXPECT_EQ(manager.list_styles(), styles);
    EXPECT_EQ(read(), before);
    // "##" without a blank, or indented, reads back fine.
    EXPECT_TRUE(manager.create_style("S", "##b\n ## c", std::nullopt, std::nullopt).has_value());
}

TEST_F(StylesStore, DeleteRemovesEverySectionOfTheId) {
    ASSERT_TRUE(platform::create_dirs(dir).has_value());
    // Two sections share id a, and get_style returns the first of them.
    ASSERT_TRUE(platform::write_file_atomic(file, "## a\n- **Name:** A\n### Examples\n```\n1\n```\n"
                                                  "## b\n- **Name:** B\n### Examples\n```\n2\n```\n"
                                                  "## a\n- **Name:** A2\n### Examples\n```\n3\n```\n")
                    .has_value());
    StyleManager manager = load();
    EXPECT_EQ(manager.get_style("a")->name, "A");
    // Deleting a removes both of its sections, from memory and from the file.
    ASSERT_TRUE(manager.delete_style("a"));
    EXPECT_EQ(manager.list_styles(), std::vector<DictationStyle>{style("b", "B", "2")});
    EXPECT_EQ(parse_styles_markdown(read()), manager.list_styles());
}

TEST_F(StylesStore, SortOrderStopsAtTheLargestValue) {
    ASSERT_TRUE(platform::create_dirs(dir).has_value());
    ASSERT_TRUE(platform::write_file_atomic(file, "## a\n- **Name:** A\n- **Sort Order:** 2147483647\n"
                                                  "### Examples\n```\n1\n```\n")
                    .has_value());
    StyleManager manager = load();
    auto created = manager.create_style("M", "m", std::nullopt, std::nullopt);
    ASSERT_TRUE(created.has_value());
    // One more than the largest 32-bit signed value would overflow, so the new style stays at that
    // value. The stable order keeps the existing style a first.
    EXPECT_EQ(created->sort_order, 2147483647);
    EXPECT_EQ(manager.list_styles().front().id, "a");
}

}  // namespace
}  // namespace sorvanta::dictation_style
