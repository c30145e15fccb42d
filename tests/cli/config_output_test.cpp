// Printing skills, styles and change results.
#include "cli/config_output.h"

#include <gtest/gtest.h>

namespace sorvanta::cli {
namespace {

// kSkill has an empty description, a two-line template, a negative sort order and mixed flags.
// This lets the text and JSON forms show blank fields, escaped line feeds and signed numbers.
// Every other skill in these tests is a copy of it.
const skills::Skill kSkill{.id = "s1", .name = "Tidy", .description = "", .prompt_template = "a\n{text}",
                           .run_always = true, .sort_order = -2, .creates_version = false, .built_in = false};
// kStyle has empty instructions but two-line examples, so the text form shows an empty section and
// the JSON form shows an escaped line feed.
const dictation_style::DictationStyle kStyle{.id = "d1", .name = "Brief", .description = "short",
                                             .instructions = "", .examples = "A.\nB.", .sort_order = 3};

TEST(ConfigOutput, ListsInTextAndJson) {
    // Empty input gives a sentence in text form but an empty array in JSON form.
    EXPECT_EQ(print_skills({}, OutputFormat::text), "No skills found.");
    EXPECT_EQ(print_skills({}, OutputFormat::json), "[]");
    EXPECT_EQ(print_custom_styles({}, OutputFormat::text), "No custom styles found.");
    EXPECT_EQ(print_custom_styles({}, OutputFormat::json), "[]");

    skills::Skill built_in = kSkill;
    built_in.id = "b";
    built_in.built_in = true;
    built_in.creates_version = true;
    const skills::Skill two[] = {kSkill, built_in};
    // Each text row is the id, "custom" or "built-in", run_always, creates_version and the name,
    // joined by tabs. Rows are joined by line feeds, with none after the last.
    EXPECT_EQ(print_skills(two, OutputFormat::text), "s1\tcustom\ttrue\tfalse\tTidy\nb\tbuilt-in\ttrue\ttrue\tTidy");
    const dictation_style::DictationStyle one[] = {kStyle};
    EXPECT_EQ(print_custom_styles(one, OutputFormat::text), "d1\t3\tBrief");
    // Style JSON uses the camelCase key sortOrder, while the skill JSON below uses sort_order.
    // Keys come out in field order.
    EXPECT_EQ(print_custom_styles(one, OutputFormat::json),
              "[\n  {\n    \"id\": \"d1\",\n    \"name\": \"Brief\",\n    \"description\": \"short\",\n"
              "    \"instructions\": \"\",\n    \"examples\": \"A.\\nB.\",\n    \"sortOrder\": 3\n  }\n]");
}

TEST(ConfigOutput, OneRecord) {
    // Labels are padded to 17 characters, the length of "Creates Version: ". An empty description
    // still prints its label. The template follows after a blank line, unchanged.
    EXPECT_EQ(print_skill(kSkill, OutputFormat::text),
              "ID:              s1\nName:            Tidy\nDescription:     \nBuilt-in:        false\n"
              "Run Always:      true\nCreates Version: false\n\nPrompt Template:\na\n{text}");
    EXPECT_EQ(print_skill(kSkill, OutputFormat::json),
              "{\n  \"id\": \"s1\",\n  \"name\": \"Tidy\",\n  \"description\": \"\",\n"
              "  \"prompt_template\": \"a\\n{text}\",\n  \"run_always\": true,\n  \"sort_order\": -2,\n"
              "  \"creates_version\": false,\n  \"built_in\": false\n}");
    // Style labels pad to 14 characters. The empty instructions leave "Instructions:" followed by
    // two blank lines before "Examples:".
    EXPECT_EQ(print_custom_style(kStyle, OutputFormat::text),
              "ID:           d1\nName:         Brief\nDescription:  short\nSort Order:   3\n\nInstructions:\n\n\n"
              "Examples:\nA.\nB.");
}

// The stores are files anyone may write: their texts print with every
// control character but tab as U+FFFD (line breaks stay in the multi-line
// fields), so that they cannot drive the terminal; JSON keeps them.
TEST(ConfigOutput, ControlCharactersShowAsReplacementCharacters) {
    skills::Skill skill = kSkill;
    // Only the escape and bell bytes are replaced; the printable bytes between them stay.
    skill.name = "Bad\x1b[31mRed\x07";
    // The CR LF pair in the template comes out as a single line feed in the one-record text.
    skill.prompt_template = "do \x1b]0;title\x07 it\r\n{text}\tend";
    const skills::Skill skills_list[] = {skill};
    EXPECT_EQ(print_skills(skills_list, OutputFormat::text), "s1\tcustom\ttrue\tfalse\tBad\uFFFD[31mRed\uFFFD");
    EXPECT_TRUE(print_skill(skill, OutputFormat::text).ends_with("\uFFFD]0;title\uFFFD it\n{text}\tend"));
    EXPECT_NE(print_skill(skill, OutputFormat::json).find("\\u001b[31m"), std::string::npos);

    dictation_style::DictationStyle style = kStyle;
    // The "1" is appended separately because a \x escape would take the following hex digit into
    // itself. C2 9B is the two-byte UTF-8 form of a C1 control, and it becomes a single U+FFFD.
    style.name = std::string("N\xC2\x9B") + "1";
    const dictation_style::DictationStyle styles[] = {style};
    EXPECT_EQ(print_custom_styles(styles, OutputFormat::text), "d1\t3\tN\uFFFD" "1");

    const dictionary::DictionaryEntry entries[] = {{.word = "w\x1b[2J", .enabled = true}};
    // Dictionary rows print the enabled flag, then the word.
    EXPECT_EQ(print_dictionary_entries(entries, OutputFormat::text), "true\tw\uFFFD[2J");
    // DEL (0x7f) counts as a control character too.
    EXPECT_EQ(print_change_result("deleted", std::string("x\x7f"), std::nullopt, OutputFormat::text), "deleted: x\uFFFD");
}

TEST(ConfigOutput, ChangeResults) {
    EXPECT_EQ(print_change_result("deleted", std::string("x"), std::nullopt, OutputFormat::text), "deleted: x");
    // Without an id only the status prints. In JSON, id and item appear only when given, and
    // always after status.
    EXPECT_EQ(print_change_result("updated", std::nullopt, std::nullopt, OutputFormat::text), "updated");
    EXPECT_EQ(print_change_result("deleted", std::string("x"), std::nullopt, OutputFormat::json),
              "{\n  \"status\": \"deleted\",\n  \"id\": \"x\"\n}");
    EXPECT_EQ(print_change_result("updated", std::nullopt, nlohmann::ordered_json{{"word", "a"}}, OutputFormat::json),
              "{\n  \"status\": \"updated\",\n  \"item\": {\n    \"word\": \"a\"\n  }\n}");
    EXPECT_EQ(print_skill_mutation("created", kSkill.id, kSkill, OutputFormat::text), "created: s1");
    auto json = nlohmann::ordered_json::parse(print_style_mutation("created", kStyle.id, kStyle, OutputFormat::json));
    EXPECT_EQ(json["item"]["sortOrder"], 3);
    EXPECT_EQ(json.begin().key(), "status");
}

}  // namespace
}  // namespace sorvanta::cli
