// Loading skills.md, the built-in merge and the manager's changes.
#include "features/skills/skills_store.h"

#include "platform/files.h"
#include "support/log_capture.h"
#include "support/cli_checks.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvanta::skills {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh data directory. Members are initialized in declaration order, so env must
// stay above dir, and dir above file and marker, because each is built from the one before it.
class SkillsStore : public ::testing::Test {
protected:
    test::ScopedDataDir env;
    fs::path dir = env.data_dir();
    fs::path file = dir / "skills.md";
    fs::path marker = dir / ".builtin-fields-removed";

    // A failed load is recorded with its error, and an empty manager over the same directory is
    // returned, so the test goes on instead of dereferencing an empty expected.
    SkillsManager load() {
        auto manager = load_skills(dir);
        EXPECT_TRUE(manager.has_value()) << manager.error();
        return manager ? std::move(*manager) : SkillsManager(dir, {});
    }
};

std::vector<std::string> ids_of(const std::vector<Skill>& skills) {
    std::vector<std::string> ids;
    for (const Skill& s : skills) ids.push_back(s.id);
    return ids;
}

// The first load of an empty directory writes the six built-ins with sort orders 0 to 5, but no
// marker. The second load writes only the marker. A third load, with the marker present, writes
// nothing at all.
TEST_F(SkillsStore, FirstLoadWritesTheBuiltInsAndTheSecondTheMarker) {
    test::LogCapture logs(log::Level::info);
    SkillsManager first = load();
    auto skills = first.list_skills();
    ASSERT_EQ(skills.size(), 6u);
    for (std::size_t i = 0; i < skills.size(); ++i) {
        EXPECT_EQ(skills[i].id, built_in_skills()[i].id);
        EXPECT_EQ(skills[i].sort_order, static_cast<std::int32_t>(i));
        EXPECT_TRUE(skills[i].built_in);
        EXPECT_FALSE(skills[i].run_always || skills[i].creates_version);
    }
    EXPECT_EQ(test::read_text(file), render_skills_markdown(skills));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(test::LogCapture::count(logs.take(), "Skills initialized: 6 skills"), 1u);
    // Masking with perms::all drops the special bits, so this checks that the directory is
    // readable, writable and searchable by its owner only.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string written = test::read_text(file);
    SkillsManager second = load();
    EXPECT_EQ(test::read_text(marker), "1");
    EXPECT_EQ(test::read_text(file), written);
    // The file had no legacy lines: only the marker was written.
    auto lines = logs.take();
    EXPECT_EQ(test::LogCapture::count(lines, "Migrated skills file: stripped legacy built-in fields"), 0u);
    EXPECT_EQ(second.list_skills(), skills);

    // With the marker present and nothing to merge, loading writes nothing.
    fs::last_write_time(file, fs::file_time_type{});
    load();
    EXPECT_EQ(fs::last_write_time(file), fs::file_time_type{});
    EXPECT_EQ(test::LogCapture::count(logs.take(), "Migrated"), 0u);
}

// Enabled: true is carried into run_always, then the file is rewritten once without either legacy
// line and the marker is written.
TEST_F(SkillsStore, LegacyFileIsRewrittenOnceWithoutItsOldLines) {
    test::write_text(file, "---\ntitle: Skills\n---\n\n## u1\n- **Name:** Mine\n- **Enabled:** true\n- **Built-in ID:** x\n"
                           "- **Sort Order:** 9\n```\n{text}\n```\n");
    SkillsManager manager = load();
    auto mine = manager.get_skill("u1");
    ASSERT_TRUE(mine.has_value());
    EXPECT_TRUE(mine->run_always);
    EXPECT_EQ(test::read_text(file).find("Built-in ID"), std::string::npos);
    EXPECT_EQ(test::read_text(file).find("Enabled"), std::string::npos);
    EXPECT_EQ(test::read_text(marker), "1");
    // The built-ins come after the largest sort order present.
    EXPECT_EQ(ids_of(manager.list_skills()),
              (std::vector<std::string>{"u1", "builtin-fix-grammar", "builtin-rewrite-email", "builtin-make-formal",
                                        "builtin-summarize-bullets", "builtin-extract-actions",
                                        "builtin-natural-romanization"}));
    // The largest sort order in the file is 9, so the first built-in merged in gets 9 + 1 = 10,
    // and the rest follow it in table order.
    EXPECT_EQ(manager.get_skill("builtin-fix-grammar")->sort_order, 10);
}

// The marker is a hidden file that sync tools and backups leave out: its
// absence alone never rewrites the file, which would drop what the parser
// does not keep.
TEST_F(SkillsStore, AFileWithoutLegacyLinesIsLeftAsItIsWhenTheMarkerIsMissing) {
    // A first load creates a current file to build the cases from. Each case removes the marker,
    // writes its text and loads again. The file must stay byte-identical, the marker must be
    // written and nothing must be logged as migrated. Every case holds something the parser does
    // not keep (a nameless section, an unknown field, text before the first skill), which a
    // rewrite would lose.
    load();
    const std::string current = test::read_text(file);
    const std::string front_matter = "---\ntitle: Skills\n---\n\n";
    ASSERT_TRUE(current.starts_with(front_matter));
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"the current layout", current},
        {"a section without a name", current + "\n---\n\n## draft\n\n- **Description:** not named yet\n"},
        {"a field this program does not know",
         current + "\n---\n\n## mine\n\n- **Name:** Mine\n- **Colour:** blue\n- **Sort Order:** 7\n\n"
                   "```\n{text}\n```\n"},
        {"legacy-looking lines inside a prompt",
         current + "\n## mine\n- **Name:** Mine\n- **Sort Order:** 7\n```\n- **Enabled:** true\n"
                   "- **Built-in ID:** x\n{text}\n```\n"},
        {"notes before the first skill", front_matter + "My notes.\n\n" + current.substr(front_matter.size())},
    };
    for (const Case& c : cases) {
        fs::remove(marker);
        test::write_text(file, c.text);
        test::LogCapture logs(log::Level::info);
        SkillsManager manager = load();
        EXPECT_EQ(test::read_text(file), c.text) << c.what;
        EXPECT_EQ(test::read_text(marker), "1") << c.what;
        EXPECT_EQ(test::LogCapture::count(logs.take(), "Migrated"), 0u) << c.what;
        // The built-ins are already present in each text, so nothing is merged and the loaded list
        // equals a plain parse.
        EXPECT_EQ(manager.list_skills(), parse_skills_markdown(c.text)) << c.what;
    }
}

// The built-in texts (name, prompt) come back from the table on load, while the user's run_always
// and sort order are kept. The file is then rewritten to match the merged list.
TEST_F(SkillsStore, MergeRestoresBuiltInTextsAndKeepsTheUsersChoices) {
    SkillsManager fresh = load();
    std::string text = test::read_text(file);
    // Asserting that each fragment exists makes a change in the rendered layout fail here instead
    // of leaving the text unedited. The ASSERT returns only from this lambda.
    auto replace = [&](std::string_view from, std::string_view to) {
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("Fix grammar and punctuation", "Edited name");
    replace("- **Run Always:** false", "- **Run Always:** true");
    replace("Output ONLY the corrected text", "Edited prompt");
    replace("- **Sort Order:** 0", "- **Sort Order:** 4");
    // A user section under a built-in id becomes that built-in skill.
    replace("- **Built-in:** true\n\n### Prompt Template\n\n```\nRewrite the following text in a more formal",
            "\n### Prompt Template\n\n```\nMy own {text} in a more formal");
    // With the marker already present, this load exercises the merge alone, not the legacy
    // migration.
    test::write_text(marker, "1");
    test::write_text(file, text);

    SkillsManager manager = load();
    auto grammar = manager.get_skill("builtin-fix-grammar");
    ASSERT_TRUE(grammar.has_value());
    EXPECT_EQ(grammar->name, "Fix grammar and punctuation");
    EXPECT_EQ(grammar->prompt_template, built_in_skills()[0].prompt_template);
    EXPECT_TRUE(grammar->run_always);
    EXPECT_EQ(grammar->sort_order, 4);
    auto formal = manager.get_skill("builtin-make-formal");
    ASSERT_TRUE(formal.has_value());
    EXPECT_TRUE(formal->built_in);
    EXPECT_EQ(formal->prompt_template, built_in_skills()[2].prompt_template);
    EXPECT_EQ(parse_skills_markdown(test::read_text(file)), manager.list_skills());
    EXPECT_NE(test::read_text(file).find("Fix grammar and punctuation"), std::string::npos);
}

// Reading a directory as the file fails with the read prefix and writes no marker.
TEST_F(SkillsStore, AFileThatCannotBeReadIsNeverRewritten) {
    fs::create_directories(file);
    auto loaded = load_skills(dir);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with("Failed to read skills: ")) << loaded.error();
    EXPECT_FALSE(fs::exists(marker));

    fs::remove(file);
    // The name holds a byte that is not valid UTF-8, so loading fails with the decode error and
    // the file is left byte for byte.
    test::write_text(file, "## a\n- **Name:** \xff\n");
    auto not_utf8 = load_skills(dir);
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error(), "Failed to read skills: stream did not contain valid UTF-8");
    EXPECT_EQ(test::read_text(file), "## a\n- **Name:** \xff\n");

    // A data directory that is a file cannot be created.
    test::write_text(env.root() / "plain", "x");
    auto no_dir = load_skills(env.root() / "plain" / "data");
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_TRUE(no_dir.error().starts_with("Failed to create data directory: ")) << no_dir.error();
}

// A new skill gets the largest sort order plus one: 6 after the built-ins' 0 to 5, then 7. It also
// gets a 36-character id, is not built-in, is saved so that file and list match, and is logged
// once.
TEST_F(SkillsStore, CreateAppendsAfterTheLargestSortOrder) {
    test::LogCapture logs(log::Level::info);
    SkillsManager manager = load();
    auto created = manager.create_skill("Tidy", "", "Tidy: {text}", true, false);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->sort_order, 6);
    EXPECT_EQ(created->id.size(), 36u);
    EXPECT_FALSE(created->built_in);
    EXPECT_EQ(manager.get_skill(created->id), *created);
    EXPECT_EQ(parse_skills_markdown(test::read_text(file)), manager.list_skills());
    EXPECT_EQ(test::LogCapture::count(logs.take(), "Created custom skill: " + created->id), 1u);

    // Texts are stored as given, not trimmed.
    auto spaced = manager.create_skill(" Spaced ", " d ", " {text} ", false, true);
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(spaced->name, " Spaced ");
    EXPECT_EQ(spaced->sort_order, 7);

    test::TempDir no_file;
    // A manager built directly with no skills gives its first creation sort order 1.
    SkillsManager empty(no_file.path(), {});
    auto first = empty.create_skill("One", "", "{text}", false, false);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->sort_order, 1);
}

// Sort orders saturate instead of overflowing. With one skill at int32 max, the merged built-ins
// and a newly created skill also get max. The stable sort keeps "top" first among the equal
// values.
TEST_F(SkillsStore, SortOrderStopsAtTheLargestValue) {
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    test::write_text(marker, "1");
    test::write_text(file, "## top\n- **Name:** Top\n- **Sort Order:** 2147483647\n```\n{text}\n```\n");
    SkillsManager manager = load();
    for (const Skill& skill : manager.list_skills())
        if (skill.built_in) {
            EXPECT_EQ(skill.sort_order, max) << skill.id;
        }
    auto created = manager.create_skill("M", "", "{text}", false, false);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->sort_order, max);
    EXPECT_EQ(manager.list_skills().front().id, "top");  // equal values keep their order
}

// Each refused create or update must leave both the list and the file as they were. The cases also
// pin down the check order: name, then description, then prompt, and the exact messages. Prompt
// lines starting with "## ", a line that is only "```" (even with surrounding spaces), or a line
// that is exactly "### Prompt Template" are refused, since the parse tests show each of these
// changes how the file reads back. The placeholder check is case-sensitive, so "{TEXT}" fails.
TEST_F(SkillsStore, RefusedValuesChangeNothing) {
    SkillsManager manager = load();
    const std::string before = test::read_text(file);
    const std::string unreadable =
        "Prompt template cannot contain a line starting with '## ' or a line that is only '```' or "
        "'### Prompt Template'";
    struct Case {
        std::string name, description, prompt, error;
    };
    const Case cases[] = {
        {"  ", "", "{text}", "Name cannot be empty"},
        {"\t\u3000", "", "", "Name cannot be empty"},
        {"T", "", "   ", "Prompt template is required"},
        {"T", "", "no placeholder {TEXT}", "Prompt template must include {text} placeholder"},
        {"X\n- **Built-in:** true", "", "{text}", "Skill names cannot contain line breaks"},
        {"X\r", "", "{text}", "Skill names cannot contain line breaks"},
        {"T", "a\n## other", "{text}", "Skill descriptions cannot contain line breaks"},
        {"T", "", "{text}\n## Output", unreadable},
        {"T", "", "## {text}", unreadable},
        {"T", "", "a\r\n## b {text}", unreadable},
        {"T", "", "{text}\n  ```  \nx", unreadable},
        {"T", "", "{text}\n### Prompt Template", unreadable},
        {"  ", "a\nb", "no", "Name cannot be empty"},  // the name is checked first
        {"T", "a\nb", "no", "Skill descriptions cannot contain line breaks"},
    };
    for (const Case& c : cases) {
        auto created = manager.create_skill(c.name, c.description, c.prompt, false, false);
        ASSERT_FALSE(created.has_value()) << c.name << c.prompt;
        EXPECT_EQ(created.error(), c.error);
    }
    // Accepted neighbours: a heading that is not at the start of a line, or longer fences.
    for (std::string_view prompt : {"{text} ## x", " ## {text}", "````\n{text}\n````", "### Prompt Template: {text}"})
        EXPECT_TRUE(manager.create_skill("ok", "", std::string(prompt), false, false).has_value()) << prompt;
    // The accepted creations changed the file, so this text is the baseline for the refused
    // updates below.
    const std::string after_good = test::read_text(file);
    EXPECT_NE(after_good, before);

    struct UpdateCase {
        SkillUpdate update;
        std::string error;
    };
    // The last case shows that an update is all or nothing: the refused prompt also keeps the new
    // name and run_always from being applied.
    const UpdateCase updates[] = {
        {{.name = " "}, "Name cannot be empty"},
        {{.name = "a\nb"}, "Skill names cannot contain line breaks"},
        {{.description = "a\rb"}, "Skill descriptions cannot contain line breaks"},
        {{.prompt_template = ""}, "Prompt template is required"},
        {{.prompt_template = "none"}, "Prompt template must include {text} placeholder"},
        {{.prompt_template = "{text}\n```"}, unreadable},
        // A later refusal undoes the earlier values of the same update.
        {{.name = "Renamed", .prompt_template = "none", .run_always = true},
         "Prompt template must include {text} placeholder"},
    };
    const auto skills = manager.list_skills();
    for (const UpdateCase& c : updates) {
        auto updated = manager.update_skill("builtin-fix-grammar", c.update);
        ASSERT_FALSE(updated.has_value());
        EXPECT_EQ(updated.error(), c.error);
    }
    EXPECT_EQ(manager.list_skills(), skills);
    EXPECT_EQ(test::read_text(file), after_good);
}

// With two skills sharing an id, get and update reach only the first one. Deleting removes the
// first, so the second becomes the one that get returns.
TEST_F(SkillsStore, UpdateAndDeleteActOnTheFirstSkillOfAnId) {
    test::write_text(marker, "1");
    test::write_text(file, "## dup\n- **Name:** First\n- **Sort Order:** 1\n```\n{text}\n```\n\n"
                           "## dup\n- **Name:** Second\n- **Sort Order:** 2\n```\n{text}\n```\n");
    test::LogCapture logs(log::Level::debug);
    SkillsManager manager = load();
    EXPECT_EQ(manager.get_skill("dup")->name, "First");

    // Fields left unset in the SkillUpdate are not changed, so the name stays "First".
    ASSERT_TRUE(manager.update_skill("dup", {.description = "d", .run_always = true, .creates_version = true}));
    auto skills = manager.list_skills();
    EXPECT_EQ(skills[0].description, "d");
    EXPECT_TRUE(skills[0].run_always && skills[0].creates_version);
    EXPECT_EQ(skills[1].description, "");
    EXPECT_EQ(test::LogCapture::count(logs.take(), "Updated skill: dup"), 1u);

    // The manager itself lets a built-in skill change; the command line guards it.
    ASSERT_TRUE(manager.update_skill("builtin-make-formal", {.name = "Renamed"}));
    EXPECT_EQ(manager.get_skill("builtin-make-formal")->name, "Renamed");

    ASSERT_TRUE(manager.delete_skill("dup"));
    EXPECT_EQ(manager.get_skill("dup")->name, "Second");
    EXPECT_EQ(test::LogCapture::count(logs.take(), "Deleted skill: dup"), 1u);
    EXPECT_EQ(parse_skills_markdown(test::read_text(file)), manager.list_skills());

    // Deleting is refused for built-ins, and unknown ids give "Skill not found" for both delete
    // and update.
    EXPECT_EQ(manager.delete_skill("builtin-fix-grammar").error(), "Cannot delete built-in skills");
    EXPECT_EQ(manager.delete_skill("nope").error(), "Skill not found: nope");
    EXPECT_EQ(manager.update_skill("nope", {.run_always = true}).error(), "Skill not found: nope");
    EXPECT_FALSE(manager.get_skill("nope").has_value());
}

// Once the folder is moved away, create and update both fail. The manager's list and the moved
// file keep their earlier contents, so a failed save leaves nothing half applied.
TEST_F(SkillsStore, AFailedWriteKeepsTheFileAndTheManager) {
    SkillsManager manager = load();
    const auto skills = manager.list_skills();
    const std::string before = test::read_text(file);
    // The folder disappears under the manager: the temporary file cannot be made.
    fs::rename(dir, env.root() / "moved");
    auto created = manager.create_skill("T", "", "{text}", false, false);
    ASSERT_FALSE(created.has_value());
    // (The lock file beside it cannot be opened either.)
    EXPECT_TRUE(created.error().starts_with("Could not open lock file ")) << created.error();
    EXPECT_FALSE(manager.update_skill("builtin-fix-grammar", {.run_always = true}).has_value());
    EXPECT_EQ(manager.list_skills(), skills);
    EXPECT_EQ(test::read_text(env.root() / "moved" / "skills.md"), before);
}

// A prompt of only whitespace counts as missing, and "{Text}" does not count as the placeholder.
TEST(ValidatePromptTemplate, NeedsTextAndThePlaceholder) {
    EXPECT_TRUE(validate_prompt_template("{text}").has_value());
    EXPECT_EQ(validate_prompt_template(" \n\t").error(), "Prompt template is required");
    EXPECT_EQ(validate_prompt_template("{Text}").error(), "Prompt template must include {text} placeholder");
}

}  // namespace
}  // namespace sorvanta::skills
