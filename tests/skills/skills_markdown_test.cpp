// The skills.md writer and reader.
#include "features/skills/skills_markdown.h"

#include <gtest/gtest.h>

namespace sorvanta::skills {

// Google Test looks up a PrintTo overload in the type's own namespace, so it sits in
// sorvanta::skills rather than the anonymous one. Printing every field makes a failed EXPECT_EQ on
// skill vectors show which field differs.
void PrintTo(const Skill& s, std::ostream* os) {
    *os << "{" << s.id << " | " << s.name << " | " << s.description << " | " << s.prompt_template << " | run "
        << s.run_always << " order " << s.sort_order << " version " << s.creates_version << " built-in " << s.built_in
        << "}";
}

namespace {

// Builds a non-built-in skill from the four values the parse expectations vary. Fields not named
// keep Skill's default member values, and those defaults are what the expected results rely on for
// description and the three flags.
Skill user_skill(std::string id, std::string name, std::string prompt, std::int32_t sort_order) {
    return Skill{.id = std::move(id), .name = std::move(name), .prompt_template = std::move(prompt),
                 .sort_order = sort_order};
}

// Checks that the table holds six entries, the first and last ids, and that every prompt ends in a
// colon, a blank line and the placeholder. The last check looks for a fixed UTF-8 fragment,
// written as escaped bytes, inside the romanization prompt.
TEST(BuiltInSkills, AreSixWithTheirPlaceholder) {
    auto table = built_in_skills();
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table[0].id, "builtin-fix-grammar");
    EXPECT_EQ(table[5].id, "builtin-natural-romanization");
    for (const BuiltInSkill& skill : table) EXPECT_TRUE(skill.prompt_template.ends_with(":\n\n{text}")) << skill.id;
    EXPECT_NE(table[5].prompt_template.find("such as \xc4\x81 where helpful, use mi- for \xd9\x85\xdb\x8c, and"),
              std::string_view::npos);
}

TEST(RenderSkills, WritesTheExactLayout) {
    // With no skills the output is only the front matter and one blank line.
    EXPECT_EQ(render_skills_markdown({}), "---\ntitle: Skills\n---\n\n");

    Skill built_in{.id = "builtin-x", .name = "N", .description = "D", .prompt_template = "P {text}",
                   .run_always = true, .sort_order = 2, .creates_version = false, .built_in = true};
    Skill ends_in_line_feed = user_skill("u1", "Mine", "a\n{text}\n", -1);
    ends_in_line_feed.creates_version = true;
    // Has the same sort order as the built-in skill, so its place after it shows that equal sort
    // orders keep input order.
    Skill empty_prompt = user_skill("u2", " spaced ", "", 2);
    const Skill skills[] = {built_in, ends_in_line_feed, empty_prompt};
    // Sections come out sorted by sort order (-1, 2, 2) and are joined by "\n---\n\n". The
    // Built-in line appears only for built-in skills, and names are written unchanged with their
    // spaces. A prompt that already ends in a line feed gets no second one before the closing
    // fence, and an empty prompt renders as an empty line between the fences.
    EXPECT_EQ(render_skills_markdown(skills),
              "---\ntitle: Skills\n---\n\n"
              "## u1\n\n- **Name:** Mine\n- **Description:** \n- **Run Always:** false\n- **Sort Order:** -1\n"
              "- **Creates Version:** true\n\n### Prompt Template\n\n```\na\n{text}\n```\n"
              "\n---\n\n"
              "## builtin-x\n\n- **Name:** N\n- **Description:** D\n- **Run Always:** true\n- **Sort Order:** 2\n"
              "- **Creates Version:** false\n- **Built-in:** true\n\n### Prompt Template\n\n```\nP {text}\n```\n"
              "\n---\n\n"
              "## u2\n\n- **Name:**  spaced \n- **Description:** \n- **Run Always:** false\n- **Sort Order:** 2\n"
              "- **Creates Version:** false\n\n### Prompt Template\n\n```\n\n```\n");
}

TEST(ParseSkills, ReadsHandWrittenFiles) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Skill> skills;
    };
    // Copies a skill, applies the given change to the copy and returns it, so expected skills with
    // flags set can be written inline.
    auto with = [](Skill s, auto change) {
        change(s);
        return s;
    };
    const std::string body = "- **Name:** A\n\n### Prompt Template\n\n```\nline 1\n  line 2  \n```\n";
    // Sort order falls back to 1000 for "abc" and for 99999999999, which is beyond the int32
    // range, and "+3" reads as 3. Results come back sorted, with b before d and a before e, as in
    // the file. Flags are set only by "true" in any letter case, so "yes" and "1" read as false.
    // An Enabled line sets run_always, and Built-in ID lines are ignored. For the bare "## "
    // heading, the expected list holds a skill whose id is "##".
    const Case cases[] = {
        {"front matter and one section", "---\ntitle: Skills\n---\n\n## a\n\n" + body,
         {user_skill("a", "A", "line 1\n  line 2  ", 1000)}},
        {"no front matter, first section counts", "## a\n" + body, {user_skill("a", "A", "line 1\n  line 2  ", 1000)}},
        {"text before the first heading is skipped", "intro\n## a\n" + body,
         {user_skill("a", "A", "line 1\n  line 2  ", 1000)}},
        {"CRLF line ends", "---\r\ntitle: Skills\r\n---\r\n\r\n## a\r\n- **Name:** A\r\n```\r\nx\r\ny\r\n```\r\n",
         {user_skill("a", "A", "x\ny", 1000)}},
        {"no name, or an empty one, drops the section",
         "## a\n- **Description:** d\n\n## b\n- **Name:** \n\n## c\n- **Name:**   B  \n",
         {user_skill("c", "B", "", 1000)}},
        {"empty heading drops the section", "## \n- **Name:** A\n\n## ok\n- **Name:** B\n",
         {user_skill("##", "A", "", 1000), user_skill("ok", "B", "", 1000)}},
        {"sort order: read, unreadable, sign, sorted stably",
         "## a\n- **Name:** A\n- **Sort Order:** abc\n## b\n- **Name:** B\n- **Sort Order:** +3\n"
         "## c\n- **Name:** C\n- **Sort Order:** -2\n## d\n- **Name:** D\n- **Sort Order:** 3\n"
         "## e\n- **Name:** E\n- **Sort Order:** 99999999999\n",
         {user_skill("c", "C", "", -2), user_skill("b", "B", "", 3), user_skill("d", "D", "", 3),
          user_skill("a", "A", "", 1000), user_skill("e", "E", "", 1000)}},
        {"flags are true only for true in any case",
         "## a\n- **Name:** A\n- **Run Always:** TRUE\n- **Creates Version:** yes\n- **Built-in:** True\n"
         "## b\n- **Name:** B\n- **Run Always:** yes\n- **Creates Version:** tRuE\n- **Built-in:** 1\n",
         {with(user_skill("a", "A", "", 1000), [](Skill& s) { s.run_always = s.built_in = true; }),
          with(user_skill("b", "B", "", 1000), [](Skill& s) { s.creates_version = true; })}},
        {"legacy lines", "## a\n- **Name:** A\n- **Enabled:** true\n- **Built-in ID:** x\n- **Built-in ID:**y\n",
         {with(user_skill("a", "A", "", 1000), [](Skill& s) { s.run_always = true; })}},
        {"field lines inside the fence belong to the prompt, the heading line does not",
         "## a\n- **Name:** A\n```\n- **Name:** B\n### Prompt Template\n {text}\n```\n",
         {user_skill("a", "A", "- **Name:** B\n {text}", 1000)}},
        {"an unclosed fence gives no prompt", "## a\n- **Name:** A\n```\nlost\n", {user_skill("a", "A", "", 1000)}},
        {"a second fence replaces the first", "## a\n- **Name:** A\n```\none\n```\n```\ntwo\n```\n",
         {user_skill("a", "A", "two", 1000)}},
        {"a prompt line starting with ## splits the skill",
         "## a\n- **Name:** A\n```\nkeep\n## b\n- **Name:** B\n```\n",
         {user_skill("a", "A", "", 1000), user_skill("b", "B", "", 1000)}},
        {"two sections of one id both load", "## a\n- **Name:** A\n## a\n- **Name:** B\n",
         {user_skill("a", "A", "", 1000), user_skill("a", "B", "", 1000)}},
        {"empty text", "", {}},
        {"only front matter", "---\ntitle: Skills\n---\n", {}},
    };
    // The comparison uses Skill's operator== on whole vectors, and a mismatch is printed through
    // PrintTo.
    for (const Case& c : cases) EXPECT_EQ(parse_skills_markdown(c.text), c.skills) << c.what;
}

// Only lines the parser would read as the older layout count: a rewrite for
// anything else would drop what the parser does not keep.
TEST(LegacySkillLines, AreFoundOnlyWhereTheParserReadsThem) {
    struct Case {
        const char* what;
        std::string text;
        bool legacy;
    };
    const std::string fenced = "```\n{text}\n```\n";
    // These Enabled and Built-in ID lines count even with no value, when indented, in a nameless
    // section or with CRLF ends. The same text does not count inside a fence, before the first
    // heading or in the front matter, and neither do look-alike labels such as "Enabled by".
    const Case cases[] = {
        {"enabled line", "## a\n- **Name:** A\n- **Enabled:** true\n" + fenced, true},
        {"enabled line without a value", "## a\n- **Name:** A\n- **Enabled:**\n", true},
        {"built-in id line, indented", "## a\n- **Name:** A\n  - **Built-in ID:** x\n", true},
        {"in a section without a name", "## a\n- **Built-in ID:** x\n", true},
        {"CRLF line ends", "## a\r\n- **Name:** A\r\n- **Enabled:** false\r\n", true},
        {"the current layout", render_skills_markdown(std::vector<Skill>{user_skill("a", "A", "{text}", 1)}), false},
        {"inside the prompt", "## a\n- **Name:** A\n```\n- **Enabled:** true\n- **Built-in ID:** x\n{text}\n```\n",
         false},
        {"before the first heading", "- **Enabled:** true\n## a\n- **Name:** A\n", false},
        {"in the front matter", "---\n- **Enabled:** true\n---\n## a\n- **Name:** A\n", false},
        {"a look-alike field", "## a\n- **Name:** A\n- **Enabled by:** me\n- **Built-in:** true\n", false},
        {"empty text", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(has_legacy_skill_lines(c.text), c.legacy) << c.what;
}

// A round trip through render and parse must give back every skill unchanged. The built-ins and a
// user skill cover non-ASCII text and a prompt with leading spaces, a blank line, a "```python"
// line and a four-backtick line. None of those lines is a lone "```", so none of them closes the
// fence early.
TEST(ParseSkills, ReadsBackWhatWasWritten) {
    std::vector<Skill> skills;
    for (const BuiltInSkill& b : built_in_skills())
        skills.push_back(Skill{.id = std::string(b.id), .name = std::string(b.name),
                               .description = std::string(b.description),
                               .prompt_template = std::string(b.prompt_template),
                               .sort_order = static_cast<std::int32_t>(skills.size()), .built_in = true});
    Skill mine{.id = "0b0c1d6e-2f3a-4b5c-8d9e-0f1a2b3c4d5e", .name = "Tidy", .description = "café \u2014 x",
               .prompt_template = "  indented\n\n```python\nx = 1\n````\n{text}", .run_always = true,
               .sort_order = 6, .creates_version = true};
    skills.push_back(mine);
    EXPECT_EQ(parse_skills_markdown(render_skills_markdown(skills)), skills);
}

}  // namespace
}  // namespace sorvanta::skills
