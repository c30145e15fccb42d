// The `dictionary` commands through the built program: exact output, exit
// statuses and what is left in the data directory.
#include "support/file_system_setups.h"
#include "support/ordinary_user.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <expected>
#include <fstream>
#include <regex>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
// Id of the default list: the one list a fresh data directory starts with and the list entry
// commands use when no `--list-id` is given.
constexpr const char* kDefaultId = "00000000-0000-0000-0000-000000000000";

using test::read_file;
using test::write_file;

// Each test gets its own `dir_`, and the helpers below run the built program with `dictionary` put
// in front of the arguments. Tests that pass a global flag such as `--format` before `dictionary`
// call test::run_cli themselves.
class DictionaryCommands : public ::testing::Test {
protected:
    fs::path data() const { return dir_.data_dir(); }
    fs::path vocabulary(const std::string& name) const { return data() / "dictionary" / name; }

    // `args` is taken by value so that inserting `dictionary` never changes the caller's vector,
    // which some tests reuse as a trace label.
    test::RunResult run(Args args, const test::RunOptions& options = {}) {
        args.insert(args.begin(), "dictionary");
        return test::run_cli(args, options);
    }
    // Runs a command that must succeed and returns its standard output.
    std::string ok(const Args& args) {
        auto r = run(args);
        // EXPECT rather than ASSERT, so the output is still returned and the caller's own checks
        // report as well.
        EXPECT_EQ(r.exit_code, 0) << r;
        return r.out;
    }
    // Runs a command that must fail and returns its standard error.
    std::string error(const Args& args) {
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 1) << r;
        // A refusal must leave standard output empty; only standard error carries the message.
        EXPECT_EQ(r.out, "") << r;
        return r.err;
    }
    // Data, home and temporary folders of their own under `own`, for the
    // tests' user, or for `ordinary` when given; why not, when that user
    // cannot have them.
    static std::expected<test::RunOptions, std::string> own_folders(const fs::path& own,
                                                                    const test::OrdinaryUser* ordinary) {
        // Only home and tmp are created here; `own / "data"` is left for the program to create on
        // its first run.
        for (const auto& folder : {own / "home", own / "tmp"}) fs::create_directories(folder);
        test::RunOptions options;
        // All three variables point under `own`, so these runs share nothing with the fixture's
        // `dir_` or with the real home and temporary folders.
        options.env = {{"SORVANTA_DATA_DIR", (own / "data").string()},
                       {"HOME", (own / "home").string()},
                       {"TMPDIR", (own / "tmp").string()}};
        if (ordinary != nullptr) {
            // `take` yields a reason when it fails, and that reason becomes the error, so the
            // calling test can skip rather than fail.
            if (auto why = ordinary->take(own)) return std::unexpected(*why);
            ordinary->apply(options);
        }
        return options;
    }
    std::string created_id(const std::string& out) {
        EXPECT_TRUE(out.starts_with("created: ")) << out;
        // "created: " is 9 characters and an id is 36 (8-4-4-4-12 with hyphens), so for "created:
        // <id>\n" this picks exactly the id. An output shorter than 9 characters would make substr
        // throw.
        return out.substr(9, 36);
    }

    // The id on the line of `listed` (a `lists` output) that ends with
    // `rest` ("\tNotes\t1 entries").
    static std::string id_of(const std::string& listed, const std::string& rest) {
        // Searching for `rest` followed by a newline makes the match end a line. Only the first
        // such line is found, so callers tell lists apart by `rest` (for example "1 entries"
        // against "2 entries").
        const auto at = listed.find(rest + "\n");
        EXPECT_NE(at, std::string::npos) << listed;
        if (at == std::string::npos) return "";
        // Walks back to the newline before the match, or to the start of the text when the line is
        // the first. For "X\n<id>\ttrue\tfalse\tNotes\t1 entries\n", `line` is 1 and the id starts
        // at 2.
        const auto line = listed.rfind('\n', at);
        return listed.substr(line == std::string::npos ? 0 : line + 1, 36);
    }

    // A fresh data directory per test; tests read `data()` through it, and use `root()` to make
    // sibling folders.
    test::ScopedDataDir dir_;
};

TEST_F(DictionaryCommands, AFreshDirectoryGetsItsDefaultLists) {
    // Listing columns: id, enabled, default flag, name, and entry count. A fresh directory has one
    // entry, the `Sorvanta` word checked in the file below.
    EXPECT_EQ(ok({"lists"}), std::string(kDefaultId) + "\ttrue\ttrue\tDefault\t1 entries\n");
    const std::string text = read_file(vocabulary("default.md"));
    // The two capture groups are created_at and updated_at, so the rest of the file must match
    // byte for byte.
    const std::regex form(
        "---\nid: 00000000-0000-0000-0000-000000000000\nname: Default\ndescription: \nauthor: \nversion: 1.0.0\n"
        "enabled: true\ncreated_at: (\\S+)\nupdated_at: (\\S+)\n---\n\n- \\[x\\] Sorvanta\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, form)) << text;
    // A newly created list has not been updated since, so both stamps are the same text.
    EXPECT_EQ(m[1], m[2]);
    // Stamps are UTC with a `+00:00` offset, and optionally milli-, micro- or nanosecond
    // fractions.
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                                         "(\\.[0-9]{3}|\\.[0-9]{6}|\\.[0-9]{9})?\\+00:00")))
        << m[1];

    const std::string snippets = read_file(data() / "replacements" / "default.md");
    std::size_t at = 0;
    // `at = found + 1` starts each search after the previous heading, so the four headings must
    // appear in this order and not just somewhere in the file.
    for (const char* section : {"## my work email\n", "## my email\n", "## my linkedin link\n", "## my twitter link\n"}) {
        auto found = snippets.find(section, at);
        ASSERT_NE(found, std::string::npos) << section << snippets;
        // The Enabled line must begin exactly one character after the heading's own newline, which
        // means the block comes right under its heading and not under a later one.
        EXPECT_EQ(snippets.find("- **Enabled:** true\n\n```text\n", found), found + std::strlen(section) + 1);
        at = found + 1;
    }
    // The order file lists the default id alone, indented two spaces, with no trailing newline.
    EXPECT_EQ(read_file(data() / "dictionary_list_order.json"), "[\n  \"00000000-0000-0000-0000-000000000000\"\n]");
    std::string order = "[\n  \"00000000-0000-0000-0000-000000000000\"";
    // Each character of the string becomes the last digit of an id that otherwise matches the
    // default one's prefix. The expected snippet order is therefore the default id followed by
    // eight more in this sequence, nine ids in all, matching the nine snippet lists in the
    // start-up log below.
    for (char last : std::string("64719538")) order += ",\n  \"00000000-0000-0000-0000-00000000000" + std::string(1, last) + "\"";
    EXPECT_EQ(read_file(data() / "replacement_list_order.json"), order + "\n]");
}

TEST_F(DictionaryCommands, StartUpLogsItsSummary) {
    // With SORVANTA_LOG at `info`, log lines go to standard error, which is searched here; the
    // command's own output is not checked.
    auto r = run({"lists"}, {.env = {{"SORVANTA_LOG", "info"}}});
    EXPECT_EQ(r.exit_code, 0) << r;
    // The counts cover every list loaded at start-up, dictionary and snippet lists alike, before
    // any command runs.
    EXPECT_NE(r.err.find("Dictionary initialized: 1 dictionary list(s) (1 entries), 9 snippet list(s) (2001 snippets)"),
              std::string::npos)
        << r;
}

TEST_F(DictionaryCommands, Entries) {
    // Surrounding blanks are trimmed and the inner run of spaces collapses, so the listing below
    // shows "New York".
    EXPECT_EQ(ok({"entries", "add", "  New   York "}), "created\n");
    // The JSON reply echoes the word with its two spaces, while the listing below shows the
    // stored, collapsed form "Foo Bar". `--format` goes before `dictionary`, hence the direct
    // run_cli call.
    auto json = test::run_cli({"--format", "json", "dictionary", "entries", "add", "Foo  Bar", "--enabled", "false"});
    EXPECT_EQ(json.exit_code, 0) << json;
    EXPECT_EQ(json.out,
              "{\n  \"status\": \"created\",\n  \"item\": {\n    \"word\": \"Foo  Bar\",\n    \"enabled\": false\n  }\n}\n");
    EXPECT_EQ(ok({"entries", "list"}), "true\tSorvanta\ntrue\tNew York\nfalse\tFoo Bar\n");
    // Words are matched without regard to case: "new york" and "SORVANTA" reach the stored
    // entries.
    EXPECT_EQ(ok({"entries", "set-enabled", "new york", "false"}), "updated\n");
    EXPECT_EQ(ok({"entries", "remove", "SORVANTA"}), "deleted\n");
    // Naming the default list explicitly gives the same entries as the earlier call without
    // `--list-id`.
    EXPECT_EQ(ok({"entries", "list", "--list-id", kDefaultId}), "false\tNew York\nfalse\tFoo Bar\n");
}

TEST_F(DictionaryCommands, RefusalsPrintOneErrorLine) {
    ASSERT_EQ(ok({"entries", "add", "New York"}), "created\n");
    // Each refused command is paired with its message. The line-break cases try to slip extra
    // front-matter keys into the list file, and `\r` counts as a line break just like `\n`.
    const std::pair<Args, std::string> cases[] = {
        {{"entries", "add", "NEW YORK"}, "Word already exists in dictionary"},
        {{"entries", "add", "a,b"}, "Dictionary entries cannot contain commas"},
        {{"entries", "add", "a\nb"}, "Dictionary entries cannot contain line breaks"},
        {{"entries", "add", "   "}, "Dictionary entry cannot be empty"},
        {{"entries", "remove", "nope"}, "Dictionary entry not found: nope"},
        {{"entries", "list", "--list-id", "nope"}, "Dictionary list not found: nope"},
        {{"entries", "add", "x", "--list-id", "nope"}, "Dictionary list not found"},
        {{"lists", "get", "nope"}, "Dictionary list not found: nope"},
        {{"lists", "remove", kDefaultId}, "Cannot delete the Default list"},
        {{"lists", "add", "--name", "X\nid: 00000000-0000-0000-0000-000000000000"},
         "Dictionary list names cannot contain line breaks"},
        {{"lists", "add", "--name", "X", "--description", "a\nenabled: false"},
         "Dictionary list descriptions cannot contain line breaks"},
        {{"lists", "update", kDefaultId, "--name", "a\rb"}, "Dictionary list names cannot contain line breaks"},
    };
    // `error` also checks exit status 1 and empty standard output; `args[1]` labels a failing
    // case.
    for (const auto& [args, message] : cases) EXPECT_EQ(error(args), "Error: " + message + "\n") << args[1];
    // Two entries, `Sorvanta` and New York, show that none of the refused commands wrote anything.
    EXPECT_EQ(ok({"lists"}), std::string(kDefaultId) + "\ttrue\ttrue\tDefault\t2 entries\n");
}

TEST_F(DictionaryCommands, Lists) {
    const std::string id1 = created_id(ok({"lists", "add", "--name", "Ideas"}));
    // A second list of the same name is allowed; it gets its own id and, below, its own file.
    const std::string id2 = created_id(ok({"lists", "add", "--name", "Ideas"}));
    EXPECT_TRUE(fs::exists(vocabulary("ideas.md")));
    // The file name clashes with `ideas.md`, so it is suffixed with the first 8 characters of the
    // new list's id.
    EXPECT_TRUE(fs::exists(vocabulary("ideas-" + id2.substr(0, 8) + ".md")));
    // Lists are appended to the saved order in creation order, after the default one.
    EXPECT_EQ(read_file(data() / "dictionary_list_order.json"),
              "[\n  \"" + std::string(kDefaultId) + "\",\n  \"" + id1 + "\",\n  \"" + id2 + "\"\n]");
    EXPECT_EQ(ok({"lists", "get", id1}), "ID:          " + id1 +
                                             "\nName:        Ideas\nDescription: \nEnabled:     true\nDefault:     false\n\n"
                                             "Entries:\nNo entries.\n");
    // A rename moves the list to the file of its new name and leaves no file under the old one.
    EXPECT_EQ(ok({"lists", "update", id1, "--name", "Private"}), "updated: " + id1 + "\n");
    EXPECT_TRUE(fs::exists(vocabulary("private.md")));
    EXPECT_FALSE(fs::exists(vocabulary("ideas.md")));
    EXPECT_EQ(ok({"lists", "set-enabled", id1, "false"}), "updated: " + id1 + "\n");
    // The leading newline makes the id start a line; it cannot be the first line, since the
    // default list comes first.
    EXPECT_NE(ok({"lists"}).find("\n" + id1 + "\tfalse\tfalse\tPrivate\t0 entries\n"), std::string::npos);

    // `--format` must precede `dictionary`, so this call goes to run_cli directly; in JSON the
    // reply carries the id as its own field.
    auto removed = test::run_cli({"--format", "json", "dictionary", "lists", "remove", id2});
    EXPECT_EQ(removed.exit_code, 0) << removed;
    EXPECT_EQ(removed.out, "{\n  \"status\": \"deleted\",\n  \"id\": \"" + id2 + "\"\n}\n");
    EXPECT_FALSE(fs::exists(vocabulary("ideas-" + id2.substr(0, 8) + ".md")));

    fs::remove(vocabulary("private.md"));
    // The file is gone, so the list is too; a list removed after start-up
    // whose file vanished meanwhile is covered in-process.
    EXPECT_EQ(error({"lists", "remove", id1}), "Error: Dictionary list not found\n");
    // After the failed removal, the default list still takes entries when its id is given
    // explicitly.
    ASSERT_EQ(ok({"entries", "add", "Word", "--list-id", kDefaultId}), "created\n");
    EXPECT_EQ(ok({"lists", "get", kDefaultId}),
              "ID:          " + std::string(kDefaultId) +
                  "\nName:        Default\nDescription: \nEnabled:     true\nDefault:     true\n\nEntries:\n[x] Sorvanta\n"
                  "[x] Word\n");
}

TEST_F(DictionaryCommands, JsonListsKeepRecordOrder) {
    auto r = test::run_cli({"--format", "json", "dictionary", "lists"});
    ASSERT_EQ(r.exit_code, 0) << r;
    // Keys must appear in exactly this order. Only the two stamps are loose, matching any text
    // without a quote.
    const std::regex form(
        "\\[\n  \\{\n    \"id\": \"00000000-0000-0000-0000-000000000000\",\n    \"name\": \"Default\",\n"
        "    \"description\": \"\",\n    \"author\": \"\",\n    \"version\": \"1.0.0\",\n    \"enabled\": true,\n"
        "    \"entryCount\": 1,\n    \"createdAt\": \"[^\"]+\",\n    \"updatedAt\": \"[^\"]+\",\n"
        "    \"isDefault\": true,\n    \"isBundled\": false\n  \\}\n\\]\n");
    EXPECT_TRUE(std::regex_match(r.out, form)) << r.out;
    auto entries = test::run_cli({"--format", "json", "dictionary", "entries", "list"});
    // Entry listing in JSON keeps the `word`-then-`enabled` key order of the add reply.
    EXPECT_EQ(entries.out, "[\n  {\n    \"word\": \"Sorvanta\",\n    \"enabled\": true\n  }\n]\n");
}

TEST_F(DictionaryCommands, LegacyFilesAndAnEmptyFolder) {
    // Both legacy files sit at the data root, one a checkbox list and one a table; `[ ]` marks a
    // disabled word.
    write_file(data() / "dictionary.md", "---\ntitle: Dictionary\n---\n- [x] Foo\n- [ ] Bar\n");
    write_file(data() / "replacements.md",
          "| Enabled | Trigger | Replacement |\n|---|---|---|\n| yes | brb | be right back |\n| no |  | empty |\n");
    // The first command migrates: checkbox lines become entries, and the legacy file is moved to a
    // `.bak` holding the same bytes.
    EXPECT_EQ(ok({"entries", "list"}), "true\tFoo\nfalse\tBar\n");
    EXPECT_FALSE(fs::exists(data() / "dictionary.md"));
    EXPECT_EQ(read_file(data() / "dictionary.md.bak"), "---\ntitle: Dictionary\n---\n- [x] Foo\n- [ ] Bar\n");
    const std::string snippets = read_file(data() / "replacements" / "default.md");
    // The first and last "## " being at the same place means one heading only: the row with an
    // empty trigger is not migrated, and none of the default snippets are added.
    EXPECT_EQ(snippets.find("## "), snippets.rfind("## "));
    EXPECT_NE(snippets.find("## brb\n\n- **Enabled:** true\n\n```text\nbe right back\n```\n"), std::string::npos)
        << snippets;
    // A second run must migrate nothing again: the list file and the backup stay byte-identical.
    const auto default_md = read_file(vocabulary("default.md"));
    EXPECT_EQ(ok({"entries", "list"}), "true\tFoo\nfalse\tBar\n");
    EXPECT_EQ(read_file(vocabulary("default.md")), default_md);
    EXPECT_EQ(read_file(data() / "dictionary.md.bak"), "---\ntitle: Dictionary\n---\n- [x] Foo\n- [ ] Bar\n");

    // A second data directory whose `dictionary` folder exists but holds no file: no default list
    // is made there, so listing finds none and entry listing fails naming the default id.
    test::ScopedDataDir empty;
    fs::create_directories(empty.data_dir() / "dictionary");
    EXPECT_EQ(ok({"lists"}), "No dictionary lists found.\n");
    EXPECT_EQ(error({"entries", "list"}), "Error: Dictionary list not found: 00000000-0000-0000-0000-000000000000\n");
}

// On a file system that renames without flags (NFS, some FUSE mounts), the
// legacy file is migrated and kept as its backup all the same; where hard
// links are refused too, the command says why and replaces nothing.
TEST_F(DictionaryCommands, LegacyFilesMigrateWhereRenamesTakeNoFlags) {
    write_file(data() / "dictionary.md", "- [x] Foo\n");
    // The launcher runs the program on its behalf; its name says what it takes away from renames,
    // and the test expects the same result as on a local file system.
    const test::RunOptions no_flags{.launcher = {test::no_rename_flags_path().string()}};
    auto r = run({"lists"}, no_flags);
    EXPECT_EQ(r.exit_code, 0) << r;
    // Falling back to other file steps must not print a warning.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(kDefaultId) + "\ttrue\ttrue\tDefault\t1 entries\n");
    EXPECT_FALSE(fs::exists(data() / "dictionary.md"));
    EXPECT_EQ(read_file(data() / "dictionary.md.bak"), "- [x] Foo\n");
    EXPECT_EQ(ok({"entries", "list"}), "true\tFoo\n");

    // The legacy file back, its list folder gone, and no hard links either:
    // migrated again, and the earlier backup stays.
    fs::remove_all(data() / "dictionary");
    write_file(data() / "dictionary.md", "- [x] Bar\n");
    // The launcher's extra argument also refuses hard links; the legacy file is still migrated and
    // the command still succeeds.
    const test::RunOptions no_links{.launcher = {test::no_rename_flags_path().string(), "--no-hard-links"}};
    r = run({"lists"}, no_links);
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(data() / "dictionary.md"));
    EXPECT_EQ(read_file(data() / "dictionary.md.bak"), "- [x] Foo\n");
    // The existing backup is never overwritten; the next one takes a `.2` suffix.
    EXPECT_EQ(read_file(data() / "dictionary.md.bak.2"), "- [x] Bar\n");
    EXPECT_EQ(ok({"entries", "list"}), "true\tBar\n");
}

// A list's rename (`lists update --name`) killed at each of its file steps
// in turn, on each file system that refuses what local ones allow: after
// each stop the next listing shows the list once, under its old name or its
// new one, without a warning; the lists folder holds its file under one name
// and nothing else of the rename (a write's temporary file aside, which the
// start-up clean-up removes once it is old); and its removal removes it.
class DictionaryOnFileSystems : public DictionaryCommands,
                                public ::testing::WithParamInterface<test::FileSystemKind> {};

TEST_P(DictionaryOnFileSystems, ARenameKilledAtAnyStepLeavesTheListOnce) {
    // Builds the file system of the given kind under the fixture's root; `data` and `options`
    // below belong to that setup, not to `dir_`.
    const test::FileSystemSetup setup(GetParam(), dir_.root());
    if (setup.unavailable()) GTEST_SKIP() << *setup.unavailable();
    const fs::path data = setup.data_dir();
    const test::RunOptions& options = setup.options();
    // Sorted names of what the list folder holds, with write temporaries left out, so two states
    // can be compared as vectors.
    const auto folder_names = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data / "dictionary")) {
            const std::string name = entry.path().filename().string();
            // ".work.md.<uuid>.tmp": a write stopped before its rename.
            if (!(name.starts_with(".") && name.ends_with(".tmp"))) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    bool finished = false;
    for (int step = 1; step <= 200 && !finished; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        // Removing the whole data folder gives every step the same starting state, including a
        // fresh default list.
        fs::remove_all(data);
        auto added = run({"lists", "add", "--name", "Work"}, options);
        ASSERT_EQ(added.exit_code, 0) << added;
        const std::string id = created_id(added.out);
        // A copy, so `--stop-at` is not appended again to `options` on every step.
        test::RunOptions stopped = options;
        stopped.launcher.insert(stopped.launcher.end(), {"--stop-at", std::to_string(step)});
        auto r = run({"lists", "update", id, "--name", "Private"}, stopped);
        if (r.signal == SIGKILL) {
            // The launcher announces the step it killed at on standard error before the kill.
            EXPECT_NE(r.err.find("no_rename_flags: stopped at step " + std::to_string(step) + " ("), std::string::npos) << r;
        } else {
            EXPECT_EQ(r.exit_code, 0) << r;
            finished = true;
        }
        auto listed = run({"lists"}, options);
        ASSERT_EQ(listed.exit_code, 0) << listed;
        EXPECT_EQ(listed.err, "");
        std::size_t lines = 0;
        // Counts every occurrence of the id in the listing; each one must carry the old or the new
        // name, and after a finished rename only the new one.
        for (std::size_t at = listed.out.find(id); at != std::string::npos; at = listed.out.find(id, at + 1)) {
            ++lines;
            // If the last line had no newline, `find` returns npos and the substr runs to the end
            // of the text.
            const std::string rest = listed.out.substr(at, listed.out.find('\n', at) - at);
            EXPECT_TRUE(rest.find("\tWork\t") != std::string::npos || rest.find("\tPrivate\t") != std::string::npos)
                << rest;
            if (finished) {
                EXPECT_NE(rest.find("\tPrivate\t"), std::string::npos) << rest;
            }
        }
        EXPECT_EQ(lines, 1u) << listed.out;
        // The default id's first and last positions agree, so a killed rename never duplicates the
        // default list either.
        EXPECT_EQ(listed.out.find(kDefaultId), listed.out.rfind(kDefaultId)) << listed.out;
        const auto names = folder_names();
        // The default file plus exactly one file for the list, under either name.
        EXPECT_TRUE(names == (std::vector<std::string>{"default.md", "private.md"}) ||
                    names == (std::vector<std::string>{"default.md", "work.md"}))
            << ::testing::PrintToString(names);
        // Removal must work from any stopped state and leave only the default file, ready for the
        // next step.
        auto removed = run({"lists", "remove", id}, options);
        EXPECT_EQ(removed.exit_code, 0) << removed;
        EXPECT_EQ(removed.out, "deleted: " + id + "\n");
        EXPECT_EQ(run({"lists"}, options).out.find(id), std::string::npos);
        EXPECT_EQ(folder_names(), (std::vector<std::string>{"default.md"}));
    }
    EXPECT_TRUE(finished) << "the rename never ran to its end";
}

INSTANTIATE_TEST_SUITE_P(All, DictionaryOnFileSystems, ::testing::ValuesIn(test::kAllFileSystems),
                         [](const ::testing::TestParamInfo<test::FileSystemKind>& info) {
                             // Test names come from the file system kind, so each kind shows up as
                             // its own test.
                             return test::file_system_name(info.param);
                         });

// An empty file and a folder of mode 000 in the list folders are the user's,
// whatever they look like: listings and a list's rename leave them as they
// are. Root reads the file (an empty list file); an ordinary user cannot: a
// warning names it, and no list changes while it cannot be read.
TEST_F(DictionaryCommands, AUsersEmptyModeZeroEntriesAreKept) {
    const test::OrdinaryUser ordinary;
    for (const bool as_ordinary : {false, true}) {
        SCOPED_TRACE(as_ordinary ? "as an ordinary user" : "as the tests' user");
        // Not root: the tests' user is an ordinary one already.
        if (as_ordinary && !ordinary.ids()) continue;
        const fs::path own = dir_.root() / (as_ordinary ? "ordinary" : "own");
        const fs::path data = own / "data";
        // Own folders for each pass; the ordinary user's pass needs a tree it can use, and the
        // test skips when that cannot be set up.
        auto folders = own_folders(own, as_ordinary ? &ordinary : nullptr);
        if (!folders) GTEST_SKIP() << folders.error();
        const test::RunOptions& options = *folders;
        auto added = run({"lists", "add", "--name", "Work"}, options);
        ASSERT_EQ(added.exit_code, 0) << added;
        const std::string id = created_id(added.out);
        std::vector<fs::path> entries;
        // An empty file and a directory, each named like a list file, in both the dictionary and
        // replacements folders.
        for (const char* folder : {"dictionary", "replacements"}) {
            entries.push_back(data / folder / "keep-me.md");
            write_file(entries.back(), "");
            entries.push_back(data / folder / "folder.md");
            fs::create_directory(entries.back());
        }
        if (as_ordinary) {
            // The entries were made by the test process after `own_folders`, so `take` runs again
            // and must succeed before the user's runs.
            ASSERT_FALSE(ordinary.take(own).has_value());
        }
        for (const auto& entry : entries) fs::permissions(entry, fs::perms::none);
        // A mode-000 file is still readable by root, so only the tests' user running as root reads
        // the empty file; nobody reads a directory as a file.
        const bool reads_them = ::geteuid() == 0 && !as_ordinary;

        auto listed = run({"lists"}, options);
        EXPECT_EQ(listed.exit_code, 0) << listed;
        for (const auto& entry : entries) {
            // A warning naming the entry must appear exactly when it cannot be read, no more and
            // no less.
            const bool unreadable = entry.filename() == "folder.md" || !reads_them;
            EXPECT_EQ(listed.err.find("Failed to read list file " + entry.string() + ": ") != std::string::npos,
                      unreadable)
                << listed;
        }
        auto renamed = run({"lists", "update", id, "--name", "Private"}, options);
        // A rename goes ahead only when every list file could be read; otherwise it fails, names
        // the unreadable dictionary file, and `work.md` stays.
        if (reads_them) {
            EXPECT_EQ(renamed.exit_code, 0) << renamed;
            EXPECT_TRUE(fs::exists(data / "dictionary" / "private.md"));
        } else {
            EXPECT_EQ(renamed.exit_code, 1) << renamed;
            EXPECT_NE(renamed.err.find("Error: Failed to read list file: " +
                                       (data / "dictionary" / "keep-me.md").string() + ": "),
                      std::string::npos)
                << renamed;
            EXPECT_TRUE(fs::exists(data / "dictionary" / "work.md"));
        }
        for (const auto& entry : entries) {
            // symlink_status, so a replaced entry is caught even if a link now sits in its place.
            const auto status = fs::symlink_status(entry);
            EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::none) << entry;
            if (entry.filename() == "folder.md") {
                EXPECT_EQ(status.type(), fs::file_type::directory) << entry;
            } else {
                EXPECT_EQ(status.type(), fs::file_type::regular) << entry;
                EXPECT_EQ(fs::file_size(entry), 0u) << entry;
            }
            // Owner permissions come back after the checks, so later passes and anything walking
            // the folder are not stopped by mode 000.
            fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
        }
    }
}

// A list file written by hand names no id: every command shows it with the
// same id, by which entries are added to it and it is removed. The saved
// order holds it once however many commands run, and drops it with its file.
TEST_F(DictionaryCommands, AHandWrittenListKeepsTheIdShown) {
    const std::string default_line = std::string(kDefaultId) + "\ttrue\ttrue\tDefault\t1 entries\n";
    const std::string default_order = "[\n  \"" + std::string(kDefaultId) + "\"\n]";
    const fs::path order = data() / "dictionary_list_order.json";
    ASSERT_EQ(ok({"lists"}), default_line);

    // No front matter at all: listed as an enabled, non-default list named Untitled, under an id
    // the program picks.
    write_file(vocabulary("groceries.md"), "- [x] hello\n");
    const std::string listed = ok({"lists"});
    const std::string id = id_of(listed, "\ttrue\tfalse\tUntitled\t1 entries");
    // Three more runs print the same listing, so the id picked for the file is the same in every
    // process.
    for (int run = 0; run < 3; ++run) EXPECT_EQ(ok({"lists"}), listed);
    // The picked id enters the saved order once, however many listings ran.
    EXPECT_EQ(read_file(order), "[\n  \"" + std::string(kDefaultId) + "\",\n  \"" + id + "\"\n]");
    EXPECT_EQ(ok({"entries", "add", "more", "--list-id", id}), "created\n");
    EXPECT_EQ(ok({"entries", "list", "--list-id", id}), "true\thello\ntrue\tmore\n");
    // Removal by the shown id deletes the hand-written file, and the order returns to the default
    // id alone.
    EXPECT_EQ(ok({"lists", "remove", id}), "deleted: " + id + "\n");
    EXPECT_EQ(ok({"lists"}), default_line);
    EXPECT_EQ(read_file(order), default_order);

    // A front matter without an id: removed by the id shown, never written.
    write_file(vocabulary("notes.md"), "---\nname: Notes\n---\n- [x] a\n");
    // The name comes from the front matter; with no id there, the shown one is used.
    const std::string notes = id_of(ok({"lists"}), "\ttrue\tfalse\tNotes\t1 entries");
    EXPECT_EQ(ok({"lists", "remove", notes}), "deleted: " + notes + "\n");
    EXPECT_FALSE(fs::exists(vocabulary("notes.md")));
    EXPECT_EQ(read_file(order), default_order);

    // Removed by hand: its id leaves the order with it.
    write_file(vocabulary("plans.md"), "- [ ] later\n");
    const std::string plans = id_of(ok({"lists"}), "\ttrue\tfalse\tUntitled\t1 entries");
    // The listing added the id to the order; deleting the file by hand makes the next listing drop
    // it.
    EXPECT_NE(read_file(order).find(plans), std::string::npos);
    fs::remove(vocabulary("plans.md"));
    EXPECT_EQ(ok({"lists"}), default_line);
    EXPECT_EQ(read_file(order), default_order);
}

// A hand-written list changed by the id shown is written under another name;
// a file of the first one's name written by hand again is another list, with
// an id of its own that every command shows and that stays when the first
// list goes. Run by the tests' user and by an ordinary one, in two data
// folders: the same file in each goes by another id.
TEST_F(DictionaryCommands, AFileOfAHandWrittenListsNameWrittenAgainIsAnotherList) {
    const test::OrdinaryUser ordinary;
    // Ids seen as the first list in each pass, to show the same file in the other data folder gets
    // a different id.
    std::vector<std::string> first_ids;
    for (const bool as_ordinary : {false, true}) {
        SCOPED_TRACE(as_ordinary ? "as an ordinary user" : "as the tests' user");
        if (as_ordinary && !ordinary.ids()) continue;
        const fs::path own = dir_.root() / (as_ordinary ? "ordinary" : "own");
        const fs::path data = own / "data";
        auto folders = own_folders(own, as_ordinary ? &ordinary : nullptr);
        if (!folders) GTEST_SKIP() << folders.error();
        const test::RunOptions& options = *folders;
        auto run_ok = [&](const Args& args) {
            auto r = run(args, options);
            EXPECT_EQ(r.exit_code, 0) << r;
            return r.out;
        };
        const std::string default_line = std::string(kDefaultId) + "\ttrue\ttrue\tDefault\t1 entries\n";
        ASSERT_EQ(run_ok({"lists"}), default_line);
        const fs::path groceries = data / "dictionary" / "groceries.md";
        // Writes the hand-written file again; for the ordinary user, `take` runs again so the user
        // can use the new file.
        auto write_by_hand = [&] {
            write_file(groceries, "- [x] hello\n");
            if (as_ordinary) {
                ASSERT_FALSE(ordinary.take(own).has_value());
            }
        };
        write_by_hand();
        const std::string first = id_of(run_ok({"lists"}), "\ttrue\tfalse\tUntitled\t1 entries");
        // The same bytes at the same path under another data folder must not give an id seen in an
        // earlier pass.
        EXPECT_EQ(std::count(first_ids.begin(), first_ids.end(), first), 0);
        first_ids.push_back(first);
        EXPECT_EQ(run_ok({"entries", "add", "kubernetes", "--list-id", first}), "created\n");
        // Adding an entry writes the list under a file of its shown name, `untitled.md`, and
        // removes `groceries.md`.
        EXPECT_TRUE(fs::exists(data / "dictionary" / "untitled.md"));
        EXPECT_FALSE(fs::exists(groceries));

        write_by_hand();
        const std::string listed = run_ok({"lists"});
        // The first list now holds two entries and keeps its id; the re-written file is told apart
        // by its one entry.
        EXPECT_EQ(id_of(listed, "\ttrue\tfalse\tUntitled\t2 entries"), first);
        const std::string second = id_of(listed, "\ttrue\tfalse\tUntitled\t1 entries");
        EXPECT_NE(second, first);
        for (int again = 0; again < 2; ++again) EXPECT_EQ(run_ok({"lists"}), listed);
        EXPECT_EQ(run_ok({"entries", "list", "--list-id", first}), "true\thello\ntrue\tkubernetes\n");
        EXPECT_EQ(run_ok({"entries", "list", "--list-id", second}), "true\thello\n");

        // Removing the first list deletes only `untitled.md`; the re-written `groceries.md` is the
        // second list and stays.
        EXPECT_EQ(run_ok({"lists", "remove", first}), "deleted: " + first + "\n");
        EXPECT_FALSE(fs::exists(data / "dictionary" / "untitled.md"));
        EXPECT_EQ(read_file(groceries), "- [x] hello\n");
        EXPECT_EQ(run_ok({"lists"}), default_line + second + "\ttrue\tfalse\tUntitled\t1 entries\n");
        // The first id is gone for good and does not pass to the second list.
        auto again = run({"lists", "remove", first}, options);
        EXPECT_EQ(again.exit_code, 1) << again;
        EXPECT_EQ(again.err, "Error: Dictionary list not found\n");
        EXPECT_EQ(run_ok({"entries", "list", "--list-id", second}), "true\thello\n");
    }
}

// A list file the user cannot read keeps its place in the saved order, and
// with it every id the order holds without a list (any may be its list's);
// once it can be read again, the order holds the lists present.
TEST_F(DictionaryCommands, AnUnreadableListKeepsItsPlaceInTheOrder) {
    const test::OrdinaryUser user;
    const fs::path own = dir_.root() / "user";
    const fs::path data = own / "data";
    // This test needs an ordinary user; it skips when one cannot be set up.
    auto folders = own_folders(own, &user);
    if (!folders) GTEST_SKIP() << folders.error();
    const test::RunOptions& options = *folders;
    auto run_ok = [&](const Args& args) {
        auto r = run(args, options);
        EXPECT_EQ(r.exit_code, 0) << r;
        return r;
    };
    const std::string work = created_id(run_ok({"lists", "add", "--name", "Work"}).out);
    const std::string home = created_id(run_ok({"lists", "add", "--name", "Home"}).out);
    const fs::path order = data / "dictionary_list_order.json";
    const std::string saved = read_file(order);
    ASSERT_EQ(saved, "[\n  \"" + std::string(kDefaultId) + "\",\n  \"" + work + "\",\n  \"" + home + "\"\n]");

    // `work.md` becomes unreadable and `home.md` disappears at the same time, so two ids in the
    // order have no list behind them.
    fs::permissions(data / "dictionary" / "work.md", fs::perms::none);
    fs::remove(data / "dictionary" / "home.md");
    auto listed = run_ok({"lists"});
    EXPECT_NE(listed.err.find("Failed to read list file " + (data / "dictionary" / "work.md").string()),
              std::string::npos)
        << listed;
    // The order is unchanged: `home`'s id stays as well, since any id without a list could belong
    // to the unreadable file.
    EXPECT_EQ(read_file(order), saved);

    // Once the file can be read, the next listing warns about nothing and prunes the order to the
    // lists present, dropping `home`.
    fs::permissions(data / "dictionary" / "work.md", fs::perms::owner_read | fs::perms::owner_write);
    listed = run_ok({"lists"});
    EXPECT_EQ(listed.err, "");
    EXPECT_NE(listed.out.find("\n" + work + "\ttrue\tfalse\tWork\t"), std::string::npos) << listed.out;
    EXPECT_EQ(read_file(order), "[\n  \"" + std::string(kDefaultId) + "\",\n  \"" + work + "\"\n]");
}

TEST_F(DictionaryCommands, AFailedMigrationIsRetried) {
    // Legacy content the migration cannot read.
    write_file(data() / "dictionary.md", "x\xff");
    EXPECT_TRUE(error({"lists"}).starts_with("Error: Failed to read old dictionary.md: "));
    // A failed migration leaves no list folder behind, so the next run tries again from the legacy
    // file.
    EXPECT_FALSE(fs::exists(data() / "dictionary"));
    write_file(data() / "dictionary.md", "- [x] Foo\n");
    EXPECT_EQ(ok({"entries", "list"}), "true\tFoo\n");
}

TEST_F(DictionaryCommands, AFailedWriteKeepsTheOldFile) {
    const std::string id = created_id(ok({"lists", "add", "--name", "Work"}));
    const std::string before = read_file(vocabulary("work.md"));
    // The shell forbids the program to write any byte to a file.
    auto r = test::run_cli({"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" dictionary lists update " + id + " --name Private",
                            test::cli_path().string()},
                           {.binary = fs::path("/bin/sh")});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_TRUE(r.err.starts_with("Error: Failed to write dictionary list: ")) << r;
    // The rename writes nothing under the new name and leaves the old file byte-identical, so the
    // list keeps its old name.
    EXPECT_FALSE(fs::exists(vocabulary("private.md")));
    EXPECT_EQ(read_file(vocabulary("work.md")), before);
    EXPECT_NE(ok({"lists", "get", id}).find("\nName:        Work\n"), std::string::npos);
}

TEST_F(DictionaryCommands, OnlyTheListsOwnFileIsRemoved) {
    // Two files holding the same id.
    const std::string id = "11111111-2222-4333-8444-555555555555";
    write_file(vocabulary("a.md"), "---\nid: " + id + "\nname: A\n---\n");
    write_file(vocabulary("b.md"), "---\nid: " + id + "\nname: B\n---\n- [x] Kept\n");
    const std::string a = read_file(vocabulary("a.md"));
    const std::string b = read_file(vocabulary("b.md"));
    // The rename acts on one list of that id, writing `renamed.md` and removing that list's own
    // file only.
    EXPECT_EQ(ok({"lists", "update", id, "--name", "Renamed"}), "updated: " + id + "\n");
    EXPECT_TRUE(fs::exists(vocabulary("renamed.md")));
    // Either file may hold the first list of that id; the other stays whole.
    EXPECT_NE(fs::exists(vocabulary("a.md")), fs::exists(vocabulary("b.md")));
    if (fs::exists(vocabulary("a.md"))) EXPECT_EQ(read_file(vocabulary("a.md")), a);
    else EXPECT_EQ(read_file(vocabulary("b.md")), b);
}

TEST_F(DictionaryCommands, AFileNoListOwnsIsKept) {
    // The first run creates the default list, so `work.md` below is the only unreadable file.
    ok({"lists"});
    write_file(vocabulary("work.md"), "\xff");
    // Creation goes ahead with a warning. The unreadable `work.md` is left byte for byte, and the
    // new list takes the suffixed name.
    auto r = run({"lists", "add", "--name", "Work"});
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_NE(r.err.find("Failed to read list file"), std::string::npos) << r;
    const std::string id = created_id(r.out);
    EXPECT_EQ(read_file(vocabulary("work.md")), "\xff");
    EXPECT_TRUE(fs::exists(vocabulary("work-" + id.substr(0, 8) + ".md")));
}

TEST_F(DictionaryCommands, WritesAreAtomic) {
    const std::string id = "11111111-2222-4333-8444-555555555555";
    std::string big = "---\nid: " + id + "\nname: Big\n---\n\n";
    for (int i = 0; i < 300; ++i) big += "- [x] word number " + std::to_string(i) + "\n";
    // More than 2048 bytes, so the file exceeds a two-block file-size limit whether a block is 512
    // or 1024 bytes.
    ASSERT_GT(big.size(), 2048u);
    write_file(vocabulary("big.md"), big);
    // A minimal default list with mode 0600; the last check shows a later write to it keeps that
    // mode.
    write_file(vocabulary("default.md"), "---\nid: 00000000-0000-0000-0000-000000000000\nname: Default\n---\n");
    fs::permissions(vocabulary("default.md"), fs::perms::owner_read | fs::perms::owner_write);
    // A first run writes the settings document, which is larger than the limit below.
    ASSERT_NE(ok({"lists"}), "");

    test::RunOptions limited;
    limited.binary = "/bin/sh";
    // The add must rewrite all of `big.md`, which is larger than the limit, so the write fails
    // partway.
    auto r = test::run_cli({"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" dictionary entries add extra --list-id " + id,
                            test::cli_path().string()},
                           limited);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_TRUE(r.err.starts_with("Error: Failed to write dictionary list: ")) << r;
    // The old file survives whole, and no `.tmp` file is left anywhere under the data folder.
    EXPECT_EQ(read_file(vocabulary("big.md")), big);
    for (const auto& entry : fs::recursive_directory_iterator(data()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

    // Without the limit, an add to the default list succeeds and its file keeps mode 0600.
    EXPECT_EQ(ok({"entries", "add", "extra"}), "created\n");
    EXPECT_EQ(fs::status(vocabulary("default.md")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DictionaryCommands, AnUnwritableOrderFileFailsEveryCommand) {
    // A directory at the order file's path makes every write to it fail.
    fs::create_directories(data() / "dictionary_list_order.json");
    // Even read-only commands fail this way, since each of them writes the list order.
    for (const Args& args : {Args{"lists"}, Args{"entries", "list"}, Args{"lists", "get", kDefaultId}})
        EXPECT_TRUE(error(args).starts_with("Error: Failed to write list order: ")) << args[0];
}

}  // namespace
}  // namespace sorvanta
