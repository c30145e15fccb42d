// Tab-separated rows through the built program: a tab or a line break inside
// a field prints as one blank, so a script that splits the rows on tabs and
// lines finds every field in its column; the JSON forms keep the texts.
#include "features/persistence/database.h"
#include "features/persistence/repository.h"
#include "features/persistence/sqlite.h"
#include "support/cli_checks.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::json;

// Collects only the text before each '\n', so a last piece with no line break after it is dropped.
// For example, "a\nb\nc" gives {"a", "b"}. `end` is set in the loop condition, and each search
// starts just past the previous break.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

TEST(TextRows, TabsAndLineBreaksInAFieldPrintAsOneBlank) {
    test::ScopedDataDir env;
    const fs::path data = env.data_dir();
    // A first run of the program on the empty data directory has to succeed before the database is
    // opened directly below.
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    auto record = persistence::TranscriptionRecord::new_record();
    {
        // The braces end the lifetimes of the Database, the repository and the raw Connection
        // before any later run of the program reads the same files.
        auto database = persistence::Database::open(data);
        ASSERT_TRUE(database.has_value()) << database.error().message();
        // The text holds a tab, a line break and a carriage return. In row form each prints as one
        // blank, so "one\ttwo\nthree\r" becomes "one two three ", trailing blank included.
        record.text = "one\ttwo\nthree\r";
        record.status = persistence::TranscriptionStatus::Complete;
        ASSERT_TRUE(persistence::TranscriptionRepository(std::move(*database)).save_transcription(record));
        // A raw connection to the same SQLite file writes a meeting with SQL, so that both the id
        // and the name can hold char(9), a tab, and char(13, 10), a CR LF pair. The expected row
        // "m 1 ... a b c" shows that the CR LF pair prints as a single blank, not two.
        auto connection = persistence::Connection::open(data / "sorvanta.sqlite");
        ASSERT_TRUE(connection.has_value());
        auto inserted = (*connection)->execute_script(
            "INSERT INTO meetings (id, name) VALUES ('m' || char(9) || '1', 'a' || char(9) || 'b' || char(13, 10) || 'c')");
        ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
    }
    // A fixed list id lets the dictionary commands select the list with --list-id, and lets the
    // expected rows name it.
    const std::string list_id = "11111111-2222-4333-8444-555555555555";
    // Each markdown file puts a tab into a name; the dictionary file also puts one into the entry
    // word "w\tx".
    test::write_text(data / "skills.md", "## sk\n- **Name:** a\tb\n### Prompt Template\n```\n{text}\n```\n");
    test::write_text(data / "styles.md", "## st\n- **Name:** a\tb\n### Examples\n```\ne\n```\n");
    test::write_text(data / "dictionary" / "tabs.md", "---\nid: " + list_id + "\nname: a\tb\n---\n\n- [x] w\tx\n");

    struct Case {
        Args args;
        std::string row;  // one line of the output
    };
    // The row shows only the first 19 characters of created_at.
    const std::string transcription = record.id + "\t" + record.created_at.substr(0, 19) + "\tcomplete\tone two three ";
    const Case cases[] = {
        {{"list"}, transcription},
        {{"search", "three"}, transcription},
        {{"meetings", "list"}, "m 1\tsetup\t-\ta b c"},
        {{"skills", "list"}, "sk\tcustom\tfalse\tfalse\ta b"},
        {{"styles", "list"}, "st\t1000\ta b"},
        {{"dictionary", "lists"}, list_id + "\ttrue\tfalse\ta b\t1 entries"},
        {{"dictionary", "entries", "list", "--list-id", list_id}, "true\tw x"},
    };
    // A field that still held a tab or line break would split its row across columns or lines, so
    // the exact expected row would no longer be a whole line of the output.
    for (const auto& c : cases) {
        const std::string out = test::run_ok(c.args).out;
        const auto lines = lines_of(out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.row), lines.end()) << c.args[0] << "\n" << out;
    }

    // Takes `args` by value and puts the global "--format json" before the command words.
    auto json_of = [](Args args) {
        args.insert(args.begin(), {"--format", "json"});
        return json::parse(test::run_ok(args).out);
    };
    // The JSON forms keep every raw character, including the "\r\n" pair in the meeting name.
    EXPECT_EQ(json_of({"list"})[0]["text"], "one\ttwo\nthree\r");
    EXPECT_EQ(json_of({"meetings", "list"})[0]["name"], "a\tb\r\nc");
    EXPECT_EQ(json_of({"styles", "list"})[0]["name"], "a\tb");
    EXPECT_EQ(json_of({"dictionary", "entries", "list", "--list-id", list_id})[0]["word"], "w\tx");
    // Forms that are not rows keep their tabs.
    EXPECT_NE(test::run_ok({"meetings", "get", "m\t1"}).out.find("Name:        a\tb"), std::string::npos);
}

}  // namespace
}  // namespace sorvanta
