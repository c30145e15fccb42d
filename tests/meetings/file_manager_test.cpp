// Meeting folders and notes files: names, the notes format and its reader,
// creation of a new meeting's files, and paths kept inside the storage folder.
#include "features/meetings/file_manager.h"
#include "features/meetings/records.h"
#include "meeting_test_util.h"
#include "platform/files.h"
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

TEST(MeetingFileNames, SanitizeTable) {
    // in is a std::string rather than a pointer so that a case can carry an embedded NUL, built
    // below with an explicit length of 3 because a literal alone would stop at the NUL.
    struct Case {
        std::string in;
        const char* out;
    };
    // Surrounding spaces are trimmed, slash and backslash become hyphens, a colon becomes a
    // period, other reserved characters and NUL become underscores, and a result that is empty or
    // only dots falls back to "Meeting", while a leading dot on a real name such as ".hidden"
    // stays.
    for (const Case& c : {Case{"  A/B: C?  ", "A-B. C_"}, Case{"   ", "Meeting"}, Case{"", "Meeting"},
                          Case{"a\\b|c", "a-b_c"}, Case{"..", "Meeting"}, Case{".", "Meeting"}, Case{"...", "Meeting"},
                          Case{std::string("x\0y", 3), "x_y"}, Case{"<\"*>", "____"}, Case{"\xc2\xa0" "Caf\xc3\xa9\xe3\x80\x80", "Caf\xc3\xa9"},
                          Case{".hidden", ".hidden"}})
        EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

// The suffix match is case-sensitive and knows only ".notes.md" and ".memo.md"; an empty stem
// still counts, but "notes.md" lacks the dot before the suffix.
TEST(MeetingFileNames, SuffixesAndRelativePaths) {
    EXPECT_EQ(strip_notes_suffix("Plan.notes.md"), "Plan");
    EXPECT_EQ(strip_notes_suffix("Plan.memo.md"), "Plan");
    EXPECT_EQ(strip_notes_suffix("Plan.NOTES.md"), std::nullopt);
    EXPECT_EQ(strip_notes_suffix("Plan.md"), std::nullopt);
    EXPECT_TRUE(is_notes_file_name("x.notes.md"));
    EXPECT_TRUE(is_notes_file_name(".notes.md"));
    EXPECT_TRUE(is_notes_file_name(".memo.md"));
    EXPECT_FALSE(is_notes_file_name("notes.md"));
    // A path outside the root comes back unchanged rather than as a failure.
    EXPECT_EQ(relative_notes_path("/s/notes", "/s/notes/Work/Standup/Standup.notes.md"), "Work/Standup/Standup.notes.md");
    EXPECT_EQ(relative_notes_path("/s/notes", "/other/x.notes.md"), "/other/x.notes.md");
    EXPECT_EQ(meeting_dir_of("Work/Standup/Standup.notes.md"), "Work/Standup");
    // The folder path is one level above the meeting directory, and both are empty for a notes
    // file at the root.
    EXPECT_EQ(folder_path_of("Work/Standup/Standup.notes.md"), "Work");
    EXPECT_EQ(folder_path_of("Root.notes.md"), "");
    EXPECT_EQ(meeting_dir_of("Root.notes.md"), "");
    // The slash is appended only to a non-empty folder.
    EXPECT_EQ(folder_prefix("Work"), "Work/");
    EXPECT_EQ(folder_prefix(""), "");
}

TEST(NotesFrontMatter, ReaderRules) {
    // The leading spaces before id are accepted, both a double and an inner single layer of quotes
    // are stripped, and the empty first name is skipped so that "Second" is taken.
    auto fm = parse_notes_front_matter("---\n  id:   \"'abc'\"\nname: \"\"\nname: Second\ncreatedAt: \"t\"\n---\nbody");
    ASSERT_TRUE(fm.has_value());
    EXPECT_EQ(fm->id, "abc");
    EXPECT_EQ(fm->name, "Second");
    EXPECT_EQ(fm->created_at, "t");
    EXPECT_EQ(fm->updated_at, std::nullopt);
    // A front matter whose id is empty is rejected as a whole.
    EXPECT_EQ(parse_notes_front_matter("---\nid: \"\"\n---\n"), std::nullopt);
    // CRLF line endings are not accepted as the block's delimiters.
    EXPECT_EQ(parse_notes_front_matter("---\r\nid: a\r\n---\r\n"), std::nullopt);
    // Without a closing line there is no front matter.
    EXPECT_EQ(parse_notes_front_matter("---\nid: a\n"), std::nullopt);
    // Of duplicate keys the first one wins, and a line that merely begins with "---" closes the
    // block.
    EXPECT_EQ(parse_notes_front_matter("---\nid: a\nid: b\n---x\n")->id, "a");
    // The body starts right after the closing "---", so the newline ending that line is kept: here
    // "\n\nText".
    EXPECT_EQ(notes_body("---\nid: a\n---\n\nText"), "\n\nText");
    // Text without a complete front matter is returned whole.
    EXPECT_EQ(notes_body("plain"), "plain");
    EXPECT_EQ(notes_body("---only"), "---only");
}

TEST(NotesFrontMatter, ValuesStayOnOneLine) {
    // Line breaks in the name, "\r\n" included, each become one space, giving "Two lines ---", so
    // no value can end the block early; both stamps get the given time.
    const std::string text = new_notes_text("m", "Two\nlines\r\n---", "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(text, "---\nid: \"m\"\nname: \"Two lines ---\"\ncreatedAt: \"2026-01-01T00:00:00+00:00\"\n"
                    "updatedAt: \"2026-01-01T00:00:00+00:00\"\n---\n\n");
    auto fm = parse_notes_front_matter(text);
    ASSERT_TRUE(fm.has_value());
    EXPECT_EQ(fm->name, "Two lines ---");
}

using MeetingFilesTest = test::MeetingDbTest;

// Folder and notes file share one stem; a second meeting of the same name gets "_2" on both.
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
    // With _3 and _4 taken the search keeps counting up to _5.
    auto fifth = create_meeting_files("id-5", "Standup", {"Work"});
    ASSERT_TRUE(fifth.has_value()) << fifth.error();
    EXPECT_EQ(*fifth, "Work/Standup_5/Standup_5.notes.md");

    auto text = platform::read_file(notes_dir() / *first);
    ASSERT_TRUE(text.has_value());
    // The new file holds only the front matter, with equal creation and update stamps written with
    // a UTC offset, and an empty line after the block.
    EXPECT_TRUE(text->starts_with("---\nid: \"id-1\"\nname: \"Standup\"\ncreatedAt: \""));
    EXPECT_TRUE(text->ends_with("\"\n---\n\n"));
    auto fm = read_notes_front_matter(notes_dir() / *first);
    ASSERT_TRUE(fm.has_value());
    EXPECT_EQ(fm->created_at, fm->updated_at);
    EXPECT_TRUE(fm->created_at->ends_with("+00:00"));

    // A blank name sanitizes to "Meeting" and, with no folders, lands at the root.
    auto blank = create_meeting_files("id-6", "  ", {});
    ASSERT_TRUE(blank.has_value());
    EXPECT_EQ(*blank, "Meeting/Meeting.notes.md");
    EXPECT_EQ(read_notes_front_matter(notes_dir() / *blank)->name, std::nullopt);  // "  " reads back as empty
}

TEST_F(MeetingFilesTest, FolderThatCannotBeMadeFailsAndWritesNothing) {
    // A plain file stands where the folder Blocked would go.
    write_note("Blocked", "a file where a folder should be");
    const std::string refused = "Failed to create directory: " + (notes_dir() / "Blocked").string() + " is not a folder";
    // Each call reports the same path, the first one that cannot be a folder, whether deeper
    // folders are asked for or a file is written straight through write_notes_file_atomic.
    auto made = create_meeting_files("id", "X", {"Blocked"});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), refused);
    auto deeper = create_meeting_files("id", "X", {"Blocked", "Inner"});
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error(), refused);
    auto written = write_notes_file_atomic(notes_dir() / "Blocked" / "x.notes.md", "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), refused);
}

// A write removes what killed writes left in its folder once it is an hour
// old; fresh leftovers, other names and other folders stay.
TEST_F(MeetingFilesTest, AWriteRemovesStaleLeftoversInItsFolder) {
    // Only names of the form stem, kind, well-formed UUID, ".tmp" are cleanup candidates;
    // "Other.<uuid>.tmp" lacks the kind and the non-UUID name fails the pattern.
    const std::string uuid = "0b0e3c55-9c1f-4d0c-8b1a-2f0d6f4c1e7a";
    const fs::path folder = notes_dir() / "M";
    // The bool says whether the file must still exist after the write.
    const std::vector<std::pair<fs::path, bool>> files = {
        {folder / ("M.notes." + uuid + ".tmp"), false},
        {folder / ("M.transcript." + uuid + ".tmp"), false},
        {folder / ("Other." + uuid + ".tmp"), true},
        {folder / "M.notes.not-a-uuid.tmp", true},
        {notes_dir() / "N" / ("N.notes." + uuid + ".tmp"), true},
    };
    // Backdating by two hours puts these past the one-hour threshold, while fresh keeps its
    // current time.
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& [path, kept] : files) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        fs::last_write_time(path, two_hours_ago);
    }
    const fs::path fresh = folder / ("Fresh.notes." + uuid + ".tmp");
    std::ofstream(fresh) << "x";
    ASSERT_TRUE(write_notes_file_atomic(folder / "M.notes.md", "notes").has_value());
    for (const auto& [path, kept] : files) EXPECT_EQ(fs::exists(path), kept) << path;
    EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(MeetingFilesTest, PathsFromTheDatabaseStayInside) {
    const fs::path root = notes_dir();
    fs::create_directories(root / "In");
    fs::create_directories(env_->root() / "outside");
    fs::create_symlink(env_->root() / "outside", root / "Out");
    // Refused are the empty path, a climb upward, an absolute path, an empty or "." component, and
    // any path that passes through the symlink leading outside.
    for (const char* bad : {"", "../x", "/abs/x", "a//b", "./a", "Out/x", "Out/deeper/x"})
        EXPECT_FALSE(resolve_inside_storage(root, bad).has_value()) << bad;
    EXPECT_EQ(*resolve_inside_storage(root, "In/x"), root / "In" / "x");
    // Components that do not exist yet are accepted, as in "New/Deeper/x".
    EXPECT_EQ(*resolve_inside_storage(root, "Out"), root / "Out");  // the item itself is not followed
    EXPECT_EQ(*resolve_inside_storage(root, "New/Deeper/x"), root / "New" / "Deeper" / "x");
    // Creating files under the link fails with its own message and puts nothing in the link's
    // target.
    auto made = create_meeting_files("id", "M", {"Out"});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "Failed to create directory: " + (root / "Out").string() + " is not inside the meetings folder");
    EXPECT_TRUE(fs::is_empty(env_->root() / "outside"));
}

// What the program creates in the shared notes folder is private; a file
// that exists keeps its mode.
TEST_F(MeetingFilesTest, NewFilesAndFoldersArePrivate) {
    auto made = create_meeting_files("id", "Standup", {"Team"});
    ASSERT_TRUE(made.has_value()) << made.error();
    // Masking with perms::mask compares only permission bits.
    auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
    // New folders get owner-only read, write and search; the notes file gets owner read and write.
    EXPECT_EQ(mode(notes_dir() / "Team"), fs::perms::owner_all);
    EXPECT_EQ(mode(notes_dir() / "Team/Standup"), fs::perms::owner_all);
    EXPECT_EQ(mode(notes_dir() / *made), fs::perms::owner_read | fs::perms::owner_write);

    const fs::path shared = write_note("Shared/Shared.notes.md", "x");
    // The file is widened to be readable by group and others before the atomic rewrite, which
    // keeps that mode.
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(write_notes_file_atomic(shared, "y").has_value());
    EXPECT_EQ(mode(shared), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// A long name is cut at a character boundary so that every name made in the
// meeting folder, temporary files included, fits 255 bytes; the meeting's
// name itself stays whole.
TEST_F(MeetingFilesTest, LongNamesAreCutToFit) {
    std::string name;
    while (name.size() < 300) name += "\u4f1a";  // three bytes each
    for (int round = 0; round < 2; ++round) {
        auto made = create_meeting_files("id-" + std::to_string(round), name, {});
        ASSERT_TRUE(made.has_value()) << made.error();
        const fs::path notes = notes_dir() / *made;
        const std::string stem = notes.parent_path().filename().string();
        // The longest name in the folder is the stem plus ".transcript.", a 36-character UUID and
        // ".tmp", the 4; that total must fit 255 bytes.
        EXPECT_LE(stem.size() + std::string_view(".transcript.").size() + 36 + 4, 255u) << stem.size();
        EXPECT_TRUE(platform::is_valid_utf8(stem));
        EXPECT_EQ(read_notes_front_matter(notes)->name, name);
        // Writing the transcript through the atomic path proves its temporary name fits too.
        ASSERT_TRUE(write_notes_file_atomic(notes.parent_path() / (stem + ".transcript.md"), "t").has_value());
        if (round == 1) {
            // The second round collides with the cut stem and still fits after taking "_2".
            EXPECT_TRUE(stem.ends_with("_2")) << stem;
        }
    }
    EXPECT_EQ(fit_file_name("ab\u00e9", "_2", 5), "ab_2");
    EXPECT_EQ(fit_file_name("abc", "", 5), "abc");
}

}  // namespace
}  // namespace sorvanta::meetings
