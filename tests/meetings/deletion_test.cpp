// Deleting a meeting: rows and tombstones in one transaction, and what goes
// to the trash for each kind of notes path.
#include "features/meetings/deletion.h"
#include "meeting_test_util.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

class DeletionTest : public test::MeetingDbTest {
protected:
    fs::path trash_files() const { return env_->home() / ".local/share/Trash/files"; }
    sorvanta::test::ScopedEnv no_xdg_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(DeletionTest, RowsGoWithTombstonesPerImport) {
    insert_meeting("m-1", "One");
    insert_meeting("m-2", "Two");
    exec("INSERT INTO meeting_external_imports (id, meeting_id, source, external_id) VALUES "
         "('i1', 'm-1', 'cal', 'a'), ('i2', 'm-1', 'cal', 'b');"
         "INSERT INTO app_state (key, value) VALUES ('meeting_calendar_snapshot_v1:m-1', '{}'), ('other', 'x');"
         "INSERT INTO meeting_tags (meeting_id, tag) VALUES ('m-1', 't');");
    ASSERT_TRUE(delete_meeting(db(), "m-1").has_value());
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meetings"), "1");
    EXPECT_EQ(value(sql(), "SELECT count(DISTINCT id) FROM meeting_external_import_deletions"), "2");
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_external_imports"), "0");
    EXPECT_EQ(value(sql(), "SELECT group_concat(key) FROM app_state WHERE key LIKE 'meeting_calendar%'"), "NULL");
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM app_state WHERE key = 'other'"), "1");
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_tags"), "0");

    // A second meeting from the same item adds no second tombstone.
    exec("INSERT INTO meeting_external_imports (id, meeting_id, source, external_id) VALUES ('i3', 'm-2', 'cal', 'a')");
    ASSERT_TRUE(delete_meeting(db(), "m-2").has_value());
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_external_import_deletions"), "2");
    ASSERT_TRUE(delete_meeting(db(), "nobody").has_value());
}

TEST_F(DeletionTest, AFailingStatementLeavesEverything) {
    insert_meeting("m-1", "One");
    exec("INSERT INTO meeting_external_imports (id, meeting_id, source, external_id) VALUES ('i1', 'm-1', 'cal', 'a');"
         "CREATE TRIGGER refuse BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto deleted = delete_meeting(db(), "m-1");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_NE(deleted.error().detail.find("refused"), std::string::npos);
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_external_import_deletions"), "0");
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_external_imports"), "1");
}

TEST_F(DeletionTest, TrashTakesOnlyWhatLiesInside) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    write_note("Team/Standup/Standup.notes.md", "x");
    trash_meeting_folder("Team/Standup/Standup.notes.md");
    EXPECT_TRUE(fs::exists(trash_files() / "Standup" / "Standup.notes.md"));
    EXPECT_TRUE(fs::is_directory(notes_dir() / "Team"));

    write_note("Root.notes.md", "x");
    write_note("Root.transcript.md", "x");
    write_note("Other.md", "x");
    trash_meeting_folder("Root.notes.md");
    EXPECT_TRUE(fs::exists(trash_files() / "Root.notes.md"));
    EXPECT_TRUE(fs::exists(trash_files() / "Root.transcript.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Other.md"));

    fs::create_directories(env_->root() / "outside");
    std::ofstream(env_->root() / "outside" / "x.notes.md") << "x";
    EXPECT_TRUE(logs.take().empty());
    trash_meeting_folder("../outside/x.notes.md");
    trash_meeting_folder("/abs/x.notes.md");
    EXPECT_TRUE(fs::exists(env_->root() / "outside" / "x.notes.md"));
    auto lines = logs.take();
    EXPECT_EQ(sorvanta::test::LogCapture::count(lines, "Failed to trash meeting folder"), 2u);
    EXPECT_EQ(sorvanta::test::LogCapture::count(lines, "not inside the meetings folder"), 2u);

    // A folder already gone is skipped without a word.
    trash_meeting_folder("Gone/Gone.notes.md");
    EXPECT_TRUE(logs.take().empty());
}

}  // namespace
}  // namespace sorvanta::meetings
