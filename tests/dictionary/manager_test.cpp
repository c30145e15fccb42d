#include "features/dictionary/manager.h"

#include "features/dictionary/list_ids.h"
#include "features/dictionary/list_markdown.h"
#include "features/dictionary/startup.h"
#include "features/markdown/store_file.h"
#include "platform/files.h"
#include "platform/termination.h"
#include "support/fault_injection.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Starts the lists of the data folder in the environment with the
// termination clean-up in place, and sends itself SIGTERM while the first
// list folder's "default.md" is being written.
SORVANTA_TEST_CHILD_MODE(signal_during_set_up) {
    using namespace sorvanta;
    platform::install_termination_cleanup();
    test::on_file_step([](std::string_view, const char* path) {
        if (std::string_view(path).ends_with("/default.md")) ::kill(::getpid(), SIGTERM);
    });
    dictionary::DictionaryManager manager(std::getenv("SORVANTA_DATA_DIR"));
    (void)manager.initialize();
    return 3;
}

namespace sorvanta::dictionary {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

std::string list_file(const std::string& id, const std::string& name, const std::string& body = "") {
    return "---\nid: " + id + "\nname: " + name + "\nenabled: true\ncreated_at: 2026-01-01T00:00:00+00:00\n---\n\n" + body;
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// While it lives, no file of this process can grow: a write fails as on a
// full disk.
class NoFileGrowth {
public:
    NoFileGrowth() {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = old_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileGrowth() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

class ManagerTest : public ::testing::Test {
protected:
    fs::path data() const { return dir_.data_dir(); }
    fs::path vocabulary(const std::string& name) const { return data() / "dictionary" / name; }
    DictionaryManager& start() {
        manager_ = std::make_unique<DictionaryManager>(data());
        auto started = manager_->initialize();
        EXPECT_TRUE(started) << started.error();
        return *manager_;
    }

    test::ScopedDataDir dir_;
    std::unique_ptr<DictionaryManager> manager_;
};

TEST_F(ManagerTest, NewTouchesNoFile) {
    DictionaryManager manager(data());
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_TRUE(manager.lists().empty());
    EXPECT_EQ(manager.snippet_generation(), 0u);
}

// The start-up clean-up takes only the names of list folders in the making.
TEST(ListFolderBuildName, OnlyTheTwoListFolders) {
    const std::string uuid = "0b0e3c55-9c1f-4d0c-8b1a-2f0d6f4c1e7a";
    EXPECT_TRUE(is_list_folder_build_name(".dictionary." + uuid + ".tmp"));
    EXPECT_TRUE(is_list_folder_build_name(".replacements." + uuid + ".tmp"));
    for (const std::string& name : std::vector<std::string>{".settings.json." + uuid + ".tmp", ".recordings." + uuid + ".tmp", "dictionary",
                                   ".dictionary." + uuid.substr(1) + ".tmp", ".dictionary.x" + uuid + ".tmp"})
        EXPECT_FALSE(is_list_folder_build_name(name)) << name;
}

TEST_F(ManagerTest, FreshStartUpCreatesTheDefaultListsAndOrders) {
    auto& manager = start();
    const auto lists = manager.lists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].entries, (std::vector<DictionaryEntry>{{"Sorvanta", true}}));
    EXPECT_TRUE(lists[0].is_default);
    EXPECT_EQ(read_file(data() / "dictionary_list_order.json"), "[\n  \"00000000-0000-0000-0000-000000000000\"\n]");

    const auto snippets = manager.snippet_lists();
    std::vector<std::string> names;
    std::size_t total = 0;
    for (const auto& list : snippets) {
        names.push_back(list.name);
        total += list.entries.size();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Arrows", "Common Symbols", "Currency", "Emoji", "Kaomoji",
                                               "Math & Science", "Punctuation", "Typographic & Legal"}));
    EXPECT_EQ(total, 2001u);
    EXPECT_EQ(manager.snippet_files(), (std::map<std::string, std::string>{{std::string(DEFAULT_LIST_ID), "default.md"}}));
    const auto order = read_list_order(data() / "replacement_list_order.json");
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order[1], "00000000-0000-0000-0000-000000000006");
    EXPECT_EQ(order[8], "00000000-0000-0000-0000-000000000008");
    // (settings.json too: the language of the snippet context is a setting.)
    for (const char* name : {"dictionary", "dictionary_list_order.json", "replacement_list_order.json", "replacements"})
        EXPECT_TRUE(fs::exists(data() / name)) << name;
}

TEST_F(ManagerTest, EntryOperations) {
    auto& manager = start();
    const std::string id(DEFAULT_LIST_ID);
    ASSERT_TRUE(manager.add_entry(id, "  Foo   Bar ", true));
    EXPECT_EQ(manager.add_entry(id, "foo bar", true).error(), "Word already exists in dictionary");
    EXPECT_EQ(manager.add_entry(id, "SORVANTA", true).error(), "Word already exists in dictionary");
    EXPECT_EQ(manager.add_entry(id, "a,b", true).error(), "Dictionary entries cannot contain commas");
    EXPECT_EQ(manager.add_entry("nope", "x", true).error(), "Dictionary list not found");
    // An entry may keep its own word; another entry's word is refused.
    EXPECT_TRUE(manager.update_entry(id, 1, std::string_view("FOO BAR"), false));
    EXPECT_EQ(manager.update_entry(id, 1, std::string_view("sorvanta"), std::nullopt).error(),
              "Word already exists in dictionary");
    EXPECT_EQ(manager.update_entry(id, 2, std::nullopt, true).error(), "Index out of bounds");
    EXPECT_EQ(manager.delete_entry(id, 5).error(), "Index out of bounds");
    EXPECT_EQ(manager.get_list(id)->entries, (std::vector<DictionaryEntry>{{"Sorvanta", true}, {"FOO BAR", false}}));
    ASSERT_TRUE(manager.delete_entry(id, 0));
    ASSERT_TRUE(manager.delete_entry(id, 0));
    const auto text = read_file(vocabulary("default.md"));
    EXPECT_TRUE(text.ends_with("---\n\n")) << text;
    EXPECT_EQ(parse_dictionary_list_file(text).entries.size(), 0u);

    EXPECT_EQ(find_list_entry(manager, "nope", "x").error(), "Dictionary list not found: nope");
    EXPECT_EQ(find_list_entry(manager, id, "x").error(), "Dictionary entry not found: x");
}

TEST_F(ManagerTest, FindListEntryFoldsOnlyAsciiLetters) {
    auto& manager = start();
    const std::string id(DEFAULT_LIST_ID);
    ASSERT_TRUE(manager.add_entry(id, "Äpfel", true));
    ASSERT_TRUE(manager.add_entry(id, "New York", true));
    EXPECT_EQ(find_list_entry(manager, id, "sorvanta").value_or(99), 0u);
    EXPECT_EQ(find_list_entry(manager, id, "NEW YORK").value_or(99), 2u);
    EXPECT_EQ(find_list_entry(manager, id, "ÄPFEL").value_or(99), 1u);
    EXPECT_FALSE(find_list_entry(manager, id, "äpfel"));
    EXPECT_FALSE(find_list_entry(manager, id, "New  York"));
}

TEST_F(ManagerTest, ListFilesFollowTheirNames) {
    auto& manager = start();
    auto first = manager.create_list("Ideas", "");
    auto second = manager.create_list("Ideas", "Two");
    ASSERT_TRUE(first && second);
    const std::string suffixed = "ideas-" + second->id.substr(0, 8) + ".md";
    EXPECT_TRUE(fs::exists(vocabulary("ideas.md")));
    EXPECT_TRUE(fs::exists(vocabulary(suffixed)));
    EXPECT_EQ(read_list_order(data() / "dictionary_list_order.json"),
              (std::vector<std::string>{std::string(DEFAULT_LIST_ID), first->id, second->id}));

    ASSERT_TRUE(manager.update_list_metadata(first->id, "Private", std::nullopt, std::nullopt));
    EXPECT_TRUE(fs::exists(vocabulary("private.md")));
    EXPECT_FALSE(fs::exists(vocabulary("ideas.md")));
    // A name whose file another list owns gets the id suffix.
    ASSERT_TRUE(manager.update_list_metadata(first->id, "ideas", std::nullopt, std::nullopt));
    EXPECT_TRUE(fs::exists(vocabulary("ideas.md")));
    ASSERT_TRUE(manager.update_list_metadata(second->id, "Ideas", std::nullopt, std::nullopt));
    EXPECT_TRUE(fs::exists(vocabulary(suffixed)));
    // The Default list keeps its file whatever its name.
    ASSERT_TRUE(manager.update_list_metadata(DEFAULT_LIST_ID, "Renamed", std::nullopt, false));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", suffixed, "ideas.md"}));
    EXPECT_FALSE(parse_dictionary_list_file(read_file(vocabulary("default.md"))).enabled);

    EXPECT_EQ(manager.delete_list(DEFAULT_LIST_ID).error(), "Cannot delete the Default list");
    EXPECT_EQ(manager.delete_list("nope").error(), "Dictionary list not found");
    ASSERT_TRUE(manager.delete_list(second->id));
    EXPECT_FALSE(fs::exists(vocabulary(suffixed)));
    fs::remove(vocabulary("ideas.md"));
    EXPECT_TRUE(manager.delete_list(first->id));
    EXPECT_EQ(read_list_order(data() / "dictionary_list_order.json"),
              (std::vector<std::string>{std::string(DEFAULT_LIST_ID)}));
}

TEST_F(ManagerTest, LineBreaksInNamesAndDescriptionsAreRefused) {
    auto& manager = start();
    const auto before = folder_names(data() / "dictionary");
    EXPECT_EQ(manager.create_list("X\nid: 00000000-0000-0000-0000-000000000000", "").error(),
              "Dictionary list names cannot contain line breaks");
    EXPECT_EQ(manager.create_list("X", "a\rb").error(), "Dictionary list descriptions cannot contain line breaks");
    EXPECT_EQ(manager.update_list_metadata(DEFAULT_LIST_ID, std::nullopt, "\nenabled: false", std::nullopt).error(),
              "Dictionary list descriptions cannot contain line breaks");
    EXPECT_EQ(folder_names(data() / "dictionary"), before);
    EXPECT_EQ(manager.get_list(DEFAULT_LIST_ID)->description, "");
}

TEST_F(ManagerTest, AFailedWriteKeepsTheOldFile) {
    auto& manager = start();
    auto list = manager.create_list("Work", "");
    ASSERT_TRUE(list);
    const auto before = read_file(vocabulary("work.md"));
    auto renamed = [&] {
        NoFileGrowth full;
        return manager.update_list_metadata(list->id, "Private", std::nullopt, std::nullopt);
    }();
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().starts_with("Failed to write dictionary list: ")) << renamed.error();
    EXPECT_EQ(read_file(vocabulary("work.md")), before);
    // The next change writes to the same old file.
    ASSERT_TRUE(manager.update_list_metadata(list->id, "Work", std::nullopt, std::nullopt));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "work.md"}));
}

// A new name moves the list's file in one step: where the file cannot take
// its new name (and so at any moment a run may be stopped), the list is in
// the folder once, with its new text.
TEST_F(ManagerTest, ARenamedListIsNeverInTwoFiles) {
    auto& manager = start();
    auto list = manager.create_list("Work", "");
    ASSERT_TRUE(list);
    test::fail_renames(1, "private.md", EPERM);
    ASSERT_TRUE(manager.update_list_metadata(list->id, "Private", std::nullopt, std::nullopt));
    EXPECT_EQ(test::failed_renames(), 1);
    test::stop_failing_renames();
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "work.md"}));
    EXPECT_EQ(parse_dictionary_list_file(read_file(vocabulary("work.md"))).name, "Private");
    // The next change gives it its name.
    ASSERT_TRUE(manager.update_list_metadata(list->id, std::nullopt, "Mine", std::nullopt));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "private.md"}));
    EXPECT_EQ(parse_dictionary_list_file(read_file(vocabulary("private.md"))).description, "Mine");
    ASSERT_TRUE(manager.delete_list(list->id));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md"}));
}

// Where renames take no flags (NFS, some FUSE mounts), a renamed list still
// takes its new name; where hard links are refused too, it keeps its old
// one, with the new text.
TEST_F(ManagerTest, ARenamedListTakesItsNameWhereRenamesTakeNoFlags) {
    auto& manager = start();
    auto list = manager.create_list("Work", "");
    ASSERT_TRUE(list);
    {
        const test::NoRenameFlags flags(EINVAL);
        ASSERT_TRUE(manager.update_list_metadata(list->id, "Private", std::nullopt, std::nullopt));
        EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "private.md"}));
        EXPECT_EQ(parse_dictionary_list_file(read_file(vocabulary("private.md"))).name, "Private");
    }
    const test::NoRenameFlags flags(EINVAL, EPERM);
    ASSERT_TRUE(manager.update_list_metadata(list->id, "Other", std::nullopt, std::nullopt));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "other.md"}));
    EXPECT_EQ(parse_dictionary_list_file(read_file(vocabulary("other.md"))).name, "Other");
}

// A list's rename by an earlier version (a link, then an unlink) stopped
// halfway left one file under both names: it is listed once, the next start
// removes the second name, and the list's own removal removes it.
TEST_F(ManagerTest, AListFileUnderTwoNamesIsOneList) {
    auto& first = start();
    auto list = first.create_list("Work", "");
    ASSERT_TRUE(list);
    fs::create_hard_link(vocabulary("work.md"), vocabulary("private.md"));
    auto& manager = start();
    std::size_t listed = 0;
    for (const auto& summary : manager.list_summaries()) listed += summary.id == list->id ? 1 : 0;
    EXPECT_EQ(listed, 1u);
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "work.md"}));
    EXPECT_EQ(fs::hard_link_count(vocabulary("work.md")), 1u);
    ASSERT_TRUE(manager.delete_list(list->id));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md"}));
    EXPECT_FALSE(start().get_list(list->id).has_value());
}

// A list file that names no id (written by hand) has the same id at every
// start, by which it is changed and removed; its first write stores it. The
// saved order holds it once, however many starts.
TEST_F(ManagerTest, AListFileWithoutAnIdKeepsTheIdOfItsName) {
    start();
    write_file(vocabulary("notes.md"), "- [x] hello\n");
    write_file(data() / "replacements" / "mine.md", "## brb\n\n```text\nbe right back\n```\n");
    const std::string id = list_id_for_file(fs::canonical(data() / "dictionary").string(), "notes.md");
    const std::string snippet_id = list_id_for_file(fs::canonical(data() / "replacements").string(), "mine.md");
    const auto vocabulary_order = read_file(data() / "dictionary_list_order.json");
    for (int run = 0; run < 3; ++run) {
        auto& manager = start();
        ASSERT_TRUE(manager.get_list(id)) << run;
        EXPECT_EQ(manager.get_list(id)->entries, (std::vector<DictionaryEntry>{{"hello", true}}));
        EXPECT_EQ(manager.snippet_files().at(snippet_id), "mine.md");
    }
    const std::string default_id(DEFAULT_LIST_ID);
    EXPECT_EQ(read_list_order(data() / "dictionary_list_order.json"), (std::vector<std::string>{default_id, id}));
    const auto snippet_order = read_list_order(data() / "replacement_list_order.json");
    EXPECT_EQ(std::count(snippet_order.begin(), snippet_order.end(), snippet_id), 1);
    EXPECT_EQ(snippet_order.size(), 10u);

    ASSERT_TRUE(manager_->add_entry(id, "more", true));
    const auto written = parse_dictionary_list_file(read_file(vocabulary("untitled.md")));
    EXPECT_EQ(written.id, id);
    EXPECT_EQ(written.entries, (std::vector<DictionaryEntry>{{"hello", true}, {"more", true}}));
    ASSERT_TRUE(start().delete_list(id));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md"}));
    EXPECT_EQ(read_file(data() / "dictionary_list_order.json"), vocabulary_order);
}

// The id of a file without one is the file's in its folder: the same when
// the data folder is reached through a link, another in another data folder.
TEST_F(ManagerTest, AListFileWithoutAnIdHasTheIdOfItsFolder) {
    start();
    write_file(vocabulary("notes.md"), "- [x] hello\n");
    const auto id = start().lists().back().id;
    const fs::path link = dir_.root() / "linked-data";
    fs::create_directory_symlink(data(), link);
    DictionaryManager through_link(link);
    ASSERT_TRUE(through_link.initialize());
    EXPECT_EQ(through_link.lists().back().id, id);

    DictionaryManager other(dir_.root() / "other-data");
    ASSERT_TRUE(other.initialize());
    write_file(dir_.root() / "other-data" / "dictionary" / "notes.md", "- [x] hello\n");
    ASSERT_TRUE(other.initialize());
    ASSERT_EQ(other.lists().size(), 2u);
    EXPECT_NE(other.lists().back().id, id);
}

// The id of the list whose first word is `word`; empty when there is none.
std::string id_of_list_with(const DictionaryManager& manager, const std::string& word) {
    for (const auto& list : manager.lists()) {
        if (!list.entries.empty() && list.entries.front().word == word) return list.id;
    }
    return {};
}

bool ids_are_unique(const DictionaryManager& manager) {
    std::set<std::string> ids;
    for (const auto& list : manager.lists()) {
        if (!ids.insert(list.id).second) return false;
    }
    return true;
}

// A file of one name written by hand again and again, each changed by its id
// (which writes it under another name): each goes by an id no other list
// holds, every list keeps its id from start to start, and the last file keeps
// its id while the lists written from the earlier ones go, each with its own
// file.
TEST_F(ManagerTest, FilesOfOneNameWrittenByHandGoByIdsOfTheirOwn) {
    start();
    std::vector<std::string> ids;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string word = "item" + std::to_string(round);
        write_file(vocabulary("groceries.md"), "- [x] " + word + "\n");
        const std::string id = id_of_list_with(start(), word);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
        for (int again = 0; again < 2; ++again) {
            auto& manager = start();
            EXPECT_TRUE(ids_are_unique(manager));
            EXPECT_EQ(id_of_list_with(manager, word), id);
            for (int earlier = 0; earlier < round; ++earlier)
                EXPECT_EQ(id_of_list_with(manager, "item" + std::to_string(earlier)), ids[earlier]);
        }
        ASSERT_TRUE(manager_->add_entry(id, "more", true));
        EXPECT_FALSE(fs::exists(vocabulary("groceries.md")));
        ids.push_back(id);
    }
    EXPECT_EQ(folder_names(data() / "dictionary").size(), 4u);

    write_file(vocabulary("groceries.md"), "- [x] last\n");
    const std::string last = id_of_list_with(start(), "last");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), last), 0);
    for (const auto& id : ids) {
        ASSERT_TRUE(start().delete_list(id));
        auto& manager = start();
        EXPECT_FALSE(manager.get_list(id).has_value());
        EXPECT_EQ(id_of_list_with(manager, "last"), last);
    }
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "groceries.md"}));
    EXPECT_EQ(read_file(vocabulary("groceries.md")), "- [x] last\n");
    EXPECT_FALSE(start().delete_list(ids.front()));
    EXPECT_TRUE(fs::exists(vocabulary("groceries.md")));
}

// A copy of a list file names the list's id: the file the list was written
// to keeps it, the copy goes by an id of its own and is left as it is until
// a change of its own list writes that id into it.
TEST_F(ManagerTest, ACopiedListFileGoesByAnIdOfItsOwn) {
    auto work = start().create_list("Work", "");
    ASSERT_TRUE(work);
    ASSERT_TRUE(manager_->add_entry(work->id, "alpha", true));
    fs::copy_file(vocabulary("work.md"), vocabulary("work copy.md"));
    const std::string copy_text = read_file(vocabulary("work copy.md"));

    std::string copy_id;
    for (int run = 0; run < 2; ++run) {
        auto& manager = start();
        ASSERT_EQ(manager.lists().size(), 3u);
        EXPECT_TRUE(ids_are_unique(manager));
        std::string id;
        for (const auto& list : manager.lists()) {
            if (list.id != work->id && list.id != DEFAULT_LIST_ID) id = list.id;
        }
        ASSERT_FALSE(id.empty());
        if (run == 1) {
            EXPECT_EQ(id, copy_id);
        }
        copy_id = id;
    }
    const auto order = read_list_order(data() / "dictionary_list_order.json");
    EXPECT_EQ(std::count(order.begin(), order.end(), work->id), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), copy_id), 1);

    ASSERT_TRUE(manager_->add_entry(work->id, "beta", true));
    EXPECT_EQ(parse_dictionary_list_file(read_file(vocabulary("work.md"))).entries,
              (std::vector<DictionaryEntry>{{"alpha", true}, {"beta", true}}));
    EXPECT_EQ(read_file(vocabulary("work copy.md")), copy_text);

    ASSERT_TRUE(start().add_entry(copy_id, "gamma", true));
    EXPECT_FALSE(fs::exists(vocabulary("work copy.md")));
    const std::string written = "work-" + copy_id.substr(0, 8) + ".md";
    const auto copy = parse_dictionary_list_file(read_file(vocabulary(written)));
    EXPECT_EQ(copy.id, copy_id);
    EXPECT_EQ(copy.entries, (std::vector<DictionaryEntry>{{"alpha", true}, {"gamma", true}}));

    ASSERT_TRUE(start().delete_list(work->id));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", written}));
    EXPECT_EQ(start().get_list(copy_id)->entries, copy.entries);
}

// A list file that is there but cannot be read (here: past the size read)
// stops every change, and the start-up leaves the saved order alone: a change
// made without it would drop it from the order, and its own removal would
// report a list deleted that is still there.
TEST_F(ManagerTest, NoChangeIsMadeWhileAListFileCannotBeRead) {
    auto& manager = start();
    auto work = manager.create_list("Work", "");
    auto home = manager.create_list("Home", "");
    ASSERT_TRUE(work && home);
    const fs::path order_file = data() / "dictionary_list_order.json";
    const std::vector<std::string> ids = {home->id, work->id, std::string(DEFAULT_LIST_ID)};
    ASSERT_TRUE(save_list_order(order_file, ids));
    const auto order = read_file(order_file);
    const auto size = fs::file_size(vocabulary("work.md"));
    fs::resize_file(vocabulary("work.md"), markdown::kMaxStoreFileBytes + 1);

    start();
    EXPECT_EQ(read_file(order_file), order);
    for (const auto& id : {home->id, work->id}) {
        auto removed = manager_->delete_list(id);
        ASSERT_FALSE(removed);
        EXPECT_TRUE(removed.error().starts_with("Failed to read list file: " + vocabulary("work.md").string()))
            << removed.error();
    }
    EXPECT_FALSE(manager_->create_list("Later", ""));
    EXPECT_EQ(read_file(order_file), order);
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "home.md", "work.md"}));

    fs::resize_file(vocabulary("work.md"), size);
    ASSERT_TRUE(manager_->delete_list(work->id));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "home.md"}));
}

TEST_F(ManagerTest, OnlyTheListsOwnFileIsRemoved) {
    const std::string id = "11111111-2222-4333-8444-555555555555";
    write_file(vocabulary("a.md"), list_file(id, "A"));
    write_file(vocabulary("b.md"), list_file(id, "B"));
    auto& manager = start();
    ASSERT_EQ(manager.lists().size(), 2u);
    EXPECT_EQ(manager.get_list(id)->name, "A");
    const auto b = read_file(vocabulary("b.md"));
    const auto a = read_file(vocabulary("a.md"));
    // The change works on the lists as read again; either file may hold the
    // first of them then, and only that one is replaced.
    ASSERT_TRUE(manager.update_list_metadata(id, "Renamed", std::nullopt, std::nullopt));
    const auto names = folder_names(data() / "dictionary");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "renamed.md");
    EXPECT_EQ(read_file(vocabulary(names[0])), names[0] == "a.md" ? a : b);
    ASSERT_TRUE(manager.delete_list(id));
    EXPECT_EQ(folder_names(data() / "dictionary").size(), 1u);
}

TEST_F(ManagerTest, AFileNoListOwnsIsNeverOverwritten) {
    write_file(vocabulary("work.md"), "\xff");
    write_file(vocabulary("notes.md"), list_file("11111111-2222-4333-8444-555555555555", "Notes"));
    test::LogCapture logs(log::Level::warn);
    auto& manager = start();
    const auto lines = logs.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Failed to read list file " + vocabulary("work.md").string() + ": "), std::string::npos)
        << lines[0];
    auto list = manager.create_list("Work", "");
    ASSERT_TRUE(list);
    EXPECT_EQ(read_file(vocabulary("work.md")), "\xff");
    EXPECT_TRUE(fs::exists(vocabulary("work-" + list->id.substr(0, 8) + ".md")));
    // Renaming onto a file written meanwhile by another program.
    write_file(vocabulary("plans.md"), "by hand");
    ASSERT_TRUE(manager.update_list_metadata("11111111-2222-4333-8444-555555555555", "Plans", std::nullopt, std::nullopt));
    EXPECT_EQ(read_file(vocabulary("plans.md")), "by hand");
    EXPECT_TRUE(fs::exists(vocabulary("plans-11111111.md")));
    EXPECT_FALSE(fs::exists(vocabulary("notes.md")));
}

TEST_F(ManagerTest, TheDefaultListNeverTakesAFileAnotherListOwns) {
    const std::string other = "11111111-2222-4333-8444-555555555555";
    write_file(vocabulary("main.md"), list_file(std::string(DEFAULT_LIST_ID), "Default", "- [x] Mine\n"));
    write_file(vocabulary("default.md"), list_file(other, "Other", "- [x] Theirs\n"));
    const auto theirs = read_file(vocabulary("default.md"));
    auto& manager = start();
    ASSERT_TRUE(manager.add_entry(DEFAULT_LIST_ID, "foo", true));
    EXPECT_EQ(read_file(vocabulary("default.md")), theirs);
    EXPECT_EQ(parse_dictionary_list_file(read_file(vocabulary("main.md"))).entries,
              (std::vector<DictionaryEntry>{{"Mine", true}, {"foo", true}}));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"default.md", "main.md"}));

    // Nor a file there that no list owns (one that cannot be read).
    write_file(vocabulary("default.md"), "\xff");
    start();
    ASSERT_TRUE(manager_->add_entry(DEFAULT_LIST_ID, "bar", true));
    EXPECT_EQ(read_file(vocabulary("default.md")), "\xff");
    EXPECT_EQ(parse_dictionary_list_file(read_file(vocabulary("main.md"))).entries.size(), 3u);
}

// A list file that is a link into another folder (a synced one) stays a
// link, and the file it leads to gets every change: the Default list's file
// whatever its name, another list's file under the name its list takes.
TEST_F(ManagerTest, ListsInLinkedFilesAreWrittenThroughTheLink) {
    const fs::path synced = dir_.root() / "synced";
    const std::string other = "11111111-2222-4333-8444-555555555555";
    write_file(synced / "words.md", list_file(std::string(DEFAULT_LIST_ID), "Default", "- [x] Old\n"));
    write_file(synced / "work.md", list_file(other, "Work", "- [x] Task\n"));
    fs::create_directories(data() / "dictionary");
    fs::create_symlink(synced / "words.md", vocabulary("synced.md"));
    fs::create_symlink("../../synced/work.md", vocabulary("mine.md"));
    auto& manager = start();

    ASSERT_TRUE(manager.add_entry(DEFAULT_LIST_ID, "new", true));
    ASSERT_TRUE(manager.update_list_metadata(DEFAULT_LIST_ID, "Renamed", std::nullopt, std::nullopt));
    ASSERT_TRUE(manager.add_entry(other, "more", true));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"synced.md", "work.md"}));
    ASSERT_TRUE(manager.update_list_metadata(other, "Plans", std::nullopt, std::nullopt));
    EXPECT_EQ(folder_names(data() / "dictionary"), (std::vector<std::string>{"plans.md", "synced.md"}));
    for (const char* name : {"plans.md", "synced.md"}) EXPECT_TRUE(fs::is_symlink(vocabulary(name))) << name;
    EXPECT_EQ(folder_names(synced), (std::vector<std::string>{"words.md", "work.md"}));

    const auto defaults = parse_dictionary_list_file(read_file(synced / "words.md"));
    EXPECT_EQ(defaults.name, "Renamed");
    EXPECT_EQ(defaults.entries, (std::vector<DictionaryEntry>{{"Old", true}, {"new", true}}));
    const auto plans = parse_dictionary_list_file(read_file(synced / "work.md"));
    EXPECT_EQ(plans.name, "Plans");
    EXPECT_EQ(plans.entries, (std::vector<DictionaryEntry>{{"Task", true}, {"more", true}}));
}

TEST_F(ManagerTest, ALongListNameFitsTheFileSystem) {
    std::string name;
    for (int i = 0; i < 90; ++i) name += "\u8a9e";
    auto& manager = start();
    auto first = manager.create_list(name, "");
    ASSERT_TRUE(first) << first.error();
    auto second = manager.create_list(name, "");
    ASSERT_TRUE(second) << second.error();
    const std::string stem = name.substr(0, 180);
    EXPECT_EQ(folder_names(data() / "dictionary"),
              (std::vector<std::string>{"default.md", stem + "-" + second->id.substr(0, 8) + ".md", stem + ".md"}));
    // The name is kept whole in the file.
    EXPECT_EQ(parse_dictionary_list_file(read_file(vocabulary(stem + ".md"))).name, name);
    ASSERT_TRUE(manager.add_entry(first->id, "word", true));
    start();
    EXPECT_EQ(manager_->get_list(first->id)->name, name);
}

TEST_F(ManagerTest, AByteOrderMarkIsSkippedAndNotWrittenBack) {
    const std::string id = "11111111-2222-4333-8444-555555555555";
    write_file(vocabulary("bom.md"), "\xEF\xBB\xBF" + list_file(id, "Marked", "- [x] Kept\n"));
    auto& manager = start();
    ASSERT_TRUE(manager.get_list(id));
    EXPECT_EQ(manager.get_list(id)->name, "Marked");
    ASSERT_TRUE(manager.add_entry(id, "more", true));
    const auto text = read_file(vocabulary("marked.md"));
    EXPECT_TRUE(text.starts_with("---\nid: " + id + "\n")) << text;
    EXPECT_EQ(parse_dictionary_list_file(text).entries, (std::vector<DictionaryEntry>{{"Kept", true}, {"more", true}}));
}

TEST_F(ManagerTest, ASavedOrderIsKeptAndNotRewritten) {
    start();
    fs::remove(data() / "dictionary.lock");
    fs::remove(data() / "replacements.lock");
    // The desktop application's own order of the built-in lists, in its own
    // JSON layout.
    const std::string snippets = "[\"00000000-0000-0000-0000-000000000000\",\"00000000-0000-0000-0000-000000000009\","
                                 "\"00000000-0000-0000-0000-000000000008\",\"00000000-0000-0000-0000-000000000007\","
                                 "\"00000000-0000-0000-0000-000000000006\",\"00000000-0000-0000-0000-000000000005\","
                                 "\"00000000-0000-0000-0000-000000000004\",\"00000000-0000-0000-0000-000000000003\","
                                 "\"00000000-0000-0000-0000-000000000001\"]";
    const std::string vocabulary_order = "[\"00000000-0000-0000-0000-000000000000\"]";
    write_file(data() / "replacement_list_order.json", snippets);
    write_file(data() / "dictionary_list_order.json", vocabulary_order);
    auto& manager = start();
    std::vector<std::string> names;
    for (const auto& list : manager.snippet_lists()) names.push_back(list.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Kaomoji", "Typographic & Legal", "Currency", "Arrows",
                                               "Math & Science", "Common Symbols", "Punctuation", "Emoji"}));
    EXPECT_EQ(read_file(data() / "replacement_list_order.json"), snippets);
    EXPECT_EQ(read_file(data() / "dictionary_list_order.json"), vocabulary_order);
    // Reading took no lock file and wrote nothing else.
    EXPECT_FALSE(fs::exists(data() / "dictionary.lock"));
    EXPECT_FALSE(fs::exists(data() / "replacements.lock"));
}

namespace {

// What a file is, to tell whether it was replaced: a link's target, a large
// file's size, or the bytes.
std::string snapshot(const fs::path& path) {
    if (fs::is_symlink(fs::symlink_status(path))) return "link to " + fs::read_symlink(path).string();
    if (fs::file_size(path) > (1u << 20)) return "size " + std::to_string(fs::file_size(path));
    return read_file(path);
}

std::vector<std::string> names_of(const auto& lists) {
    std::vector<std::string> names;
    for (const auto& list : lists) names.push_back(list.name);
    return names;
}

}  // namespace

// A list whose file is there but cannot be read keeps its place in the
// saved order: start-up runs for every command, even a listing, and an order
// saved without the list would put it last when it can be read again.
TEST_F(ManagerTest, AListThatCannotBeReadKeepsItsPlaceInTheOrder) {
    const std::string alpha = "11111111-2222-4333-8444-555555555551";
    write_file(data() / "replacements" / "alpha.md", list_file(alpha, "Alpha"));
    write_file(data() / "replacements" / "beta.md", list_file("11111111-2222-4333-8444-555555555552", "Beta"));
    auto& first = start();
    for (const char* name : {"Work", "Home", "Zed"}) ASSERT_TRUE(first.create_list(name, ""));
    const auto vocabulary_names = names_of(first.lists());
    ASSERT_EQ(vocabulary_names, (std::vector<std::string>{"Default", "Work", "Home", "Zed"}));
    start();
    const auto snippet_names = names_of(manager_->snippet_lists());
    ASSERT_EQ(snippet_names.back(), "Beta");
    const fs::path vocabulary_order = data() / "dictionary_list_order.json";
    const fs::path snippet_order = data() / "replacement_list_order.json";
    const auto vocabulary_before = read_file(vocabulary_order);
    const auto snippets_before = read_file(snippet_order);

    struct Way {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Way ways[] = {
        {"too large to read",
         [](const fs::path& path) { fs::resize_file(path, markdown::kMaxStoreFileBytes + 1); }},
        {"not UTF-8", [](const fs::path& path) { write_file(path, "\xff"); }},
        {"a link whose target is away",
         [&](const fs::path& path) {
             fs::remove(path);
             fs::create_symlink(dir_.root() / "unmounted" / path.filename(), path);
         }},
    };
    const fs::path files[] = {vocabulary("home.md"), data() / "replacements" / "alpha.md"};
    std::vector<std::string> texts;
    for (const auto& file : files) texts.push_back(read_file(file));
    for (const auto& way : ways) {
        for (const auto& file : files) way.make(file);
        auto& manager = start();
        EXPECT_EQ(read_file(vocabulary_order), vocabulary_before) << way.what;
        EXPECT_EQ(read_file(snippet_order), snippets_before) << way.what;
        EXPECT_EQ(manager.lists().size(), 3u) << way.what;

        for (std::size_t i = 0; i < texts.size(); ++i) {
            fs::remove(files[i]);
            write_file(files[i], texts[i]);
        }
        auto& again = start();
        EXPECT_EQ(names_of(again.lists()), vocabulary_names) << way.what;
        EXPECT_EQ(names_of(again.snippet_lists()), snippet_names) << way.what;
    }
}

// The saved order holds the lists present: a list whose file is gone leaves
// it, a list made meanwhile goes last, and a file back later is new to it.
// While a file cannot be read, the ids without a list stay, as any of them
// may be its list's.
TEST_F(ManagerTest, TheOrderHoldsTheListsPresent) {
    auto& first = start();
    auto work = first.create_list("Work", "");
    auto home = first.create_list("Home", "");
    ASSERT_TRUE(work && home);
    const auto home_text = read_file(vocabulary("home.md"));
    fs::remove(vocabulary("home.md"));
    const fs::path order = data() / "dictionary_list_order.json";
    const std::string default_id(DEFAULT_LIST_ID);
    auto& manager = start();
    EXPECT_EQ(read_list_order(order), (std::vector<std::string>{default_id, work->id}));
    auto later = manager.create_list("Later", "");
    ASSERT_TRUE(later);
    EXPECT_EQ(read_list_order(order), (std::vector<std::string>{default_id, work->id, later->id}));
    write_file(vocabulary("home.md"), home_text);
    auto& back = start();
    EXPECT_EQ(names_of(back.lists()), (std::vector<std::string>{"Default", "Work", "Later", "Home"}));
    EXPECT_EQ(read_list_order(order), (std::vector<std::string>{default_id, work->id, later->id, home->id}));

    // Home is gone and Later cannot be read (not UTF-8): Home's id stays.
    fs::remove(vocabulary("home.md"));
    write_file(vocabulary("later.md"), "\xff");
    auto& missing = start();
    ASSERT_TRUE(missing.delete_list(work->id));
    EXPECT_EQ(read_list_order(order), (std::vector<std::string>{default_id, later->id, home->id}));
    fs::remove(vocabulary("later.md"));
    start();
    EXPECT_EQ(read_list_order(order), (std::vector<std::string>{default_id}));
}

// An order file that is there but cannot be read or parsed may hold an order
// this program cannot see (a sync tool still writing it, a drive away): no
// start-up and no change replaces it.
TEST_F(ManagerTest, AnOrderFileThatCannotBeReadOrParsedIsNeverReplaced) {
    start();
    ASSERT_TRUE(manager_->create_list("Work", ""));
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool changes;  // whether the lists may still change meanwhile
    };
    const Case cases[] = {
        {"not UTF-8", [](const fs::path& path) { write_file(path, "[\"a\xff\"]"); }, true},
        {"not a list of ids", [](const fs::path& path) { write_file(path, "[\"a\", 1]"); }, true},
        {"cut short", [](const fs::path& path) { write_file(path, "[\n  \"0000"); }, true},
        {"a link whose target is away",
         [&](const fs::path& path) { fs::create_symlink(dir_.root() / "unmounted" / path.filename(), path); }, true},
        // The vocabulary store refuses every change then, as for a list file.
        {"too large to read",
         [](const fs::path& path) {
             write_file(path, "[]");
             fs::resize_file(path, markdown::kMaxStoreFileBytes + 1);
         },
         false},
    };
    const fs::path orders[] = {data() / "dictionary_list_order.json", data() / "replacement_list_order.json"};
    for (const auto& c : cases) {
        std::vector<std::string> before;
        for (const auto& order : orders) {
            fs::remove(order);
            c.make(order);
            before.push_back(snapshot(order));
        }
        auto& manager = start();
        EXPECT_EQ(manager.lists().size(), 2u) << c.what;
        auto later = manager.create_list("Later", "");
        EXPECT_EQ(later.has_value(), c.changes) << c.what;
        if (later) {
            EXPECT_TRUE(manager.delete_list(later->id)) << c.what;
        }
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(snapshot(orders[i]), before[i]) << c.what << ", " << orders[i];
        EXPECT_FALSE(fs::exists(dir_.root() / "unmounted")) << c.what;
    }
}

TEST(ListOrder, AMergeKeepsTheSavedIdsThatHaveNoList) {
    struct Case {
        const char* what;
        std::vector<std::string> saved, ids, merged;
    };
    const Case cases[] = {
        {"every list read", {"D", "a", "b"}, {"D", "a", "b"}, {"D", "a", "b"}},
        {"none saved", {}, {"D", "a"}, {"D", "a"}},
        {"no list read", {"D", "a"}, {}, {"D", "a"}},
        {"one away in the middle", {"D", "a", "m", "b"}, {"D", "a", "b"}, {"D", "a", "m", "b"}},
        {"one away at the start", {"m", "D", "a"}, {"D", "a"}, {"m", "D", "a"}},
        {"two away together", {"D", "m", "n", "a"}, {"D", "a"}, {"D", "m", "n", "a"}},
        {"a new list goes after one away at the end", {"D", "a", "m"}, {"D", "a", "new"}, {"D", "a", "m", "new"}},
        {"the lists' own order wins, one away follows its neighbour",
         {"a", "m", "D"},
         {"D", "a"},
         {"D", "a", "m"}},
        {"one away saved twice is kept once", {"D", "m", "a", "m"}, {"D", "a"}, {"D", "m", "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(merge_list_order(c.saved, c.ids), c.merged) << c.what;
}

TEST(ListFileName, SuffixKeepsSafeCharactersOnly) {
    struct Case {
        const char* id;
        const char* suffix;
    };
    const Case cases[] = {{"abcdef12-3456-4789-8abc-def012345678", "abcdef12"},
                          {"../../etc/passwd", "et"},
                          {"a/b", "ab"},
                          {"ééééééééé", ""},
                          {"ab\xff" "cdefgh", "abcdefg"},
                          {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(file_name_suffix(c.id), c.suffix) << c.id;

    DictionaryList list;
    list.id = "../x";
    list.name = "Work";
    std::set<std::string> taken = {"work.md", "work-x.md", "work-x-2.md"};
    EXPECT_EQ(choose_list_file_name(list, [&](const std::string& n) { return taken.contains(n); }), "work-x-3.md");
    list.id = std::string(DEFAULT_LIST_ID);
    EXPECT_EQ(choose_list_file_name(list, [](const std::string&) { return false; }), "default.md");
    // The Default list keeps the file it was read from, free name or not;
    // without one it never takes a file that is taken.
    EXPECT_EQ(choose_list_file_name(list, [](const std::string&) { return false; }, "main.md"), "main.md");
    taken = {"default.md"};
    auto is_taken = [&](const std::string& n) { return taken.contains(n); };
    EXPECT_EQ(choose_list_file_name(list, is_taken, "main.md"), "main.md");
    EXPECT_EQ(choose_list_file_name(list, is_taken), "default-00000000.md");
}

// The names the naming rule gives a list, and only those, are its own: the
// file of a list, not a copy of it.
TEST(ListFileName, TheRulesNamesAreTheListsOwn) {
    constexpr std::string_view kId = "abcdef12-3456-4789-8abc-def012345678";
    struct Case {
        std::string_view id;
        const char* file_name;
        bool own;
    };
    const Case cases[] = {
        {kId, "work.md", true},
        {kId, "work-abcdef12.md", true},
        {kId, "work-abcdef12-2.md", true},
        {kId, "work-abcdef12-17.md", true},
        {kId, "work-abcdef12-1.md", false},
        {kId, "work-abcdef12-02.md", false},
        {kId, "work-abcdef12-.md", false},
        {kId, "work-abcdef12-2a.md", false},
        {kId, "work-00000000.md", false},
        {kId, "work copy.md", false},
        {kId, "work-2.md", false},
        {kId, "Work.md", false},
        {kId, "work.MD", false},
        {kId, "work", false},
        {DEFAULT_LIST_ID, "default.md", true},
        {DEFAULT_LIST_ID, "default-00000000.md", true},
        {DEFAULT_LIST_ID, "work.md", false},
        {"", "work-2.md", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_list_file_name_of(c.id, "Work", c.file_name), c.own) << c.file_name;

    // Every name the rule chooses is the list's own.
    for (const char* id : {"../x", "abcdef12-3456-4789-8abc-def012345678", ""}) {
        DictionaryList list;
        list.id = id;
        list.name = "Work & Play";
        std::set<std::string> taken;
        for (int n = 0; n < 5; ++n) {
            const auto name = choose_list_file_name(list, [&](const std::string& c) { return taken.contains(c); });
            EXPECT_TRUE(is_list_file_name_of(list.id, list.name, name)) << name;
            taken.insert(name);
        }
    }
}

TEST(ListOrder, ReadsOnlyAnArrayOfStrings) {
    test::ScopedDataDir dir;
    const auto path = dir.root() / "order.json";
    struct Case {
        const char* text;
        std::vector<std::string> ids;
    };
    const Case cases[] = {{"[\"a\", \"b\"]", {"a", "b"}}, {" \n[\"a\"]\n ", {"a"}}, {"not json", {}},
                          {"[\"a\"] x", {}},              {"[\"a\", 1]", {}},       {"{\"a\": 1}", {}},
                          {"[\"a\xff\"]", {}},            {"[]", {}}};
    for (const auto& c : cases) {
        write_file(path, c.text);
        EXPECT_EQ(read_list_order(path), c.ids) << c.text;
    }
    EXPECT_TRUE(read_list_order(dir.root() / "missing.json").empty());

    ASSERT_TRUE(save_list_order(dir.root() / "sub" / "order.json", std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read_file(dir.root() / "sub" / "order.json"), "[\n  \"a\",\n  \"b\"\n]");
    EXPECT_EQ((fs::status(dir.root() / "sub").permissions() & fs::perms::all), fs::perms::owner_all);
    ASSERT_TRUE(save_list_order(path, std::vector<std::string>{}));
    EXPECT_EQ(read_file(path), "[]");
    fs::remove(path);
    fs::create_directories(path);
    auto failed = save_list_order(path, std::vector<std::string>{"a"});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to write list order: ")) << failed.error();
}

TEST(ListOrder, DisplayRules) {
    auto make = [](std::string id, std::string name, std::string created = "") {
        DictionaryList list;
        list.id = std::move(id);
        list.name = std::move(name);
        list.created_at = std::move(created);
        return list;
    };
    const std::string builtin = "00000000-0000-0000-0000-000000000004";
    std::vector<DictionaryList> lists = {make("b-id", "b"), make("a-id", "a"), make(std::string(DEFAULT_LIST_ID), "z"),
                                         make(builtin, "y")};
    const std::vector<std::string> saved = {"b-id", "x", std::string(DEFAULT_LIST_ID), "b-id"};
    auto positions = list_positions(saved);
    EXPECT_EQ(positions["b-id"], 3u);
    std::stable_sort(lists.begin(), lists.end(),
                     [&](const auto& a, const auto& b) { return compare_lists_for_display(positions, a, b); });
    EXPECT_EQ(lists[0].name, "z");
    EXPECT_EQ(lists[1].name, "y");
    EXPECT_EQ(lists[2].name, "b");
    EXPECT_EQ(lists[3].name, "a");
    // Without the built-in rule the saved position decides.
    std::stable_sort(lists.begin(), lists.end(),
                     [&](const auto& a, const auto& b) { return compare_lists_for_display(positions, a, b, false); });
    EXPECT_EQ(lists[1].name, "b");
    // No saved order: name, then creation time, then id, bytes compared.
    std::vector<DictionaryList> plain = {make("2", "b"), make("3", "a", "2"), make("1", "a", "2"), make("4", "a", "1"),
                                         make("5", "\xc3\xa4")};
    std::stable_sort(plain.begin(), plain.end(),
                     [&](const auto& a, const auto& b) { return compare_lists_for_display({}, a, b); });
    std::vector<std::string> ids;
    for (const auto& l : plain) ids.push_back(l.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "1", "3", "2", "5"}));
}

TEST_F(ManagerTest, LegacyStoresAreMigratedOnce) {
    write_file(data() / "dictionary.md", "---\ntitle: Dictionary\n---\n- [x] Foo\n- [ ] Bar\n");
    write_file(data() / "replacements.md",
          "| Enabled | Trigger | Replacement |\n|---|---|---|\n| yes | brb | be right back |\n| no |  | empty |\n");
    auto& manager = start();
    EXPECT_EQ(manager.get_list(DEFAULT_LIST_ID)->entries,
              (std::vector<DictionaryEntry>{{"Foo", true}, {"Bar", false}}));
    EXPECT_FALSE(fs::exists(data() / "dictionary.md"));
    EXPECT_EQ(read_file(data() / "dictionary.md.bak"), "---\ntitle: Dictionary\n---\n- [x] Foo\n- [ ] Bar\n");
    const auto snippets = parse_replacement_list_file(read_file(data() / "replacements" / "default.md"));
    EXPECT_EQ(snippets.entries, (std::vector<ReplacementEntry>{{"brb", "be right back", {}, true}}));
    // A later legacy file is ignored while the folder exists.
    write_file(data() / "dictionary.md", "- [x] Later\n");
    start();
    EXPECT_EQ(read_file(data() / "dictionary.md"), "- [x] Later\n");
    EXPECT_EQ(manager_->get_list(DEFAULT_LIST_ID)->entries.size(), 2u);
}

TEST_F(ManagerTest, AFailedMigrationLeavesNoFolderAndIsRetried) {
    write_file(data() / "dictionary.md", "x\xff");
    DictionaryManager manager(data());
    auto started = manager.initialize();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Failed to read old dictionary.md: ")) << started.error();
    EXPECT_FALSE(fs::exists(data() / "dictionary"));
    for (const auto& entry : fs::directory_iterator(data()))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    write_file(data() / "dictionary.md", "- [x] Foo\n");
    auto& again = start();
    EXPECT_EQ(again.get_list(DEFAULT_LIST_ID)->entries, (std::vector<DictionaryEntry>{{"Foo", true}}));
}

TEST_F(ManagerTest, AFailedBackupKeepsTheMigratedFolder) {
    write_file(data() / "dictionary.md", "- [x] Foo\n");
    test::fail_renames(1, "dictionary.md.bak", EIO);
    DictionaryManager manager(data());
    auto started = manager.initialize();
    EXPECT_EQ(test::failed_renames(), 1);
    test::stop_failing_renames();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Failed to backup dictionary.md: ")) << started.error();
    EXPECT_TRUE(fs::exists(data() / "dictionary" / "default.md"));
    EXPECT_EQ(read_file(data() / "dictionary.md"), "- [x] Foo\n");
}

// Where renames take no flags and hard links are refused too, the backup
// is made all the same.
TEST_F(ManagerTest, ABackupNeedsNoHardLinks) {
    write_file(data() / "dictionary.md", "- [x] Foo\n");
    const test::NoRenameFlags flags(EINVAL, EPERM);
    start();
    EXPECT_FALSE(fs::exists(data() / "dictionary.md"));
    EXPECT_EQ(read_file(data() / "dictionary.md.bak"), "- [x] Foo\n");
}

// A backup of the legacy file by an earlier version (a link, then an
// unlink) stopped halfway left the legacy file under both names: the next
// start removes the legacy name, the backup keeps the file.
TEST_F(ManagerTest, ALegacyFileUnderItsBackupsNameLosesItsLegacyName) {
    const std::string legacy_text = "- [x] Foo\n";
    write_file(data() / "dictionary.md", legacy_text);
    start();
    fs::create_hard_link(data() / "dictionary.md.bak", data() / "dictionary.md");
    auto& manager = start();
    EXPECT_FALSE(fs::exists(data() / "dictionary.md"));
    EXPECT_EQ(read_file(data() / "dictionary.md.bak"), legacy_text);
    EXPECT_EQ(fs::hard_link_count(data() / "dictionary.md.bak"), 1u);
    EXPECT_FALSE(fs::exists(data() / "dictionary.md.bak.2"));
    EXPECT_EQ(manager.get_list(DEFAULT_LIST_ID)->entries, (std::vector<DictionaryEntry>{{"Foo", true}}));

    // A legacy file with a name of its own beside the folder is the user's:
    // it stays.
    write_file(data() / "dictionary.md", legacy_text);
    start();
    EXPECT_EQ(read_file(data() / "dictionary.md"), legacy_text);
}

// Two first starts over the legacy files at once, where renames take no
// flags: the second starts before each file step of the first in turn, on a
// thread of its own (it may wait for a store's lock the first holds). Both
// succeed, and each legacy file is in its backup, once.
TEST_F(ManagerTest, TwoFirstStartsOverTheLegacyFilesBothSucceed) {
    const std::string vocabulary_text = "- [x] Foo\n";
    const std::string snippets_text = "## brb\n\n```text\nbe right back\n```\n";
    const test::NoRenameFlags flags(EINVAL);
    // The first start's steps: fewer where the second did its work first.
    for (int step = 1, most = 1; step <= most; ++step) {
        SCOPED_TRACE("the second start begins before step " + std::to_string(step));
        fs::remove_all(data());
        write_file(data() / "dictionary.md", vocabulary_text);
        write_file(data() / "replacements.md", snippets_text);
        const auto first_thread = std::this_thread::get_id();
        int steps = 0;
        std::thread second_thread;
        Outcome second;
        Outcome first;
        {
            const test::FileStepHook hook([&](std::string_view, const char*) {
                if (std::this_thread::get_id() != first_thread || ++steps != step) return;
                second_thread = std::thread([&] { second = DictionaryManager(data()).initialize(); });
            });
            first = DictionaryManager(data()).initialize();
            if (second_thread.joinable()) second_thread.join();
        }
        most = std::max(most, steps);
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(second) << second.error();
        for (const auto& [legacy, text] : {std::pair{"dictionary.md", vocabulary_text},
                                           std::pair{"replacements.md", snippets_text}}) {
            EXPECT_FALSE(fs::exists(data() / legacy)) << legacy;
            EXPECT_EQ(read_file(data() / (std::string(legacy) + ".bak")), text) << legacy;
            EXPECT_FALSE(fs::exists(data() / (std::string(legacy) + ".bak.2"))) << legacy;
        }
        auto& manager = start();
        EXPECT_EQ(manager.get_list(DEFAULT_LIST_ID)->entries, (std::vector<DictionaryEntry>{{"Foo", true}}));
        EXPECT_EQ(manager.snippet_lists()[0].entries, (std::vector<ReplacementEntry>{{"brb", "be right back", {}, true}}));
    }
}

// A legacy file that comes back (a sync tool or a backup restoring it) while
// its list folder is gone is migrated again: the backup of the first
// migration stays, whatever is at its name, also where renames take no flags
// (NFS, some FUSE mounts).
TEST_F(ManagerTest, AMigrationNeverReplacesAnEarlierBackup) {
    struct Case {
        const char* what;
        std::vector<std::string> taken;  // "/": a folder, "@": a link whose target is away
        std::string backup;
    };
    const Case cases[] = {
        {"nothing there", {}, ".bak"},
        {"the backup of an earlier migration", {".bak"}, ".bak.2"},
        {"two of them, one a folder", {".bak", ".bak.2/"}, ".bak.3"},
        {"a link whose target is away", {".bak@"}, ".bak.2"},
    };
    const std::string vocabulary_text = "- [x] Foo\n";
    const std::string snippets_text = "| Enabled | Trigger | Replacement |\n|---|---|---|\n| yes | brb | be right back |\n";
    for (const int refused : {0, EINVAL}) {
        const test::NoRenameFlags flags(refused);
        SCOPED_TRACE(refused == 0 ? "renames take flags" : "renames take no flags");
        for (const auto& c : cases) {
            fs::remove_all(data());
            write_file(data() / "dictionary.md", vocabulary_text);
            write_file(data() / "replacements.md", snippets_text);
            for (const char* legacy : {"dictionary.md", "replacements.md"}) {
                for (std::string name : c.taken) {
                    const char kind = name.back();
                    if (kind == '/' || kind == '@') name.pop_back();
                    const fs::path path = data() / (legacy + name);
                    if (kind == '/') write_file(path / "keep", "earlier");
                    else if (kind == '@') fs::create_symlink(dir_.root() / "unmounted" / "x", path);
                    else write_file(path, "earlier");
                }
            }
            start();
            const std::pair<const char*, std::string> stores[] = {{"dictionary.md", vocabulary_text},
                                                                  {"replacements.md", snippets_text}};
            for (const auto& [legacy, text] : stores) {
                const std::string shown = std::string(c.what) + ", " + legacy;
                EXPECT_FALSE(fs::exists(data() / legacy)) << shown;
                EXPECT_EQ(read_file(data() / (legacy + c.backup)), text) << shown;
                for (std::string name : c.taken) {
                    const char kind = name.back();
                    if (kind == '/' || kind == '@') name.pop_back();
                    const fs::path path = data() / (legacy + name);
                    if (kind == '/') EXPECT_EQ(read_file(path / "keep"), "earlier") << shown;
                    else if (kind == '@') EXPECT_TRUE(fs::is_symlink(path) && !fs::exists(path)) << shown;
                    else EXPECT_EQ(read_file(path), "earlier") << shown;
                }
            }
            EXPECT_EQ(manager_->get_list(DEFAULT_LIST_ID)->entries, (std::vector<DictionaryEntry>{{"Foo", true}})) << c.what;
        }
    }
}

// A termination signal while a list folder is first built: the command
// dies of it, and the folder it was building goes with it.
TEST(ListFolderSetUp, ASignalLeavesNoFolderBeingBuilt) {
    test::ScopedDataDir env;
    auto died = test::run_child_mode("signal_during_set_up");
    EXPECT_EQ(died.signal, SIGTERM) << died;
    for (const auto& entry : fs::directory_iterator(env.data_dir()))
        EXPECT_FALSE(is_list_folder_build_name(entry.path().filename().string())) << entry.path();
    EXPECT_FALSE(fs::exists(env.data_dir() / "dictionary"));
}

TEST_F(ManagerTest, AnEmptyFolderHasNoLists) {
    fs::create_directories(data() / "dictionary");
    write_file(data() / "dictionary.md", "- [x] Ignored\n");
    auto& manager = start();
    EXPECT_TRUE(manager.lists().empty());
    EXPECT_FALSE(manager.get_list(DEFAULT_LIST_ID));
    EXPECT_TRUE(fs::exists(data() / "dictionary.md"));
    EXPECT_EQ(read_file(data() / "dictionary_list_order.json"), "[]");
}

TEST_F(ManagerTest, OnlyMarkdownFilesAreLists) {
    for (const char* name : {"upper.MD", "notes.txt", "old.md.bak", ".md", ".hidden.md.1234.tmp"})
        write_file(vocabulary(name), list_file("11111111-2222-4333-8444-55555555555" + std::string(1, name[1]), name));
    fs::create_directories(vocabulary("folder.md"));
    write_file(vocabulary("default.md"), list_file(std::string(DEFAULT_LIST_ID), "Default"));
    write_file(vocabulary("z.md"), list_file("11111111-2222-4333-8444-555555555555", "Z"));
    test::LogCapture logs(log::Level::warn);
    auto& manager = start();
    ASSERT_EQ(manager.lists().size(), 2u);
    EXPECT_EQ(manager.lists()[1].name, "Z");
    EXPECT_EQ(logs.take().size(), 1u);  // the folder named "folder.md"
}

TEST_F(ManagerTest, ReservedSnippetIdsGiveWayToTheBuiltInLists) {
    write_file(data() / "replacements" / "mine.md", list_file("00000000-0000-0000-0000-000000000003", "Mine"));
    write_file(data() / "replacements" / "two.md", list_file("00000000-0000-0000-0000-000000000002", "Two"));
    const auto mine = read_file(data() / "replacements" / "mine.md");
    auto& manager = start();
    const auto lists = manager.snippet_lists();
    EXPECT_EQ(lists.size(), 8u);  // no Default: the folder existed
    for (const auto& list : lists) {
        EXPECT_NE(list.name, "Mine");
        EXPECT_NE(list.name, "Two");
    }
    EXPECT_EQ(read_file(data() / "replacements" / "mine.md"), mine);
}

TEST_F(ManagerTest, StoredStatesDisableBuiltInLists) {
    write_file(data() / "bundled_list_states.json",
          R"({"00000000-0000-0000-0000-000000000001": false, "00000000-0000-0000-0000-000000000009": true})");
    auto& manager = start();
    for (const auto& list : manager.snippet_lists()) EXPECT_EQ(list.enabled, list.name != "Emoji") << list.name;
    const auto context = manager.snippet_context();
    for (const auto& snippet : context.index->snippets) EXPECT_FALSE(snippet.trigger.ends_with(" emoji")) << snippet.trigger;
    EXPECT_EQ(context.index->snippets.size(), 87u);
}

TEST_F(ManagerTest, TheIndexIsSharedUntilTheSnippetListsChange) {
    auto& manager = start();
    const auto first = manager.snippet_context();
    const auto second = manager.snippet_context();
    EXPECT_EQ(first.index.get(), second.index.get());
    EXPECT_EQ(first.index->snippets.size(), 2001u);
    const auto generation = manager.snippet_generation();
    ASSERT_TRUE(manager.ensure_built_in_lists());
    EXPECT_EQ(manager.snippet_generation(), generation + 1);
    const auto third = manager.snippet_context();
    EXPECT_NE(third.index.get(), first.index.get());
    EXPECT_EQ(third.index->snippets.size(), 2001u);
}

// The snippet order is saved once, after the merge: a file that cannot be
// written stops start-up, as the save before the merge would, never only a
// warning with the command going on as if it had been saved.
TEST_F(ManagerTest, AnOrderFileThatCannotBeWrittenStopsTheStart) {
    start();
    fs::remove(data() / "replacement_list_order.json");
    fs::create_directories(data() / "replacement_list_order.json");
    auto merged = manager_->ensure_built_in_lists();
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().starts_with("Failed to write list order: ")) << merged.error();
    EXPECT_EQ(manager_->snippet_lists().size(), 9u);

    DictionaryManager again(data());
    auto started = again.initialize();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Failed to write list order: ")) << started.error();
}

TEST_F(ManagerTest, WritesAreAtomicAndKeepTheFileMode) {
    auto& manager = start();
    fs::permissions(vocabulary("default.md"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(manager.add_entry(DEFAULT_LIST_ID, "extra", true));
    EXPECT_EQ(fs::status(vocabulary("default.md")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(data() / "dictionary").permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& entry : fs::recursive_directory_iterator(data()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
}  // namespace sorvanta::dictionary
