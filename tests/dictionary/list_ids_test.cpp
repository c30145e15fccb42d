/*
 * Tests list_id_for_file, which derives a UUID from a folder path, a file name and a round number.
 * It also tests unique_list_ids, which gives every list file of a folder an id that no other file
 * there holds. For that it weighs the id each file stores, whether the file's name is one the
 * naming rule gives its list, and the saved list order. resolve turns the "@name:round" notation
 * of the case tables into derived ids, so expected ids need not be spelled out as UUIDs. Every
 * unique_list_ids case runs with the files listed in both orders, so the result may not depend on
 * listing order.
 */
#include "features/dictionary/list_ids.h"

#include "platform/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace sorvanta::dictionary {
namespace {

// Passed as a plain string; these tests create no such folder.
constexpr std::string_view kFolder = "/home/a/.local/share/sorvanta/dictionary";

// A list file that names no id gets one from the folder's real path and the
// file's name: the same at every read, another for another folder, file or
// round.
TEST(ListIdForFile, StableUuidPerFolderFileAndRound) {
    // The round defaults to 0, so the two-argument call must equal the explicit round 0.
    const std::string id = list_id_for_file(kFolder, "notes.md");
    EXPECT_EQ(list_id_for_file(kFolder, "notes.md", 0), id);
    // The 36 characters are the 8-4-4-4-12 text form. The checks below require lower-case hex, '8'
    // at index 14 (the version digit), and one of 8, 9, a, b at index 19 (the variant digit).
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(platform::is_uuid(id)) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_EQ(id[14], '8') << id;
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    // Each input differs from kFolder, "notes.md", round 0 in exactly one part. The "dictionar" +
    // "ynotes.md" pair joins to the same characters as the base folder and name, so deriving from
    // a plain concatenation of folder and name would fail here.
    const std::string others[] = {list_id_for_file("/home/b/.local/share/sorvanta/dictionary", "notes.md"),
                                  list_id_for_file("/home/a/.local/share/sorvanta/replacements", "notes.md"),
                                  list_id_for_file(kFolder, "Notes.md"),
                                  list_id_for_file(kFolder, "notes.md.md"),
                                  list_id_for_file("/home/a/.local/share/sorvanta/dictionar", "ynotes.md"),
                                  list_id_for_file(kFolder, ""),
                                  list_id_for_file(kFolder, "notes.md", 1),
                                  list_id_for_file(kFolder, "notes.md", 2)};
    // Seeding the set with the base id and inserting each other id checks that all nine are
    // pairwise distinct, not just distinct from the base.
    std::set<std::string> seen = {id};
    for (const auto& other : others) {
        EXPECT_TRUE(seen.insert(other).second) << other;
        EXPECT_TRUE(platform::is_uuid(other)) << other;
        EXPECT_EQ(other[14], '8') << other;
    }
}

// "@name:round" is the id derived for that file of kFolder in that round;
// anything else is the id itself.
std::string resolve(std::string_view ref) {
    // Anything not starting with '@' is a literal id, including the empty string the tables use
    // for a file that names no id.
    if (!ref.starts_with('@')) return std::string(ref);
    // rfind takes the last colon, so a name containing ':' still parses; the name is everything
    // between the '@' and that colon.
    const auto colon = ref.rfind(':');
    // The round is the decimal text after the colon; for example, "@groceries.md:1" becomes
    // list_id_for_file(kFolder, "groceries.md", 1).
    return list_id_for_file(kFolder, ref.substr(1, colon - 1), std::stoul(std::string(ref.substr(colon + 1))));
}

// One folder as the commands read it over time: lists written from files of
// one name, copies, files without ids and the saved order of the lists
// present, in both listing orders.
TEST(UniqueListIds, EveryListOfAFolderGoesByAnIdOfItsOwn) {
    // A fixed id stored by the copy cases; in the order case it is an id in the saved order that
    // no file of the case holds.
    constexpr const char* kWork = "11111111-2222-4333-8444-555555555555";
    constexpr const char* kDefault = "00000000-0000-0000-0000-000000000000";
    struct File {
        const char* name;
        const char* stored;  // "": its text names no id
        // Whether the file's name is one the naming rule gives its list. Among files storing one
        // id, such a file keeps that id, ahead of any shorter name.
        bool by_rule;
        // The id unique_list_ids must return for this file, in resolve's notation.
        const char* goes_by;
    };
    // Together the cases show the rules. A file without an id moves to a later round of its name's
    // id while another file stores the current round's id, and keeps a round whose id is still in
    // the saved order after the list holding it is gone. Among files storing one id, the
    // rule-named file keeps it, otherwise the shorter name, then the lower byte order; every other
    // file gets round 0 of its own name.
    struct Case {
        const char* what;
        std::vector<File> files;
        // The saved list order, resolved in the same way before the call.
        std::vector<const char*> saved;
    };
    const Case cases[] = {
        {"a file without an id: its first id", {{"groceries.md", "", false, "@groceries.md:0"}}, {}},
        {"the list written from it holds that id: the next",
         {{"untitled.md", "@groceries.md:0", true, "@groceries.md:0"},
          {"groceries.md", "", false, "@groceries.md:1"}},
         {kDefault, "@groceries.md:0"}},
        {"and again",
         {{"untitled.md", "@groceries.md:0", true, "@groceries.md:0"},
          {"untitled-0a1b2c3d.md", "@groceries.md:1", true, "@groceries.md:1"},
          {"groceries.md", "", false, "@groceries.md:2"}},
         {kDefault, "@groceries.md:0", "@groceries.md:1"}},
        {"a list that held an earlier id went: the id stays",
         {{"untitled-0a1b2c3d.md", "@groceries.md:1", true, "@groceries.md:1"},
          {"groceries.md", "", false, "@groceries.md:2"}},
         {kDefault, "@groceries.md:1", "@groceries.md:2"}},
        {"all of them went: the id stays",
         {{"groceries.md", "", false, "@groceries.md:2"}},
         {kDefault, "@groceries.md:2"}},
        {"removed by hand, still in the order: the later id stays",
         {{"groceries.md", "", false, "@groceries.md:1"}},
         {kDefault, "@groceries.md:0", "@groceries.md:1"}},
        {"a file that came in holds the id it went by: the next",
         {{"groceries.md", "", false, "@groceries.md:1"}, {"synced.md", "@groceries.md:0", false, "@groceries.md:0"}},
         {kDefault, "@groceries.md:0"}},
        {"an order of other ids: its first id",
         {{"groceries.md", "", false, "@groceries.md:0"}},
         {kDefault, kWork, "@plans.md:0", "@groceries.md:70"}},
        {"two files without ids", {{"b.md", "", false, "@b.md:0"}, {"a.md", "", false, "@a.md:0"}}, {}},
        {"a copy: the file named by the rule keeps the id",
         {{"work.md", kWork, true, kWork}, {"work copy.md", kWork, false, "@work copy.md:0"}},
         {kDefault, kWork}},
        {"a copy with a shorter name", {{"w.md", kWork, false, "@w.md:0"}, {"work.md", kWork, true, kWork}}, {}},
        {"neither named by the rule: the shorter name",
         {{"mine (2).md", kWork, false, "@mine (2).md:0"}, {"mine.md", kWork, false, kWork}},
         {}},
        {"names of one length: byte order", {{"a2.md", kWork, false, "@a2.md:0"}, {"a1.md", kWork, false, kWork}}, {}},
        {"three files of one id",
         {{"work copy 2.md", kWork, false, "@work copy 2.md:0"},
          {"work-11111111.md", kWork, true, kWork},
          {"work copy.md", kWork, false, "@work copy.md:0"}},
         {}},
        {"a copy of the list written from a file without an id, beside a new such file",
         {{"untitled copy.md", "@groceries.md:0", false, "@untitled copy.md:0"},
          {"untitled.md", "@groceries.md:0", true, "@groceries.md:0"},
          {"groceries.md", "", false, "@groceries.md:1"}},
         {kDefault, "@groceries.md:0"}},
        {"a copy of the Default list",
         {{"default copy.md", kDefault, false, "@default copy.md:0"}, {"default.md", kDefault, true, kDefault}},
         {kDefault}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> stored, saved;
        for (const auto& file : c.files) stored.push_back(resolve(file.stored));
        for (const auto* id : c.saved) saved.push_back(resolve(id));
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(reversed ? "listed backwards" : "listed forwards");
            std::vector<std::size_t> at(c.files.size());
            // The map from position in `files` to case row: forwards at[i] is i, and backwards
            // with three files at is {2, 1, 0}. Results are compared through it, so both orders
            // must give each file the same id.
            for (std::size_t i = 0; i < at.size(); ++i) at[i] = reversed ? at.size() - 1 - i : i;
            std::vector<ListFileId> files;
            for (const auto i : at) files.push_back({c.files[i].name, stored[i], c.files[i].by_rule});
            // Ids come back parallel to `files`, one per file, in the order passed.
            const auto ids = unique_list_ids(kFolder, files, saved);
            ASSERT_EQ(ids.size(), files.size());
            for (std::size_t k = 0; k < at.size(); ++k)
                EXPECT_EQ(ids[k], resolve(c.files[at[k]].goes_by)) << c.files[at[k]].name;
            // Besides matching the table, no two files may share an id in either listing order.
            EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
        }
    }
}

// A name written by hand and changed by the program more times than the
// ids looked at for the one it went by: the next free id all the same.
TEST(UniqueListIds, PastTheRememberedRoundsTheNextFreeId) {
    std::vector<std::string> names, stored;
    // kRememberedRounds + 1 files, one more than the rounds remembered. Each is rule-named and
    // stores its round's id of "groceries.md", so every round that is looked at is taken.
    for (std::size_t round = 0; round <= kRememberedRounds; ++round) {
        names.push_back("untitled-" + std::to_string(round) + ".md");
        stored.push_back(list_id_for_file(kFolder, "groceries.md", round));
    }
    std::vector<ListFileId> files;
    for (std::size_t i = 0; i < names.size(); ++i) files.push_back({names[i], stored[i], true});
    files.push_back({"groceries.md", "", false});
    // The stored ids double as the saved order, so every such id is both stored and saved.
    const auto ids = unique_list_ids(kFolder, files, stored);
    // The file without an id still gets a free id: the round after the last stored one.
    EXPECT_EQ(ids.back(), list_id_for_file(kFolder, "groceries.md", kRememberedRounds + 1));
    // The rule-named files keep the ids they store, unchanged and in order.
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end() - 1), stored);
}

}  // namespace
}  // namespace sorvanta::dictionary
