// The styles commands through the built program: exact output, exit status,
// and what becomes of styles.md.
#include "platform/files.h"
#include "support/cli_checks.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::ordered_json;

// Listing in an empty data directory creates the store with exactly this text, and deleting the
// last style brings the file back to it.
const std::string kEmptyStore =
    "---\ntitle: Custom Styles\n---\n\n"
    "Built-in Sorvanta styles are managed by the app. Add or edit only custom styles here.\n";

class StylesCommands : public ::testing::Test {
protected:
    test::ScopedDataDir env;
    fs::path dir = env.data_dir();
    fs::path file = dir / "styles.md";

    std::string read() { return test::read_text(file); }
    void write(std::string_view text) { test::write_text(file, text); }
    // Output has the form "created: <id>\n", so substr(9, size - 10) drops the 9-character prefix
    // and the newline; a 36-character id gives an output of 46 characters and substr(9, 36).
    // Output too short for that gives "".
    std::string create(const Args& extra) {
        Args args = {"styles", "create"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = test::run_ok(args);
        EXPECT_TRUE(r.out.starts_with("created: ")) << r;
        return r.out.size() > 10 ? r.out.substr(9, r.out.size() - 10) : "";
    }
};

TEST_F(StylesCommands, FreshDirectory) {
    EXPECT_EQ(test::run_ok({"styles", "list"}).out, "No custom styles found.\n");
    EXPECT_EQ(read(), kEmptyStore);
    EXPECT_EQ(test::run_ok({"--format", "json", "styles", "list"}).out, "[]\n");
}

TEST_F(StylesCommands, CreateGetAndList) {
    // The name's surrounding spaces are trimmed, and the new section is appended after a "---"
    // line under a "## <id>" heading, with an empty fenced block for the missing instructions.
    const std::string id = create({"--name", " Brief ", "--examples", "Short."});
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(read(), kEmptyStore + "\n---\n\n## " + id +
                          "\n\n- **Name:** Brief\n- **Description:** \n- **Sort Order:** 0\n\n### Instructions\n\n"
                          "```text\n```\n\n### Examples\n\n```text\nShort.\n```\n");
    const std::string second = create({"--name", "Second", "--examples", "x", "--description", "d",
                                       "--instructions", "Be brief."});
    // Each new style gets the next sort order, so the second one is 1 and the third, made with
    // JSON output, is 2.
    EXPECT_NE(read().find("- **Sort Order:** 1\n"), std::string::npos);

    EXPECT_EQ(test::run_ok({"styles", "get", id}).out, "ID:           " + id +
                                                 "\nName:         Brief\nDescription:  \nSort Order:   0\n\n"
                                                 "Instructions:\n\n\nExamples:\nShort.\n");
    EXPECT_EQ(test::run_ok({"styles", "list"}).out, id + "\t0\tBrief\n" + second + "\t1\tSecond\n");

    // ordered_json keeps key order and the dumps are compared as strings, so the field order of
    // the JSON output is checked too.
    auto json = ordered_json::parse(test::run_ok({"--format", "json", "styles", "get", second}).out);
    EXPECT_EQ(json.dump(), ordered_json({{"id", second},
                                         {"name", "Second"},
                                         {"description", "d"},
                                         {"instructions", "Be brief."},
                                         {"examples", "x"},
                                         {"sortOrder", 1}})
                               .dump());
    auto created = ordered_json::parse(test::run_ok({"--format", "json", "styles", "create", "--name", "J", "--examples", "j"}).out);
    EXPECT_EQ(created["status"], "created");
    EXPECT_EQ(created["item"]["sortOrder"], 2);
    EXPECT_EQ(created["item"]["id"], created["id"]);
}

TEST_F(StylesCommands, BackticksAndEdits) {
    const std::string examples = "Run:\n```\nmake\n```";
    const std::string id = create({"--name", "Code", "--examples", examples});
    // Examples that contain a triple-backtick fence are wrapped in a four-backtick fence, and
    // reading them back returns the exact original text.
    EXPECT_NE(read().find("````text\n" + examples + "\n````\n"), std::string::npos);
    auto json = ordered_json::parse(test::run_ok({"--format", "json", "styles", "get", id}).out);
    EXPECT_EQ(json["examples"], examples);

    EXPECT_EQ(test::run_ok({"styles", "update", id, "--description", "two\nlines"}).out, "updated: " + id + "\n");
    // A line break in a description is stored as a space, so the value stays on its one bullet
    // line.
    EXPECT_NE(read().find("- **Description:** two lines\n"), std::string::npos);
    auto updated = ordered_json::parse(test::run_ok({"--format", "json", "styles", "update", id, "--name", "Coder"}).out);
    EXPECT_EQ(updated["item"]["name"], "Coder");
    // An update changes only the options it is given; the examples stay as they were.
    EXPECT_EQ(updated["item"]["examples"], examples);

    // Validation errors and unknown ids must each leave the file byte for byte as before.
    const std::string before = read();
    test::expect_cli_error({"styles", "update", id, "--examples", " "}, "Add at least one example for this style");
    test::expect_cli_error({"styles", "create", "--name", "  ", "--examples", "x"}, "Style name cannot be empty");
    // A line starting with "## " would read back as a new style heading, so both the examples and
    // the instructions reject it.
    test::expect_cli_error({"styles", "create", "--name", "S", "--examples", "a\n## b"},
            "Style examples cannot contain a line starting with '## '");
    test::expect_cli_error({"styles", "update", id, "--instructions", "## b"},
            "Style instructions cannot contain a line starting with '## '");
    test::expect_cli_error({"styles", "get", "nope"}, "Custom style not found: nope");
    test::expect_cli_error({"styles", "update", "nope", "--name", "x"}, "Custom style not found: nope");
    test::expect_cli_error({"styles", "delete", "nope"}, "Custom style not found: nope");
    EXPECT_EQ(read(), before);

    EXPECT_EQ(test::run_ok({"styles", "delete", id}).out, "deleted: " + id + "\n");
    EXPECT_EQ(read(), kEmptyStore);
}

TEST_F(StylesCommands, HandWrittenFiles) {
    // A hand-made file with no front matter and a duplicate id "a" that also includes a fractional
    // sort order and a style "b" with no examples.
    const std::string text =
        "## a\n- **Name:** A\n- **Sort Order:** 2.5\n### Instructions\nplain text\n### Examples\n```\n1\n```\n"
        "## b\n- **Name:** No examples\n"
        "## a\n- **Name:** A again\n- **Sort Order:** 3\n### Examples\n```\n2\n```\n";
    write(text);
    // The modification time is set to the clock's epoch so that any rewrite during listing would
    // show.
    fs::last_write_time(file, fs::file_time_type{});
    // "b" is left out for having no examples, both "a" entries are listed, and the test expects
    // the 2.5 sort order to list as 1000, sorted after 3.
    EXPECT_EQ(test::run_ok({"styles", "list"}).out, "a\t3\tA again\na\t1000\tA\n");
    EXPECT_EQ(read(), text);
    EXPECT_EQ(fs::last_write_time(file), fs::file_time_type{});
    auto json = ordered_json::parse(test::run_ok({"--format", "json", "styles", "list"}).out);
    // Index 1 is the entry listed with sort order 1000, whose instructions were plain text outside
    // a fence; the test expects them to read as empty.
    EXPECT_EQ(json[1]["instructions"], "");

    // After deleting "a", neither "a" entry is listed any more, and "b" still is not listed.
    EXPECT_EQ(test::run_ok({"styles", "delete", "a"}).out, "deleted: a\n");
    EXPECT_EQ(test::run_ok({"styles", "list"}).out, "No custom styles found.\n");
}

TEST_F(StylesCommands, FailuresLeaveTheFileWhole) {
    // A directory where the file should be makes the read fail.
    fs::create_directories(file);
    auto r = test::run_cli({"styles", "list"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_TRUE(r.err.starts_with("Error: Failed to read custom styles: ")) << r;
    fs::remove(file);

    std::string big;
    // Thirty sections make the store larger than 2048 bytes, so it is bigger than the size limit
    // set below.
    for (int i = 0; i < 30; ++i)
        big += "## s" + std::to_string(i) + "\n- **Name:** S\n- **Sort Order:** " + std::to_string(i) +
               "\n### Examples\n```\nexample\n```\n";
    write(big);
    ASSERT_GT(big.size(), 2048u);
    // The shell ignores SIGXFSZ and sets a small file size limit, so writing the larger store
    // fails with an error instead of killing the process; "$0" is the program path passed as the
    // next argument.
    auto shell = test::run_cli({"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" styles create --name T --examples x",
                                test::cli_path().string()},
                               {.binary = fs::path("/bin/sh")});
    EXPECT_EQ(shell.exit_code, 1) << shell;
    EXPECT_TRUE(shell.err.starts_with("Error: Failed to write custom styles: ")) << shell;
    // The failed write must leave the old content in place and no ".tmp" file in the directory.
    EXPECT_EQ(read(), big);
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
}  // namespace sorvanta
