// Meeting folders and notes files: names, the notes format and its reader,
// creation of a new meeting's files, and paths kept inside the storage folder.
#include "features/meetings/file_manager.h"
#include "features/meetings/records.h"
#include "meeting_test_util.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

TEST(MeetingFileNames, SanitizeTable) {
    struct Case {
        std::string in;
        const char* out;
    };
    for (const Case& c : {Case{"  A/B: C?  ", "A-B. C_"}, Case{"   ", "Meeting"}, Case{"", "Meeting"},
                          Case{"a\\b|c", "a-b_c"}, Case{"..", "Meeting"}, Case{".", "Meeting"}, Case{"...", "Meeting"},
                          Case{std::string("x\0y", 3), "x_y"}, Case{"<\"*>", "____"}, Case{"\xc2\xa0" "Caf\xc3\xa9\xe3\x80\x80", "Caf\xc3\xa9"},
                          Case{".hidden", ".hidden"}})
        EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(MeetingFileNames, SuffixesAndRelativePaths) {
    EXPECT_EQ(strip_notes_suffix("Plan.notes.md"), "Plan");
    EXPECT_EQ(strip_notes_suffix("Plan.memo.md"), "Plan");
    EXPECT_EQ(strip_notes_suffix("Plan.NOTES.md"), std::nullopt);
    EXPECT_EQ(strip_notes_suffix("Plan.md"), std::nullopt);
    EXPECT_TRUE(is_notes_file_name("x.notes.md"));
    EXPECT_TRUE(is_notes_file_name(".notes.md"));
    EXPECT_TRUE(is_notes_file_name(".memo.md"));
    EXPECT_FALSE(is_notes_file_name("notes.md"));
    EXPECT_EQ(relative_notes_path("/s/notes", "/s/notes/Work/Standup/Standup.notes.md"), "Work/Standup/Standup.notes.md");
    EXPECT_EQ(relative_notes_path("/s/notes", "/other/x.notes.md"), "/other/x.notes.md");
    EXPECT_EQ(meeting_dir_of("Work/Standup/Standup.notes.md"), "Work/Standup");
    EXPECT_EQ(folder_path_of("Work/Standup/Standup.notes.md"), "Work");
    EXPECT_EQ(folder_path_of("Root.notes.md"), "");
    EXPECT_EQ(meeting_dir_of("Root.notes.md"), "");
    EXPECT_EQ(folder_prefix("Work"), "Work/");
    EXPECT_EQ(folder_prefix(""), "");
}

TEST(NotesFrontMatter, ReaderRules) {
    auto fm = parse_notes_front_matter("---\n  id:   \"'abc'\"\nname: \"\"\nname: Second\ncreatedAt: \"t\"\n---\nbody");
    ASSERT_TRUE(fm.has_value());
    EXPECT_EQ(fm->id, "abc");
    EXPECT_EQ(fm->name, "Second");
    EXPECT_EQ(fm->created_at, "t");
    EXPECT_EQ(fm->updated_at, std::nullopt);
    EXPECT_EQ(parse_notes_front_matter("---\nid: \"\"\n---\n"), std::nullopt);
    EXPECT_EQ(parse_notes_front_matter("---\r\nid: a\r\n---\r\n"), std::nullopt);
    EXPECT_EQ(parse_notes_front_matter("---\nid: a\n"), std::nullopt);
    EXPECT_EQ(parse_notes_front_matter("---\nid: a\nid: b\n---x\n")->id, "a");
    EXPECT_EQ(notes_body("---\nid: a\n---\n\nText"), "\n\nText");
    EXPECT_EQ(notes_body("plain"), "plain");
    EXPECT_EQ(notes_body("---only"), "---only");
}

TEST(NotesFrontMatter, ValuesStayOnOneLine) {
    const std::string text = new_notes_text("m", "Two\nlines\r\n---", "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(text, "---\nid: \"m\"\nname: \"Two lines ---\"\ncreatedAt: \"2026-01-01T00:00:00+00:00\"\n"
                    "updatedAt: \"2026-01-01T00:00:00+00:00\"\n---\n\n");
    auto fm = parse_notes_front_matter(text);
    ASSERT_TRUE(fm.has_value());
    EXPECT_EQ(fm->name, "Two lines ---");
}

using MeetingFilesTest = test::MeetingDbTest;

TEST_F(MeetingFilesTest, CreatesUniqueFoldersAndTheNotesFile) {
    auto first = create_meeting_files("id-1", "Standup", {"Work"});
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, "Work/Standup/Standup.notes.md");
    auto second = create_meeting_files("id-2", "Standup", {"Work"});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, "Work/Standup_2/Standup_2.notes.md");
    // Any entry of the name makes it taken, a plain file and a link included.
    std::ofstream(notes_dir() / "Work" / "Standup_3") << "x";
    fs::create_symlink("/tmp", notes_dir() / "Work" / "Standup_4");
    auto fifth = create_meeting_files("id-5", "Standup", {"Work"});
    ASSERT_TRUE(fifth.has_value()) << fifth.error();
    EXPECT_EQ(*fifth, "Work/Standup_5/Standup_5.notes.md");

    auto text = platform::read_file(notes_dir() / *first);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("---\nid: \"id-1\"\nname: \"Standup\"\ncreatedAt: \""));
    EXPECT_TRUE(text->ends_with("\"\n---\n\n"));
    auto fm = read_notes_front_matter(notes_dir() / *first);
    ASSERT_TRUE(fm.has_value());
    EXPECT_EQ(fm->created_at, fm->updated_at);
    EXPECT_TRUE(fm->created_at->ends_with("+00:00"));

    auto blank = create_meeting_files("id-6", "  ", {});
    ASSERT_TRUE(blank.has_value());
    EXPECT_EQ(*blank, "Meeting/Meeting.notes.md");
    EXPECT_EQ(read_notes_front_matter(notes_dir() / *blank)->name, std::nullopt);  // "  " reads back as empty
}

TEST_F(MeetingFilesTest, FolderThatCannotBeMadeFailsAndWritesNothing) {
    write_note("Blocked", "a file where a folder should be");
    auto made = create_meeting_files("id", "X", {"Blocked"});
    ASSERT_FALSE(made.has_value());
    EXPECT_TRUE(made.error().starts_with("Failed to create directory: ")) << made.error();
    auto written = write_notes_file_atomic(notes_dir() / "Blocked" / "x.notes.md", "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().starts_with("Failed to create directory: ")) << written.error();
}

TEST_F(MeetingFilesTest, PathsFromTheDatabaseStayInside) {
    const fs::path root = notes_dir();
    fs::create_directories(root / "In");
    fs::create_directories(env_->root() / "outside");
    fs::create_symlink(env_->root() / "outside", root / "Out");
    for (const char* bad : {"", "../x", "/abs/x", "a//b", "./a", "Out/x", "Out/deeper/x"})
        EXPECT_FALSE(resolve_inside_storage(root, bad).has_value()) << bad;
    EXPECT_EQ(*resolve_inside_storage(root, "In/x"), root / "In" / "x");
    EXPECT_EQ(*resolve_inside_storage(root, "Out"), root / "Out");  // the item itself is not followed
    EXPECT_EQ(*resolve_inside_storage(root, "New/Deeper/x"), root / "New" / "Deeper" / "x");
    auto made = create_meeting_files("id", "M", {"Out"});
    EXPECT_FALSE(made.has_value());
    EXPECT_TRUE(fs::is_empty(env_->root() / "outside"));
}

}  // namespace
}  // namespace sorvanta::meetings
