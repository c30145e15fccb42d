// A meeting whose notes file is guaranteed: found, repaired or re-created.
#include "features/meetings/file_manager.h"
#include "features/meetings/materialize.h"
#include "meeting_test_util.h"
#include "platform/files.h"

#include <gtest/gtest.h>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
using MaterializeTest = test::MeetingDbTest;

TEST(ValidateNotesFolderPath, Table) {
    // An empty or blank setting means the default folder "meetings"; otherwise the path splits on
    // slashes.
    EXPECT_EQ(*validate_notes_folder_path(""), std::vector<std::string>{"meetings"});
    EXPECT_EQ(*validate_notes_folder_path("  "), std::vector<std::string>{"meetings"});
    EXPECT_EQ(*validate_notes_folder_path("a/b"), (std::vector<std::string>{"a", "b"}));
    // An absolute path, a trailing or doubled slash, a dot component, a blank component or a
    // backslash is each refused with the same message.
    for (const char* bad : {"/a", "a/", "a//b", "a/../b", "./a", "a/ /b", "a\\b"}) {
        auto result = validate_notes_folder_path(bad);
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_EQ(result.error(), "Choose a folder inside Notes.");
    }
}

TEST_F(MaterializeTest, UniqueFolderName) {
    fs::create_directories(notes_dir() / "P" / "Standup");
    std::ofstream(notes_dir() / "P" / "Standup_2") << "file";
    // Any entry, a plain file too, takes a name: with Standup a folder and Standup_2 a file, the
    // answer is Standup_3; a free name comes back unchanged.
    EXPECT_EQ(unique_folder_name(notes_dir() / "P", "Standup"), "Standup_3");
    EXPECT_EQ(unique_folder_name(notes_dir() / "P", "Other"), "Other");
}

TEST_F(MaterializeTest, ExistingNotesReturnedWithoutScan) {
    write_note("W/M/M.notes.md", notes_text("m", "M", ""));
    insert_meeting("m", "M", "W/M/M.notes.md", "W");
    // A recorded notes file that exists is returned as it stands.
    auto m = get_meeting_reconciled(db(), "m");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->notes_file, "W/M/M.notes.md");
    auto none = get_meeting_reconciled(db(), "nobody");
    ASSERT_FALSE(none.has_value());
    // An unknown id gives "Meeting not found" as its error.
    EXPECT_EQ(none.error(), "Meeting not found");
}

TEST_F(MaterializeTest, MaterializesUnderMeetingsOrRefusesABadFolder) {
    insert_meeting("m", "Plan: Q3");
    // With no notes file recorded, one is made under the default folder from the sanitized name,
    // and the meeting's folder_path becomes "meetings".
    auto m = get_meeting_reconciled(db(), "m");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->notes_file, "meetings/Plan. Q3/Plan. Q3.notes.md");
    EXPECT_EQ(m->folder_path, "meetings");
    auto front = read_notes_front_matter(notes_dir() / *m->notes_file);
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->id, "m");
    // The front matter takes its creation stamp from the row's created_at text.
    EXPECT_EQ(front->created_at, "2026-01-01 00:00:00");

    insert_meeting("bad", "Bad", std::nullopt, "a//b");
    auto bad = get_meeting_reconciled(db(), "bad");
    ASSERT_FALSE(bad.has_value());
    // A stored folder path that fails validation surfaces the validation message.
    EXPECT_EQ(bad.error(), "Choose a folder inside Notes.");
}

TEST_F(MaterializeTest, LegacyFileGainsAFrontMatter) {
    // An existing file at the root-level place for the name is adopted instead of a new one under
    // the default folder.
    write_note("Standup/Standup.notes.md", "old notes\n");
    insert_meeting("m", "Standup");
    auto m = get_meeting_reconciled(db(), "m");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->notes_file, "Standup/Standup.notes.md");
    auto text = platform::read_file(notes_dir() / "Standup/Standup.notes.md");
    EXPECT_TRUE(text->starts_with("---\nid: \"m\"\n"));
    // The front matter is prepended and the old text kept as the body after an empty line.
    EXPECT_TRUE(text->ends_with("---\n\nold notes\n"));
}

TEST_F(MaterializeTest, RecordedPathOutsideIsNotWrittenThrough) {
    fs::create_directories(env_->root() / "outside");
    // A recorded path leaving the notes folder is not used; a fresh file is made under the default
    // folder and nothing lands outside.
    insert_meeting("m", "M", "../outside/M.notes.md");
    auto m = get_meeting_reconciled(db(), "m");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->notes_file, "meetings/M/M.notes.md");
    EXPECT_TRUE(fs::is_empty(env_->root() / "outside"));
}

}  // namespace
}  // namespace sorvanta::meetings
