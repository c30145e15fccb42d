// The skills commands through the built program: exact output, exit status,
// and what becomes of skills.md.
#include "platform/files.h"
#include "support/cli_checks.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::ordered_json;

// The listing of a fresh store, in sort order and tab-separated: id, kind, Run Always, a second
// flag, and the name.
constexpr const char* kBuiltInRows =
    "builtin-fix-grammar\tbuilt-in\tfalse\tfalse\tFix grammar and punctuation\n"
    "builtin-rewrite-email\tbuilt-in\tfalse\tfalse\tRewrite as an email\n"
    "builtin-make-formal\tbuilt-in\tfalse\tfalse\tMake more formal\n"
    "builtin-summarize-bullets\tbuilt-in\tfalse\tfalse\tSummarize into bullet points\n"
    "builtin-extract-actions\tbuilt-in\tfalse\tfalse\tExtract action items\n"
    "builtin-natural-romanization\tbuilt-in\tfalse\tfalse\tNatural romanization\n";

class SkillsCommands : public ::testing::Test {
protected:
    // A fresh data directory per test. `file` and `marker` are paths in it, and the fixture makes
    // neither.
    test::ScopedDataDir env;
    fs::path dir = env.data_dir();
    fs::path file = dir / "skills.md";
    fs::path marker = dir / ".builtin-fields-removed";

    // Names in the data directory that end in .tmp, the temporaries a failed write could leave.
    std::vector<std::string> tmp_files() {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
        return found;
    }
};

TEST_F(SkillsCommands, FreshDirectoryListsTheBuiltIns) {
    EXPECT_EQ(test::run_ok({"skills", "list"}).out, kBuiltInRows);
    // The first list writes skills.md: front matter, then one section per built-in with its fields
    // in this order.
    EXPECT_TRUE(test::read_text(file).starts_with(
        "---\ntitle: Skills\n---\n\n## builtin-fix-grammar\n\n- **Name:** Fix grammar and punctuation\n"
        "- **Description:** Fix grammar, spelling, and punctuation while preserving meaning\n- **Run Always:** false\n"
        "- **Sort Order:** 0\n- **Creates Version:** false\n- **Built-in:** true\n\n### Prompt Template\n\n```\n"));
    // After one run there is still no marker; the second run writes it with "1".
    EXPECT_FALSE(fs::exists(marker));
    // The data directory is created owner-only, 0700.
    EXPECT_EQ((fs::status(dir).permissions() & fs::perms::all), fs::perms::owner_all);

    EXPECT_EQ(test::run_ok({"skills", "list"}).out, kBuiltInRows);
    EXPECT_EQ(test::read_text(marker), "1");

    auto json = ordered_json::parse(test::run_ok({"--format", "json", "skills", "list"}).out);
    ASSERT_TRUE(json.is_array());
    // Each skill's keys come in this fixed order. Sort orders start at 0, so the sixth skill has
    // 5.
    ASSERT_EQ(json.size(), 6u);
    for (const auto& skill : json) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : skill.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "prompt_template", "run_always",
                                                  "sort_order", "creates_version", "built_in"}));
    }
    EXPECT_EQ(json[5]["sort_order"], 5);
}

TEST_F(SkillsCommands, GetPrintsTheDetailBlock) {
    EXPECT_EQ(test::run_ok({"skills", "get", "builtin-make-formal"}).out,
              "ID:              builtin-make-formal\nName:            Make more formal\n"
              "Description:     Rewrite text in a more formal, professional tone\nBuilt-in:        true\n"
              "Run Always:      false\nCreates Version: false\n\nPrompt Template:\nRewrite the following text in a "
              "more formal, professional tone while preserving the original meaning. Output ONLY the rewritten "
              "text, nothing else:\n\n{text}\n");
    auto json = ordered_json::parse(test::run_ok({"--format", "json", "skills", "get", "builtin-make-formal"}).out);
    EXPECT_EQ(json["built_in"], true);
}

TEST_F(SkillsCommands, CreateUpdateAndDelete) {
    auto created = test::run_ok({"skills", "create", "--name", "Tidy", "--prompt", "Tidy: {text}"});
    ASSERT_TRUE(created.out.starts_with("created: ")) << created;
    // The output is "created: " (9 characters), then the id and a newline, hence size - 10.
    const std::string id = created.out.substr(9, created.out.size() - 10);
    EXPECT_EQ(id.size(), 36u);
    // Character 14 is the UUID version digit, here 4, and the id must be all lowercase.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(id, [&] {
        std::string lower = id;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    }());
    // The built-ins take sort orders 0 to 5, so the first custom skill gets 6 and the next one 7.
    EXPECT_NE(test::read_text(file).find("## " + id + "\n\n- **Name:** Tidy\n- **Description:** \n- **Run Always:** false\n"
                              "- **Sort Order:** 6\n"),
              std::string::npos);

    auto json = ordered_json::parse(
        test::run_ok({"--format", "json", "skills", "create", "--name", "T2", "--prompt", "{text}!", "--run-always", "true"}).out);
    EXPECT_EQ(json["status"], "created");
    const std::string id2 = json["id"];
    EXPECT_EQ(json.dump(), ordered_json({{"status", "created"},
                                         {"id", id2},
                                         {"item",
                                          {{"id", id2},
                                           {"name", "T2"},
                                           {"description", ""},
                                           {"prompt_template", "{text}!"},
                                           {"run_always", true},
                                           {"sort_order", 7},
                                           {"creates_version", false},
                                           {"built_in", false}}}})
                               .dump());

    // A built-in may change Run Always, which the listing shows in the third column.
    EXPECT_EQ(test::run_ok({"skills", "update", "builtin-fix-grammar", "--run-always", "true"}).out,
              "updated: builtin-fix-grammar\n");
    EXPECT_TRUE(test::run_ok({"skills", "list"}).out.starts_with(
        "builtin-fix-grammar\tbuilt-in\ttrue\tfalse\tFix grammar and punctuation\n"));
    auto updated = ordered_json::parse(
        test::run_ok({"--format", "json", "skills", "update", id, "--name", "Tidier", "--creates-version", "true"}).out);
    EXPECT_EQ(updated["status"], "updated");
    EXPECT_EQ(updated["item"]["name"], "Tidier");
    EXPECT_EQ(updated["item"]["creates_version"], true);

    EXPECT_EQ(test::run_ok({"skills", "delete", id}).out, "deleted: " + id + "\n");
    EXPECT_EQ(test::run_ok({"--format", "json", "skills", "delete", id2}).out,
              "{\n  \"status\": \"deleted\",\n  \"id\": \"" + id2 + "\"\n}\n");
    EXPECT_EQ(test::read_text(file).find(id), std::string::npos);
}

// Every refusal below leaves skills.md byte for byte as it was.
TEST_F(SkillsCommands, RefusalsChangeNothing) {
    test::run_ok({"skills", "list"});
    const std::string before = test::read_text(file);
    const std::string unreadable =
        "Prompt template cannot contain a line starting with '## ' or a line that is only '```' or "
        "'### Prompt Template'";
    test::expect_cli_error({"skills", "create", "--name", "T", "--prompt", "no placeholder"},
            "Prompt template must include {text} placeholder");
    test::expect_cli_error({"skills", "create", "--name", "T", "--prompt", "   "}, "Prompt template is required");
    test::expect_cli_error({"skills", "create", "--name", "  ", "--prompt", "{text}"}, "Name cannot be empty");
    test::expect_cli_error({"skills", "get", "nope"}, "Skill not found: nope");
    test::expect_cli_error({"skills", "update", "nope", "--run-always", "true"}, "Skill not found: nope");
    test::expect_cli_error({"skills", "update", "builtin-fix-grammar", "--name", "X"},
            "Built-in skills can only change Run Always from the CLI");
    test::expect_cli_error({"skills", "update", "builtin-fix-grammar", "--run-always", "true", "--creates-version", "false"},
            "Built-in skills can only change Run Always from the CLI");
    test::expect_cli_error({"skills", "delete", "builtin-fix-grammar"}, "Cannot delete built-in skills");
    // A line break in a name would put a line of its own into the file, here one that claims the
    // skill is built-in.
    test::expect_cli_error({"skills", "create", "--name", "X\n- **Built-in:** true", "--prompt", "{text}"},
            "Skill names cannot contain line breaks");
    test::expect_cli_error({"skills", "create", "--name", "X", "--description", "a\n## b", "--prompt", "{text}"},
            "Skill descriptions cannot contain line breaks");
    // Prompt lines like these would start a new section or end the fenced template when the file
    // is read back.
    test::expect_cli_error({"skills", "create", "--name", "T", "--prompt", "{text}\n## Output"}, unreadable);
    test::expect_cli_error({"skills", "create", "--name", "T", "--prompt", "{text}\n```\nmore"}, unreadable);
    EXPECT_EQ(test::read_text(file), before);

    auto created = test::run_ok({"skills", "create", "--name", "T", "--prompt", "{text}"});
    const std::string id = created.out.substr(9, 36);
    const std::string with_custom = test::read_text(file);
    // Updates to a custom skill go through the same checks.
    test::expect_cli_error({"skills", "update", id, "--name", "a\nb"}, "Skill names cannot contain line breaks");
    test::expect_cli_error({"skills", "update", id, "--description", "a\rb"}, "Skill descriptions cannot contain line breaks");
    test::expect_cli_error({"skills", "update", id, "--prompt", "## {text}"}, unreadable);
    EXPECT_EQ(test::read_text(file), with_custom);
}

TEST_F(SkillsCommands, HandEditedFiles) {
    test::run_ok({"skills", "list"});
    std::string text = test::read_text(file);
    auto replace = [&](std::string_view from, std::string_view to) {
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    // Upper-case TRUE is still read as true, as the first row below shows.
    replace("- **Run Always:** false", "- **Run Always:** TRUE");
    replace("Output ONLY the corrected text", "Edited");
    // `no-name` has no Name and is dropped. `late` has an unreadable Sort Order and a Run Always
    // of `yes` that reads as false, and it lists last. The two `dup` sections share an id, and
    // both stay.
    text += "\n---\n\n## no-name\n\n- **Description:** d\n```\n{text}\n```\n"
            "\n---\n\n## late\n\n- **Name:** Late\n- **Sort Order:** abc\n- **Run Always:** yes\n```\n{text}\n```\n"
            "\n---\n\n## dup\n\n- **Name:** First\n- **Sort Order:** 20\n```\n{text}\n```\n"
            "\n---\n\n## dup\n\n- **Name:** Second\n- **Sort Order:** 21\n```\n{text}\n```\n";
    test::write_text(file, text);
    EXPECT_EQ(test::run_ok({"skills", "list"}).out,
              "builtin-fix-grammar\tbuilt-in\ttrue\tfalse\tFix grammar and punctuation\n"
              "builtin-rewrite-email\tbuilt-in\tfalse\tfalse\tRewrite as an email\n"
              "builtin-make-formal\tbuilt-in\tfalse\tfalse\tMake more formal\n"
              "builtin-summarize-bullets\tbuilt-in\tfalse\tfalse\tSummarize into bullet points\n"
              "builtin-extract-actions\tbuilt-in\tfalse\tfalse\tExtract action items\n"
              "builtin-natural-romanization\tbuilt-in\tfalse\tfalse\tNatural romanization\n"
              "dup\tcustom\tfalse\tfalse\tFirst\n"
              "dup\tcustom\tfalse\tfalse\tSecond\n"
              "late\tcustom\tfalse\tfalse\tLate\n");
    // The built-in prompt came back and the file was rewritten.
    EXPECT_NE(test::read_text(file).find("Output ONLY the corrected text"), std::string::npos);
    EXPECT_EQ(test::read_text(file).find("no-name"), std::string::npos);

    // `get`, `update` and `delete` act on the first section with that id; once that section is
    // gone, the second is found.
    EXPECT_TRUE(test::run_ok({"skills", "get", "dup"}).out.starts_with("ID:              dup\nName:            First\n"));
    EXPECT_EQ(test::run_ok({"skills", "update", "dup", "--description", "changed"}).out, "updated: dup\n");
    EXPECT_NE(test::read_text(file).find("- **Name:** First\n- **Description:** changed\n"), std::string::npos);
    EXPECT_EQ(test::run_ok({"skills", "delete", "dup"}).out, "deleted: dup\n");
    EXPECT_TRUE(test::run_ok({"skills", "get", "dup"}).out.starts_with("ID:              dup\nName:            Second\n"));
}

// An older file. `Enabled: true` shows in the third column, the `Built-in ID` line is dropped on
// rewrite, and the user's section under a built-in id lists as the built-in itself.
TEST_F(SkillsCommands, LegacyFileAndUserSectionUnderABuiltInId) {
    test::write_text(file, "---\ntitle: Skills\n---\n\n## old\n\n- **Name:** Old\n- **Enabled:** true\n- **Built-in ID:** x\n"
                           "- **Sort Order:** 1\n\n### Prompt Template\n\n```\n{text}\n```\n"
                           "\n---\n\n## builtin-make-formal\n\n- **Name:** Mine\n- **Sort Order:** 2\n```\nmine {text}\n```\n");
    auto listed = test::run_ok({"skills", "list"}).out;
    EXPECT_TRUE(listed.starts_with("old\tcustom\ttrue\tfalse\tOld\nbuiltin-make-formal\tbuilt-in\tfalse\tfalse\t"
                                   "Make more formal\n"))
        << listed;
    EXPECT_EQ(test::read_text(file).find("Built-in ID"), std::string::npos);
    // Here a single run writes the marker.
    EXPECT_EQ(test::read_text(marker), "1");
}

// With the marker already present, the file holds one skill at the largest int sort order. The new
// skill's order is kept at 2147483647 instead of one more, which would wrap.
TEST_F(SkillsCommands, SortOrderAtTheMaximumDoesNotOverflow) {
    test::write_text(marker, "1");
    test::write_text(file, "## top\n- **Name:** Top\n- **Sort Order:** 2147483647\n```\n{text}\n```\n");
    auto json = ordered_json::parse(test::run_ok({"--format", "json", "skills", "create", "--name", "M", "--prompt", "{text}"}).out);
    EXPECT_EQ(json["item"]["sort_order"], 2147483647);
}

// A directory where skills.md should be cannot be read. The command fails with nothing on standard
// output, leaves the directory in place, and writes no marker.
TEST_F(SkillsCommands, UnreadableFileIsReportedAndKept) {
    fs::create_directories(file);
    auto r = test::run_cli({"skills", "list"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: Failed to read skills: ")) << r;
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SkillsCommands, AFailedWriteLeavesTheFileWhole) {
    test::run_ok({"skills", "list"});
    test::run_ok({"skills", "list"});
    const std::string before = test::read_text(file);
    // The file must be larger than the size limit set below, so writing it whole cannot succeed.
    ASSERT_GT(before.size(), 2048u);
    // The shell limits the size of files the program may write to 2 blocks.
    auto shell = test::run_cli({"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" skills create --name T --prompt '{text}'",
                                test::cli_path().string()},
                               {.binary = fs::path("/bin/sh")});
    EXPECT_EQ(shell.exit_code, 1) << shell;
    EXPECT_TRUE(shell.err.starts_with("Error: Failed to write skills: ")) << shell;
    // The old file is intact, and no temporary file is left behind.
    EXPECT_EQ(test::read_text(file), before);
    EXPECT_TRUE(tmp_files().empty());

    // After a later successful write, the file keeps mode 0600.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    test::run_ok({"skills", "create", "--name", "T", "--prompt", "{text}"});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace sorvanta
