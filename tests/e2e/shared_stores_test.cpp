// The dictionary, skills and styles stores (and settings) in a data
// directory that other programs share: parallel runs keep every change, a
// change waits for another program's, and hand-edited, linked, long-named
// and left-over files are handled without losing anything.
#include "platform/files.h"
#include "support/background_run.h"
#include "support/cli_checks.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::write_file;

// The id the tests give the Default dictionary list, both in hand-written list files and on the
// command line.
constexpr const char* kDefaultId = "00000000-0000-0000-0000-000000000000";

// Returns the permission bits of what `path` leads to, following links, set-id and sticky bits
// included. A path that cannot be stat'ed gives 0, so a missing file fails any 0600 or 0700 check.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs every command line of `commands` at once (each a shell command line
// whose program is "$cli"), waits for all, and expects every one to succeed
// without a word on standard error (with `quiet` false, with what it logs
// there: a new database logs its first migration).
void run_all_at_once(const std::vector<std::string>& commands, bool quiet = true) {
    // `$0` is the program's path, passed after the script on the `sh -c` line below, so each
    // command names it as "$cli". Each command runs in a backgrounded subshell, and a failure only
    // prints a `failed:` line. `wait` with no operands exits 0 whatever the jobs did, so failures
    // show only on standard error. With `quiet`, each command's own standard error joins the
    // shell's, which must stay empty; otherwise it is discarded.
    std::string script = "cli=$0\n";
    for (const auto& command : commands)
        script += "( " + command + " >/dev/null 2>" + (quiet ? "&2" : "/dev/null") + " || echo \"failed: " + command +
                  "\" >&2 ) &\n";
    script += "wait\n";
    test::RunOptions options;
    options.binary = "/bin/sh";
    auto r = test::run_cli({"-c", script, test::cli_path().string()}, options);
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "") << r;
}

// Prepends `--format json`, runs the command expecting success, and parses its whole standard
// output as one JSON value.
json json_of(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"--format", "json"};
    full.insert(full.end(), args.begin(), args.end());
    return json::parse(test::run_ok(full).out);
}

// Gathers the `key` field of each array item. The set drops duplicates, so callers that compare
// sizes count distinct names.
std::set<std::string> names_of(const json& items, const std::string& key = "name") {
    std::set<std::string> names;
    for (const auto& item : items) names.insert(item[key].get<std::string>());
    return names;
}

class SharedStores : public ::testing::Test {
protected:
    fs::path data() const { return env_.data_dir(); }
    fs::path vocabulary(const std::string& name) const { return data() / "dictionary" / name; }

    // A fresh data directory per test; `data()` and `vocabulary()` build paths inside it.
    test::ScopedDataDir env_;
};

// Commands started together on a data folder that is not there yet, nor
// the folder above it: each makes what it needs while the others make it
// too, and all succeed with every change kept.
TEST_F(SharedStores, FirstCommandsTogetherOnANewDataFolderAllSucceed) {
    // Moves the data directory under a parent that does not exist, so every command must create
    // both levels while the others do the same.
    const test::ScopedEnv fresh("SORVANTA_DATA_DIR", (env_.root() / "new-parent" / "data").string());
    std::vector<std::string> commands;
    std::set<std::string> skills, styles;
    // Six rounds of three commands: 18 processes at once, with plain `list` among them.
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        commands.push_back("\"$cli\" skills create --name s" + n + " --prompt 'p {text}'");
        commands.push_back("\"$cli\" styles create --name t" + n + " --examples e" + n);
        commands.push_back("\"$cli\" list");
        skills.insert("s" + n);
        styles.insert("t" + n);
    }
    // Not quiet: the first command to open the new database logs its migration, and which command
    // does so is a race.
    run_all_at_once(commands, false);
    auto skill_names = names_of(json_of({"skills", "list"}));
    // Skills also holds the built-ins, so only membership is checked. Styles have none, so those
    // sets must match exactly.
    for (const auto& name : skills) EXPECT_TRUE(skill_names.contains(name)) << name;
    EXPECT_EQ(names_of(json_of({"styles", "list"})), styles);
}

TEST_F(SharedStores, ParallelWritersKeepEveryChange) {
    // Eight rounds give 8 words, 8 skills and 8 styles, and the even rounds alone give 4 lists: 28
    // commands at once.
    constexpr int kWriters = 8;
    // Creations in all three stores at once, on a fresh data directory.
    std::vector<std::string> creates;
    std::set<std::string> words, skills, styles, lists;
    for (int i = 0; i < kWriters; ++i) {
        const std::string n = std::to_string(i);
        creates.push_back("\"$cli\" dictionary entries add w" + n);
        creates.push_back("\"$cli\" skills create --name s" + n + " --prompt 'p {text}'");
        creates.push_back("\"$cli\" styles create --name t" + n + " --examples e" + n);
        words.insert("w" + n);
        skills.insert("s" + n);
        styles.insert("t" + n);
        if (i % 2 == 0) {
            creates.push_back("\"$cli\" dictionary lists add --name l" + n);
            lists.insert("l" + n);
        }
    }
    run_all_at_once(creates);

    auto entries = names_of(json_of({"dictionary", "entries", "list"}), "word");
    for (const auto& word : words) EXPECT_TRUE(entries.contains(word)) << word;
    EXPECT_EQ(entries.size(), words.size() + 1);  // and "Sorvanta"
    const json skill_items = json_of({"skills", "list"});
    auto skill_names = names_of(skill_items);
    for (const auto& name : skills) EXPECT_TRUE(skill_names.contains(name)) << name;
    // `skill_items` is the raw array, so a skill saved twice would raise this count. The expected
    // count is the six built-ins plus the eight created.
    EXPECT_EQ(skill_items.size(), skills.size() + 6);
    const json style_items = json_of({"styles", "list"});
    EXPECT_EQ(names_of(style_items), styles);
    auto list_names = names_of(json_of({"dictionary", "lists"}));
    for (const auto& name : lists) EXPECT_TRUE(list_names.contains(name)) << name;
    // One more for the Default list.
    EXPECT_EQ(list_names.size(), lists.size() + 1);
    // The saved order holds every list once.
    const auto order = json::parse(read_file(data() / "dictionary_list_order.json"));
    // The raw array is counted, so an id saved twice by racing writers would raise the size.
    EXPECT_EQ(order.size(), lists.size() + 1);

    // Updates and deletions at once: half of each store is changed, the other
    // half removed.
    std::vector<std::string> changes;
    for (int i = 0; i < kWriters; ++i) {
        const std::string n = std::to_string(i);
        // Odd rounds remove and even rounds change: four of each per store, 24 commands at once.
        const bool remove = i % 2 == 1;
        changes.push_back(remove ? "\"$cli\" dictionary entries remove w" + n
                                 : "\"$cli\" dictionary entries set-enabled w" + n + " false");
        // Ids come from the listing taken after the creations, which the checks above found
        // complete.
        const auto& skill = *std::find_if(skill_items.begin(), skill_items.end(),
                                          [&](const json& s) { return s["name"] == "s" + n; });
        const std::string skill_id = skill["id"];
        changes.push_back(remove ? "\"$cli\" skills delete " + skill_id
                                 : "\"$cli\" skills update " + skill_id + " --run-always true");
        const auto& style = *std::find_if(style_items.begin(), style_items.end(),
                                          [&](const json& s) { return s["name"] == "t" + n; });
        const std::string style_id = style["id"];
        changes.push_back(remove ? "\"$cli\" styles delete " + style_id
                                 : "\"$cli\" styles update " + style_id + " --description d" + n);
    }
    run_all_at_once(changes);

    const json after_entries = json_of({"dictionary", "entries", "list"});
    const json after_skills = json_of({"skills", "list"});
    const json after_styles = json_of({"styles", "list"});
    for (int i = 0; i < kWriters; ++i) {
        const std::string n = std::to_string(i);
        const bool removed = i % 2 == 1;
        auto entry = std::find_if(after_entries.begin(), after_entries.end(),
                                  [&](const json& e) { return e["word"] == "w" + n; });
        // Present exactly when the round was a change, not a removal.
        EXPECT_EQ(entry == after_entries.end(), removed) << n;
        // Only a found item is dereferenced; a missing one has already failed the line above.
        if (!removed && entry != after_entries.end()) {
            EXPECT_EQ((*entry)["enabled"], false) << n;
        }
        auto skill = std::find_if(after_skills.begin(), after_skills.end(),
                                  [&](const json& s) { return s["name"] == "s" + n; });
        EXPECT_EQ(skill == after_skills.end(), removed) << n;
        if (!removed && skill != after_skills.end()) {
            EXPECT_EQ((*skill)["run_always"], true) << n;
        }
        auto style = std::find_if(after_styles.begin(), after_styles.end(),
                                  [&](const json& s) { return s["name"] == "t" + n; });
        EXPECT_EQ(style == after_styles.end(), removed) << n;
        if (!removed && style != after_styles.end()) {
            EXPECT_EQ((*style)["description"], "d" + n) << n;
        }
    }

    // Everything the stores created is private to the user; the lock files
    // sit beside the stores.
    for (const char* name : {"skills.md", "styles.md", "dictionary_list_order.json", "replacement_list_order.json",
                             "skills.md.lock", "styles.md.lock", "dictionary.lock", "replacements.lock"})
        EXPECT_EQ(mode_of(data() / name), 0600u) << name;
    // The folders are owner-only (0700), and each file in them is 0600.
    for (const char* folder : {"dictionary", "replacements"}) {
        EXPECT_EQ(mode_of(data() / folder), 0700u) << folder;
        for (const auto& entry : fs::directory_iterator(data() / folder))
            EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    }
}

// Another program (the desktop application) holds a store's lock across
// its read-modify-write while a command waits for it, and a user or a sync
// tool removes the lock file or renames another over it meanwhile. The
// command keeps waiting for that holder, which is still at work, and goes
// on only once it let go: neither loses the other's change.
TEST_F(SharedStores, AWaitingChangeOutlastsTheHolderWhenTheLockFileIsRemovedOrReplaced) {
    // `logout` tells the account service; a stand-in answers it.
    test::StandInServer account([](const test::RecordedRequest&) { return test::ScriptedResponse{200, "{}"}; });
    // One store's case: its seed text, the holder's one-word edit, the waiting command, and what
    // the file must and must not hold at the end.
    struct Store {
        const char* lock;    // in the data directory
        const char* file;    // the store file, as the holder finds it
        const char* before;
        const char* from;    // the holder's change: the first `from` becomes `to`
        const char* to;
        std::vector<std::string> command;  // the waiting change
        std::vector<std::string> kept;     // in the file at the end
        std::vector<std::string> gone;     // nowhere in it
    };
    // The settings case runs `logout`, whose change clears the session token. `gone` checks that
    // the token left no trace, and `kept` checks that the holder's edit survived.
    const Store stores[] = {
        {"dictionary.lock", "dictionary/default.md",
         "---\nid: 00000000-0000-0000-0000-000000000000\nname: Default\n---\n\n- [x] seed\n", "seed", "held",
         {"dictionary", "entries", "add", "writer"}, {"- [x] held\n", "- [x] writer\n"}, {}},
        {"skills.md.lock", "skills.md", "## seed\n- **Name:** Seed\n### Prompt Template\n```\n{text}\n```\n", "Seed",
         "Held", {"skills", "create", "--name", "Writer", "--prompt", "{text}"},
         {"- **Name:** Held\n", "- **Name:** Writer\n"}, {}},
        {"styles.md.lock", "styles.md", "## seed\n- **Name:** Seed\n### Examples\n```\ne\n```\n", "Seed", "Held",
         {"styles", "create", "--name", "Writer", "--examples", "x"}, {"- **Name:** Held\n", "- **Name:** Writer\n"},
         {}},
        {"settings.json.lock", "settings.json",
         R"({"auth":{"sessionToken":"tok-to-clear","userId":"u1","userEmail":"ann@example.com"},"holder":"seed"})",
         "seed", "held", {"logout"}, {"\"held\""}, {"tok-to-clear"}},
    };
    struct Way {
        const char* what;
        void (*meanwhile)(const fs::path& lock);
    };
    // Removing leaves no file at the lock path, and renaming puts a different, empty file there.
    // Either way the path no longer leads to the file the holder locked. A command that locked
    // whatever the path names now would get its lock at once.
    const Way ways[] = {
        {"removed", [](const fs::path& lock) { fs::remove(lock); }},
        {"replaced", [](const fs::path& lock) {
             const fs::path other = lock.string() + ".synced";
             write_file(other, "");
             fs::rename(other, lock);
         }},
    };
    for (const auto& store : stores) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(store.lock) + ", " + way.what);
            // Each of the 4 × 2 runs gets its own data directory, so no run sees another's files.
            test::ScopedDataDir env;
            const fs::path file = env.data_dir() / store.file;
            const fs::path lock = env.data_dir() / store.lock;
            write_file(file, store.before);
            // The test plays the other program: it opens the lock file and takes an exclusive
            // flock on it before the command starts.
            platform::UniqueFd holder(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_GE(holder.get(), 0) << std::strerror(errno);
            ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
            // The holder's read-modify-write spans its hold: read now,
            // written once the command waits.
            std::string text = read_file(file);
            // The edit is built from text read under the lock, so writing it later would overwrite
            // any change the command made in between.
            const auto at = text.find(store.from);
            ASSERT_NE(at, std::string::npos) << text;
            text.replace(at, std::strlen(store.from), store.to);

            test::RunOptions options;
            options.env.emplace("SORVANTA_ENDPOINT_ACCOUNT", account.base_url());
            test::BackgroundRun command(store.command, options);
            const auto pid = command.pid();
            ASSERT_TRUE(pid.has_value()) << command.finish();
            // Until the command has the lock file open, waiting for it.
            while (test::descriptors_open_on(*pid, lock) == 0)
                ASSERT_FALSE(command.ended_within(std::chrono::milliseconds(1))) << command.finish();
            // Only now, with the command waiting on the holder's lock, is the lock file removed or
            // replaced.
            way.meanwhile(lock);
            // A command that went on to the file now named would be done soon.
            EXPECT_FALSE(command.ended_within(std::chrono::milliseconds(500)));

            // The holder writes its change while it still holds the lock, as its read-modify-write
            // requires.
            ASSERT_TRUE(platform::write_file_atomic(file, text));
            EXPECT_FALSE(command.ended_within(std::chrono::milliseconds(0))) << "done before the holder let go";
            // Closing the descriptor drops the flock. Only now may the command read the file,
            // which by then already holds `to`.
            holder.close();

            const auto r = command.finish();
            EXPECT_EQ(r.exit_code, 0) << r;
            EXPECT_EQ(r.err, "") << r;
            const std::string after = read_file(file);
            // Both changes survive: the holder's `to` and the command's own.
            for (const auto& part : store.kept) EXPECT_NE(after.find(part), std::string::npos) << part << "\n" << after;
            for (const auto& part : store.gone) EXPECT_EQ(after.find(part), std::string::npos) << part << "\n" << after;
        }
    }
}

TEST_F(SharedStores, ReadingOnlyTakesNoLockAndKeepsTheSavedOrder) {
    // These first runs set the stores up before the order file is written over.
    test::run_ok({"dictionary", "lists"});
    test::run_ok({"skills", "list"});
    test::run_ok({"skills", "list"});
    test::run_ok({"styles", "list"});
    // The desktop application's order of the built-in lists.
    std::string order = "[\n  \"" + std::string(kDefaultId) + "\"";
    for (char last : std::string("98765431")) order += ",\n  \"00000000-0000-0000-0000-00000000000" + std::string(1, last) + "\"";
    order += "\n]";
    write_file(data() / "replacement_list_order.json", order);
    for (const char* lock : {"dictionary.lock", "replacements.lock", "skills.md.lock", "styles.md.lock"})
        fs::remove(data() / lock);

    // Another holder keeps every lock while the reading commands run.
    std::string script = "exec 3>\"$1/dictionary.lock\" 4>\"$1/replacements.lock\" 5>\"$1/skills.md.lock\" "
                         "6>\"$1/styles.md.lock\"\nflock 3; flock 4; flock 5; flock 6\n"
                         "\"$0\" dictionary lists && \"$0\" dictionary entries list && \"$0\" skills list && "
                         "\"$0\" styles list";
    // The shell takes each lock file's flock on descriptors 3 to 6 and keeps them through the four
    // reads. A read that sought any of those locks would wait for the shell, which is waiting for
    // that read, and would never finish.
    auto r = test::run_cli({"-c", script, test::cli_path().string(), data().string()}, {.binary = fs::path("/bin/sh")});
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    // Unchanged byte for byte: the reads left the hand-written order as it was, formatting
    // included.
    EXPECT_EQ(read_file(data() / "replacement_list_order.json"), order);
}

// main.md carries the Default id, and default.md carries another list's id. The added entry must
// go to the file that holds the Default id, leaving default.md untouched byte for byte.
TEST_F(SharedStores, TheDefaultListKeepsOutOfAnotherListsFile) {
    const std::string other = "11111111-2222-4333-8444-555555555555";
    write_file(vocabulary("main.md"), "---\nid: " + std::string(kDefaultId) + "\nname: Default\n---\n\n- [x] Mine\n");
    write_file(vocabulary("default.md"), "---\nid: " + other + "\nname: Other\n---\n\n- [x] Theirs\n");
    const std::string theirs = read_file(vocabulary("default.md"));
    test::run_ok({"dictionary", "entries", "add", "foo"});
    EXPECT_EQ(read_file(vocabulary("default.md")), theirs);
    // Listing without `--list-id` shows the Default list, read from main.md.
    EXPECT_EQ(test::run_ok({"dictionary", "entries", "list"}).out, "true\tMine\ntrue\tfoo\n");
    EXPECT_EQ(test::run_ok({"dictionary", "entries", "list", "--list-id", other}).out, "true\tTheirs\n");
}

// A leading UTF-8 byte-order mark must not hide a file's first heading or its front matter.
TEST_F(SharedStores, AByteOrderMarkIsSkipped) {
    fs::create_directories(data());
    const std::string bom = "\xEF\xBB\xBF";
    write_file(data() / "skills.md", bom + "## my\n- **Name:** Mine\n### Prompt Template\n```\n{text}\n```\n");
    write_file(data() / "styles.md", bom + "## st\n- **Name:** Styled\n### Examples\n```\ne\n```\n");
    const std::string id = "11111111-2222-4333-8444-555555555555";
    write_file(vocabulary("marked.md"), bom + "---\nid: " + id + "\nname: Marked\n---\n\n- [x] Kept\n");

    // Two passes, so the second reads whatever the first may have written back.
    for (int run = 0; run < 2; ++run) {
        EXPECT_NE(test::run_ok({"skills", "list"}).out.find("my\tcustom\tfalse\tfalse\tMine\n"), std::string::npos);
        EXPECT_EQ(test::run_ok({"styles", "list"}).out, "st\t1000\tStyled\n");
        EXPECT_NE(test::run_ok({"dictionary", "lists"}).out.find(id + "\ttrue\tfalse\tMarked\t1 entries\n"),
                  std::string::npos);
    }
    test::run_ok({"styles", "create", "--name", "Second", "--examples", "x"});
    test::run_ok({"dictionary", "entries", "add", "more", "--list-id", id});
    EXPECT_NE(test::run_ok({"styles", "list"}).out.find("st\t1000\tStyled\n"), std::string::npos);
    // After the writes, none of the three files starts with the mark.
    for (const auto& file : {data() / "skills.md", data() / "styles.md", vocabulary("marked.md")})
        EXPECT_FALSE(read_file(file).starts_with(bom)) << file;
    EXPECT_EQ(test::run_ok({"dictionary", "entries", "list", "--list-id", id}).out, "true\tKept\ntrue\tmore\n");
}

// Writes must keep each link and change the file it leads to, leaving no temporary file beside the
// target.
TEST_F(SharedStores, LinkedStoreFilesAreWrittenThroughTheLink) {
    const fs::path synced = env_.root() / "synced";
    fs::create_directories(synced);
    fs::create_directories(data() / "dictionary");
    const std::string id = "11111111-2222-4333-8444-555555555555";
    write_file(synced / "words.md", "---\nid: " + id + "\nname: Synced\n---\n\n- [x] First\n");
    fs::create_symlink(synced / "words.md", vocabulary("synced.md"));
    // Creates skills.md, which is then moved out and linked back.
    test::run_ok({"skills", "list"});
    fs::rename(data() / "skills.md", synced / "skills.md");
    fs::create_symlink(synced / "skills.md", data() / "skills.md");

    test::run_ok({"dictionary", "entries", "add", "Second", "--list-id", id});
    test::run_ok({"skills", "create", "--name", "Linked", "--prompt", "{text}"});
    EXPECT_TRUE(fs::is_symlink(vocabulary("synced.md")));
    EXPECT_TRUE(fs::is_symlink(data() / "skills.md"));
    EXPECT_NE(read_file(synced / "words.md").find("- [x] First\n- [x] Second\n"), std::string::npos);
    EXPECT_NE(read_file(synced / "skills.md").find("- **Name:** Linked\n"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(synced)) EXPECT_NE(entry.path().extension(), ".tmp");

    // A link that leads nowhere is named, and stays as it is.
    fs::remove(synced / "skills.md");
    auto r = test::run_cli({"skills", "create", "--name", "Lost", "--prompt", "{text}"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.err, "Error: Failed to write skills: " + (data() / "skills.md").string() +
                         " is a link that leads nowhere\n")
        << r;
    EXPECT_TRUE(fs::is_symlink(data() / "skills.md"));
    EXPECT_FALSE(fs::exists(synced / "skills.md"));

    // The list folder itself as a dangling link makes reading fail with its own message.
    fs::remove_all(data() / "dictionary");
    fs::create_symlink(env_.root() / "gone", data() / "dictionary");
    test::expect_cli_error({"dictionary", "lists"}, "Failed to read directory " + (data() / "dictionary").string() +
                                                        ": it is a link that leads nowhere");
}

// The Default list in a linked file of another name, with no "default.md":
// it stays in that file, written through the link.
TEST_F(SharedStores, TheDefaultListInALinkedFileKeepsItsLink) {
    const fs::path synced = env_.root() / "synced";
    write_file(synced / "words.md", std::string("---\nid: ") + kDefaultId + "\nname: Default\n---\n\n- [x] First\n");
    fs::create_directories(data() / "dictionary");
    fs::create_symlink(synced / "words.md", vocabulary("synced.md"));

    EXPECT_EQ(test::run_ok({"dictionary", "entries", "add", "w"}).out, "created\n");
    test::run_ok({"dictionary", "lists", "update", kDefaultId, "--name", "Mine"});
    EXPECT_TRUE(fs::is_symlink(vocabulary("synced.md")));
    // `symlink_status` also sees a dangling link, so no default.md of any kind may appear.
    EXPECT_FALSE(fs::exists(fs::symlink_status(vocabulary("default.md"))));
    const std::string text = read_file(synced / "words.md");
    EXPECT_NE(text.find("name: Mine\n"), std::string::npos) << text;
    EXPECT_NE(text.find("- [x] First\n- [x] w\n"), std::string::npos) << text;
    EXPECT_EQ(test::run_ok({"dictionary", "entries", "list"}).out, "true\tFirst\ntrue\tw\n");
}

// Ninety three-byte UTF-8 characters make 270 bytes, more than a file name's usual 255, so a file
// name built from this name would be too long.
TEST_F(SharedStores, ALongListNameIsSaved) {
    std::string name;
    for (int i = 0; i < 90; ++i) name += "\u8a9e";
    const auto created = test::run_ok({"dictionary", "lists", "add", "--name", name}).out;
    ASSERT_TRUE(created.starts_with("created: ")) << created;
    // "created: " is 9 characters, and the 36 after it are the id.
    const std::string id = created.substr(9, 36);
    // A second list with the same name must also be created.
    test::run_ok({"dictionary", "lists", "add", "--name", name});
    EXPECT_NE(test::run_ok({"dictionary", "lists", "get", id}).out.find("\nName:        " + name + "\n"),
              std::string::npos);
    // At most 213 bytes. The other 42 leave room for the temporary form: `.` + name + `.` + a
    // 36-character id + `.tmp`, as in the leftover names below.
    for (const auto& entry : fs::directory_iterator(data() / "dictionary"))
        EXPECT_LE(entry.path().filename().string().size(), 255u - 42u) << entry.path();
}

TEST_F(SharedStores, TemporaryFilesOfKilledRunsAreRemovedFromTheListFolders) {
    test::run_ok({"dictionary", "lists"});
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const auto make = test::write_leftover;
    const fs::path old_list = make(vocabulary(".work.md." + uuid + ".tmp"), true);
    const fs::path old_snippets = make(data() / "replacements" / (".default.md." + uuid + ".tmp"), true);
    const fs::path fresh = make(vocabulary(".fresh.md." + uuid + ".tmp"), false);
    const fs::path other = make(vocabulary(".work.md.not-a-uuid.tmp"), true);
    test::run_ok({"dictionary", "lists"});
    EXPECT_FALSE(fs::exists(old_list));
    EXPECT_FALSE(fs::exists(old_snippets));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other));

    // The clean-up of the other commands covers the list folders too.
    make(old_list, true);
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(old_list));
}

}  // namespace
}  // namespace sorvanta
