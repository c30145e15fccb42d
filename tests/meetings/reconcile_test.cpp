// Reconciliation: moved notes repaired (summary paths too), duplicates
// settled, unknown notes adopted, and files that must not be seen ignored.
#include "features/meetings/queries.h"
#include "features/meetings/reconcile.h"
#include "meeting_test_util.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

class ReconcileTest : public test::MeetingDbTest {
protected:
    void set_time(const std::string& relative, long seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (notes_dir() / relative).c_str(), times, 0), 0);
    }
    sorvanta::test::ScopedEnv no_xdg_{"XDG_DATA_HOME", std::nullopt};
};

TEST(PreferNotesFile, NewestThenSmallerPath) {
    std::vector<ScannedNotesFile> files(3);
    files[0].notes_file = "b";
    files[0].modified = FileTime{10, 5};
    files[1].notes_file = "a";
    files[1].modified = FileTime{10, 5};
    files[2].notes_file = "0";
    EXPECT_EQ(prefer_notes_file(files)->notes_file, "a");
    files[0].modified = FileTime{10, 6};
    EXPECT_EQ(prefer_notes_file(files)->notes_file, "b");
    EXPECT_EQ(prefer_notes_file({}), nullptr);
}

TEST_F(ReconcileTest, EmptyStorageGivesNoChanges) {
    auto changes = reconcile_meeting_files(db());
    ASSERT_TRUE(changes.has_value()) << changes.error();
    EXPECT_EQ(*changes, 0u);
    EXPECT_TRUE(fs::is_directory(notes_dir()));
}

TEST_F(ReconcileTest, RepairsAMovedMeetingAndItsSummaryPaths) {
    write_note("B/X/X.notes.md", notes_text("m", "X", "body"));
    insert_meeting("m", "X", "A/X/X.notes.md", "A");
    exec("INSERT INTO meeting_summaries (id, meeting_id, name, file_path, status) VALUES "
         "('s1', 'm', 'S', 'A/X/Summary.md', 'complete'), ('s2', 'm', 'T', 'Elsewhere/S.md', 'complete')");
    auto changes = reconcile_meeting_files(db());
    ASSERT_TRUE(changes.has_value()) << changes.error();
    EXPECT_EQ(*changes, 1u);
    auto m = get_meeting(db(), "m");
    EXPECT_EQ((*m)->notes_file, "B/X/X.notes.md");
    EXPECT_EQ((*m)->folder_path, "B");
    EXPECT_EQ(value(sql(), "SELECT file_path FROM meeting_summaries WHERE id = 's1'"), "B/X/Summary.md");
    EXPECT_EQ(value(sql(), "SELECT file_path FROM meeting_summaries WHERE id = 's2'"), "Elsewhere/S.md");
    EXPECT_EQ(*reconcile_meeting_files(db()), 0u);
}

// A copy of a meeting's notes elsewhere takes the row over only when the
// row's own notes are gone or now another meeting's; notes merely out of
// the scan's sight (below a link, under a hidden name, unreadable) stay the
// meeting's, and so do its summary paths and the empty copy.
TEST_F(ReconcileTest, ARowKeepsNotesThatAreOnlyOutOfSight) {
    fs::create_directories(env_->root() / "elsewhere/Linked");
    std::ofstream(env_->root() / "elsewhere/Linked/Linked.notes.md") << notes_text("linked", "Linked", "body");
    fs::create_directories(notes_dir());
    fs::create_directory_symlink(env_->root() / "elsewhere", notes_dir() / "Work");
    write_note(".Hidden/Hidden.notes.md", notes_text("hidden", "Hidden", "body"));
    write_note("Closed/Closed.notes.md", notes_text("closed", "Closed", "body"));
    write_note("Reused/Reused.notes.md", notes_text("someone-else", "Reused", "body"));
    const struct {
        const char* id;
        const char* own;
        const char* then;  // the row's notes file afterwards
    } cases[] = {
        {"linked", "Work/Linked/Linked.notes.md", "Work/Linked/Linked.notes.md"},
        {"hidden", ".Hidden/Hidden.notes.md", ".Hidden/Hidden.notes.md"},
        {"closed", "Closed/Closed.notes.md", "Closed/Closed.notes.md"},
        {"reused", "Reused/Reused.notes.md", "Copy-reused/Copy.notes.md"},
        {"gone", "Gone/Gone.notes.md", "Copy-gone/Copy.notes.md"},
    };
    for (const auto& c : cases) {
        insert_meeting(c.id, c.id, c.own);
        write_note(std::string("Copy-") + c.id + "/Copy.notes.md", notes_text(c.id, "Copy", "copied"));
        exec(std::string("INSERT INTO meeting_summaries (id, meeting_id, name, file_path, status) VALUES ('s-") + c.id +
             "', '" + c.id + "', 'S', '" + meeting_dir_of(c.own) + "/S.summary.md', 'complete')");
    }
    if (::geteuid() != 0) fs::permissions(notes_dir() / "Closed/Closed.notes.md", fs::perms::none);
    auto changes = reconcile_meeting_files(db());
    fs::permissions(notes_dir() / "Closed/Closed.notes.md", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(changes.has_value()) << changes.error();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto m = get_meeting(db(), c.id);
        ASSERT_TRUE(m.has_value() && m->has_value());
        EXPECT_EQ((*m)->notes_file, c.then);
        EXPECT_EQ(value(sql(), std::string("SELECT file_path FROM meeting_summaries WHERE id = 's-") + c.id + "'"),
                  meeting_dir_of(c.then) + "/S.summary.md");
        EXPECT_TRUE(fs::exists(notes_dir() / (std::string("Copy-") + c.id) / "Copy.notes.md"));
    }
    EXPECT_EQ(*changes, 3u);  // two rows repaired, and the reused file's own meeting adopted
}

TEST_F(ReconcileTest, DuplicatesEmptyOnesToTheTrashOthersStay) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    write_note("Team/S/S.notes.md", notes_text("m", "S", "notes"));
    write_note("Archive/S/S.notes.md", notes_text("m", "S", " \n"));
    write_note("Keep/S/S.notes.md", notes_text("m", "S", "other text"));
    set_time("Archive/S/S.notes.md", 2000000000);  // newer, but the row names the other
    insert_meeting("m", "S", "Team/S/S.notes.md", "Team");
    auto changes = reconcile_meeting_files(db());
    ASSERT_TRUE(changes.has_value()) << changes.error();
    EXPECT_EQ(*changes, 1u);
    EXPECT_FALSE(fs::exists(notes_dir() / "Archive" / "S"));
    EXPECT_TRUE(fs::is_directory(notes_dir() / "Archive"));
    EXPECT_TRUE(fs::exists(env_->home() / ".local/share/Trash/files/S.notes.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Keep/S/S.notes.md"));
    EXPECT_EQ(sorvanta::test::LogCapture::count(
                  logs.take(), "Found duplicate meeting notes for m; keeping current path Team/S/S.notes.md"),
              1u);
    EXPECT_EQ((*get_meeting(db(), "m"))->notes_file, "Team/S/S.notes.md");
}

// A folder whose name is not UTF-8 is stored with U+FFFD in its place, and
// that text may name another folder: the duplicate that goes is the file
// that was found, and only while it carries the meeting's id.
TEST_F(ReconcileTest, ADuplicateInAFolderNotNamedInUtf8IsTheOneThatGoes) {
    write_note("A/A.notes.md", notes_text("m", "A", "notes"));
    write_note("dup\xff/n.notes.md", notes_text("m", "A", ""));
    write_note("dup\xEF\xBF\xBD/n.notes.md", notes_text("other", "B", ""));
    set_time("dup\xff/n.notes.md", 1600000000);
    insert_meeting("m", "A", "A/A.notes.md", "A");
    ASSERT_TRUE(reconcile_meeting_files(db()).has_value());
    EXPECT_FALSE(fs::exists(notes_dir() / "dup\xff"));
    EXPECT_TRUE(fs::exists(notes_dir() / "dup\xEF\xBF\xBD/n.notes.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "A/A.notes.md"));
    EXPECT_EQ((*get_meeting(db(), "m"))->notes_file, "A/A.notes.md");
}

TEST_F(ReconcileTest, AdoptsUnknownNotesAndIgnoresHiddenLinkedAndIdless) {
    insert_meeting("known", "K", std::nullopt, "", 4);
    write_note("Work/Standup/Standup.notes.md", notes_text("new", "Standup", "x"));
    write_note("Work/Copy/Copy.notes.md", notes_text("new", "Copy", "x"));
    set_time("Work/Copy/Copy.notes.md", 1000);
    write_note("Plain/Plain.notes.md", "---\nid: bare\n---\n");
    write_note("NoId/NoId.notes.md", "---\nname: x\n---\n");
    write_note(".hidden/H/H.notes.md", notes_text("hidden", "H", ""));
    write_note("Dir/.H.notes.md", notes_text("dot", "H", ""));
    fs::create_directories(env_->root() / "linked");
    std::ofstream(env_->root() / "linked" / "L.notes.md") << notes_text("linked", "L", "");
    fs::create_symlink(env_->root() / "linked", notes_dir() / "Link");
    fs::create_symlink(env_->root() / "linked" / "L.notes.md", notes_dir() / "L2.notes.md");

    auto changes = reconcile_meeting_files(db());
    ASSERT_TRUE(changes.has_value()) << changes.error();
    EXPECT_EQ(*changes, 2u);
    EXPECT_EQ(value(sql(), "SELECT group_concat(id) FROM (SELECT id FROM meetings ORDER BY id)"), "bare,known,new");
    auto adopted = get_meeting(db(), "new");
    EXPECT_EQ((*adopted)->notes_file, "Work/Standup/Standup.notes.md");
    EXPECT_EQ((*adopted)->folder_path, "Work");
    EXPECT_EQ((*adopted)->status, MeetingStatus::Complete);
    auto bare = get_meeting(db(), "bare");
    EXPECT_EQ((*bare)->name, "Plain");
    EXPECT_EQ((*bare)->sort_order + (*adopted)->sort_order, 5 + 6);
    EXPECT_TRUE(fs::exists(notes_dir() / "Work/Copy/Copy.notes.md"));
}

// A meeting deleted between the scan and the adoption (its folder went to
// the trash, then its row) stays deleted; a file still there is adopted.
TEST_F(ReconcileTest, AFileGoneSinceTheScanIsNotAdopted) {
    write_note("Gone/Gone.notes.md", notes_text("gone", "Gone", "x"));
    write_note("Kept/Kept.notes.md", notes_text("kept", "Kept", "x"));
    std::vector<ScannedNotesFile> scanned;
    scan_notes_dir(notes_dir(), notes_dir(), scanned);
    ASSERT_EQ(scanned.size(), 2u);
    fs::remove_all(notes_dir() / "Gone");

    auto changes = reconcile_scanned(db(), notes_dir(), std::move(scanned));
    ASSERT_TRUE(changes.has_value()) << changes.error();
    EXPECT_EQ(*changes, 1u);
    EXPECT_EQ(value(sql(), "SELECT group_concat(id) FROM meetings"), "kept");
}

// The look-up by id says whether it looked through the whole notes folder:
// not when the folder itself is missing (a drive not mounted) or a notes
// file in it cannot be read, which may be the one looked for.
TEST_F(ReconcileTest, ALookUpByIdSaysWhenItCouldNotLookEverywhere) {
    const auto look = [&] { return look_up_notes_file_by_id(notes_dir(), "m-1"); };
    auto missing = look();
    EXPECT_FALSE(missing.complete);
    EXPECT_FALSE(missing.found.has_value());

    write_note("Other/Other.notes.md", notes_text("other", "Other", "x"));
    write_note("Mine/Mine.notes.md", notes_text("m-1", "Mine", "x"));
    auto found = look();
    EXPECT_TRUE(found.complete);
    ASSERT_TRUE(found.found.has_value());
    EXPECT_EQ(found.found->notes_file, "Mine/Mine.notes.md");

    fs::remove_all(notes_dir() / "Mine");
    EXPECT_TRUE(look().complete);
    if (::geteuid() != 0) {
        fs::permissions(notes_dir() / "Other/Other.notes.md", fs::perms::none);
        EXPECT_FALSE(look().complete);
    }
}

}  // namespace
}  // namespace sorvanta::meetings
