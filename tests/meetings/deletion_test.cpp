// Deleting a meeting: rows and tombstones in one transaction, and what goes
// to the trash for each kind of notes path.
#include "features/meetings/deletion.h"

#include "features/meetings/delete_record.h"
#include "features/meetings/queries.h"
#include "features/meetings/reconcile.h"
#include "platform/files.h"
#include "platform/hashes.h"
#include "platform/trash.h"
#include "meeting_test_util.h"
#include "support/fault_injection.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <expected>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

class DeletionTest : public test::MeetingDbTest {
protected:
    fs::path trash_files() const { return env_->home() / ".local/share/Trash/files"; }

    std::expected<void, std::string> delete_by_id(const std::string& id) {
        auto meeting = get_meeting(db(), id);
        if (!meeting || !*meeting) return std::unexpected(std::string("no meeting ") + id);
        return delete_meeting_and_files(db(), **meeting);
    }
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
    auto trash = [](std::string_view notes_file) {
        auto done = trash_meeting_files("m-1", notes_file, {});
        EXPECT_TRUE(done.has_value()) << notes_file << ": " << done.error();
    };
    write_note("Team/Standup/Standup.notes.md", "---\nid: \"m-1\"\n---\n");
    trash("Team/Standup/Standup.notes.md");
    EXPECT_TRUE(fs::exists(trash_files() / "Standup" / "Standup.notes.md"));
    EXPECT_TRUE(fs::is_directory(notes_dir() / "Team"));

    write_note("Root.notes.md", "x");
    write_note("Root.transcript.md", "x");
    write_note("Other.md", "x");
    trash("Root.notes.md");
    EXPECT_TRUE(fs::exists(trash_files() / "Root.notes.md"));
    EXPECT_TRUE(fs::exists(trash_files() / "Root.transcript.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Other.md"));

    fs::create_directories(env_->root() / "outside");
    std::ofstream(env_->root() / "outside" / "x.notes.md") << "x";
    EXPECT_TRUE(logs.take().empty());
    trash("../outside/x.notes.md");
    trash("/abs/x.notes.md");
    EXPECT_TRUE(fs::exists(env_->root() / "outside" / "x.notes.md"));
    auto lines = logs.take();
    EXPECT_EQ(sorvanta::test::LogCapture::count(lines, "Failed to trash meeting folder"), 2u);
    EXPECT_EQ(sorvanta::test::LogCapture::count(lines, "not inside the meetings folder"), 2u);

    // A folder already gone is skipped without a word.
    trash("Gone/Gone.notes.md");
    EXPECT_TRUE(logs.take().empty());

    // Notes renamed in their folder (by hand, by a sync tool) go with it,
    // or the next listing would bring the meeting back.
    write_note("Plan/Plan (edited).notes.md", "---\nid: \"m-1\"\n---\n");
    trash("Plan/Plan.notes.md");
    EXPECT_FALSE(fs::exists(notes_dir() / "Plan"));
    EXPECT_TRUE(fs::exists(trash_files() / "Plan" / "Plan (edited).notes.md"));
}

// A folder that another meeting's notes share gives up only the meeting's
// own files: its notes, its transcript and the summaries its rows name.
TEST_F(DeletionTest, ASharedFolderKeepsTheOtherMeetings) {
    const struct {
        const char* other;  // another file in the meeting's folder
        bool folder_moves;
    } cases[] = {
        {"Deep/Er/Other.notes.md", false},   // another meeting, however deep
        {"Legacy.memo.md", false},            // notes without an id count as another's
        {"Copy/Loose.notes.md", true},        // a copy of this meeting's own notes
        {"picture.png", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = "Work" + std::to_string(++n);
        write_note(folder + "/Loose.notes.md", "---\nid: \"m-1\"\n---\n");
        write_note(folder + "/Loose.transcript.md", "t");
        write_note(folder + "/Loose.summary.md", "s");
        write_note(folder + "/Unnamed.md", "u");
        const std::string other_text = std::string(c.other).ends_with("Loose.notes.md") ? "---\nid: \"m-1\"\n---\n"
                                                                                          : "---\nid: \"m-2\"\n---\n";
        write_note(folder + "/" + c.other, std::string(c.other) == "Legacy.memo.md" ? "no front matter" : other_text);
        const std::vector<std::string> summaries{folder + "/Loose.summary.md", "../elsewhere.summary.md"};
        auto done = trash_meeting_files("m-1", folder + "/Loose.notes.md", summaries);
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(fs::exists(notes_dir() / folder), !c.folder_moves) << c.other;
        if (c.folder_moves) continue;
        for (const char* gone : {"Loose.notes.md", "Loose.transcript.md", "Loose.summary.md"})
            EXPECT_FALSE(fs::exists(notes_dir() / folder / gone)) << c.other << " " << gone;
        EXPECT_TRUE(fs::exists(notes_dir() / folder / "Unnamed.md")) << c.other;
        EXPECT_TRUE(fs::exists(notes_dir() / folder / c.other)) << c.other;
    }
}

// Paths that reach other files than the meeting's own: a link back to the
// storage folder, notes that another meeting's id now owns, a summary row
// naming another meeting's notes. None of those files moves.
TEST_F(DeletionTest, NothingOfAnotherMeetingOrTheStorageFolderMoves) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    write_note("Work/important.md", "keep");
    fs::create_directory_symlink("..", notes_dir() / "up");
    ASSERT_TRUE(trash_meeting_files("evil", "up/notes/x.notes.md", {}).has_value());
    EXPECT_TRUE(fs::exists(notes_dir() / "Work" / "important.md"));

    write_note("Shared/Shared.notes.md", "---\nid: \"m-2\"\n---\n");
    ASSERT_TRUE(trash_meeting_files("m-1", "Shared/Shared.notes.md", {}).has_value());
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared" / "Shared.notes.md"));
    EXPECT_EQ(sorvanta::test::LogCapture::count(logs.take(), "holds the notes of meeting m-2"), 1u);

    write_note("Loose.notes.md", "---\nid: \"m-1\"\n---\n");
    const std::vector<std::string> summaries{"Shared/Shared.notes.md", "Shared/Loose.summary.md", "Loose.summary.md",
                                             "Other.transcript.md"};
    for (const char* file : {"Shared/Loose.summary.md", "Loose.summary.md", "Other.transcript.md"}) write_note(file, "s");
    ASSERT_TRUE(trash_meeting_files("m-1", "Loose.notes.md", summaries).has_value());
    EXPECT_FALSE(fs::exists(notes_dir() / "Loose.notes.md"));
    EXPECT_FALSE(fs::exists(notes_dir() / "Loose.summary.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Other.transcript.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared" / "Shared.notes.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared" / "Loose.summary.md"));
    EXPECT_TRUE(fs::is_directory(notes_dir()));
}

// A notes path that names a folder, or steps through "." or "..", moves
// nothing at all.
TEST_F(DeletionTest, ANotesPathThatIsNoFileMovesNothing) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    write_note("Work/Standup/Standup.notes.md", "---\nid: \"m-9\"\n---\n");
    write_note("Other/Inner/Inner.notes.md", "---\nid: \"m-8\"\n---\n");
    write_note("A/A.notes.md", "---\nid: \"m-7\"\n---\n");
    for (const char* path : {"Work", "Work/Standup", "Other/..", "A/.", "Other/Inner/.."}) {
        auto done = trash_meeting_files("m-1", path, {});
        EXPECT_TRUE(done.has_value()) << path;
    }
    EXPECT_FALSE(fs::exists(trash_files()));
    EXPECT_EQ(sorvanta::test::LogCapture::count(logs.take(), "Failed to trash meeting folder"), 5u);
}

// When the trash refuses, the caller hears of it.
TEST_F(DeletionTest, ARefusingTrashIsAnError) {
    write_note("Work/Standup/Standup.notes.md", "---\nid: \"m-1\"\n---\n");
    fs::create_directories(trash_files().parent_path());
    fs::create_directories(env_->root() / "elsewhere");
    fs::create_directory_symlink(env_->root() / "elsewhere", trash_files());
    auto done = trash_meeting_files("m-1", "Work/Standup/Standup.notes.md", {});
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with("Failed to trash meeting folder " + (notes_dir() / "Work/Standup").string() +
                                         ": "))
        << done.error();
    EXPECT_NE(done.error().find("is not a folder"), std::string::npos) << done.error();
    EXPECT_TRUE(fs::exists(notes_dir() / "Work/Standup/Standup.notes.md"));
}

// The delete's record is there from before the files move until the rows
// are gone: when the rows cannot go, it stays behind for the next command;
// when nothing could move, it goes at once.
TEST_F(DeletionTest, TheRecordOutlivesADeleteThatMovedFilesButKeptItsRows) {
    auto records = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(delete_records_dir(env_->data_dir()), ec), end; !ec && it != end; it.increment(ec))
            ++n;
        return n;
    };
    for (const char* id : {"m-1", "m-2", "m-3"}) {
        const std::string folder = std::string("Work/") + id;
        insert_meeting(id, id, folder + "/" + id + ".notes.md");
        write_note(folder + "/" + id + ".notes.md", notes_text(id, id, "body"));
    }

    exec("CREATE TRIGGER refuse BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto kept = delete_by_id("m-1");
    ASSERT_FALSE(kept.has_value());
    EXPECT_NE(kept.error().find("refused"), std::string::npos) << kept.error();
    EXPECT_TRUE(fs::exists(trash_files() / "m-1" / "m-1.notes.md"));
    EXPECT_EQ(records(), 1u);
    exec("DROP TRIGGER refuse");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(value(sql(), "SELECT group_concat(id) FROM meetings"), "m-2,m-3");

    // A trash that refuses moves nothing and keeps no record.
    fs::create_directories(env_->root() / "elsewhere");
    fs::create_directory_symlink(env_->root() / "elsewhere", trash_files().parent_path() / "files.new");
    fs::rename(trash_files(), trash_files().parent_path() / "files.old");
    fs::rename(trash_files().parent_path() / "files.new", trash_files());
    ASSERT_FALSE(delete_by_id("m-2").has_value());
    EXPECT_EQ(records(), 0u);
    EXPECT_TRUE(fs::exists(notes_dir() / "Work/m-2/m-2.notes.md"));
    fs::remove(trash_files());
    fs::rename(trash_files().parent_path() / "files.old", trash_files());

    ASSERT_TRUE(delete_by_id("m-3").has_value());
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(value(sql(), "SELECT group_concat(id) FROM meetings"), "m-2");
}

// A delete that moves a meeting's files one by one and is refused at a
// later file, once an earlier one went, keeps its record and says so: the
// next meetings command finishes it, so that the meeting is never left half
// deleted. Refused at its first file, it keeps the meeting whole.
TEST_F(DeletionTest, ARefusalAfterPartOfTheMeetingMovedIsFinishedLater) {
    write_note("Shared/other.notes.md", notes_text("other", "other", ""));
    for (const char* id : {"m-1", "m-2"}) {
        insert_meeting(id, id, std::string("Shared/") + id + ".notes.md");
        write_note(std::string("Shared/") + id + ".notes.md", notes_text(id, id, "body"));
        write_note(std::string("Shared/") + id + ".transcript.md", std::string("transcript of ") + id);
    }
    const auto records = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(delete_records_dir(env_->data_dir()), ec), end; !ec && it != end; it.increment(ec))
            n += it->path().extension() == ".lock" ? 1 : 0;
        return n;
    };
    sorvanta::test::fail_renames(1, "files/m-1.notes.md", EIO);
    auto part = delete_by_id("m-1");
    sorvanta::test::stop_failing_renames();
    ASSERT_FALSE(part.has_value());
    EXPECT_EQ(part.error(), "Failed to trash meeting file " + (notes_dir() / "Shared/m-1.notes.md").string() +
                                ": cannot move " + fs::canonical(notes_dir() / "Shared").string() +
                                "/m-1.notes.md to the trash: Input/output error (os error 5); the meeting's other files "
                                "are in the trash already, and the next meetings command finishes the delete once the "
                                "trash can take it");
    EXPECT_EQ(records(), 1u);
    EXPECT_TRUE(fs::exists(trash_files() / "m-1.transcript.md"));
    EXPECT_FALSE(fs::exists(trash_files().parent_path() / "info/m-1.notes.md.trashinfo"));
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
    EXPECT_EQ(records(), 0u);
    EXPECT_TRUE(fs::exists(trash_files() / "m-1.notes.md"));
    EXPECT_FALSE(fs::exists(notes_dir() / "Shared/m-1.notes.md"));

    sorvanta::test::fail_renames(1, "files/m-2.transcript.md", EIO);
    auto whole = delete_by_id("m-2");
    sorvanta::test::stop_failing_renames();
    ASSERT_FALSE(whole.has_value());
    EXPECT_NE(whole.error().find("; the meeting is kept: run the delete again once the trash can take it"),
              std::string::npos)
        << whole.error();
    EXPECT_EQ(records(), 0u);
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared/m-2.transcript.md"));
    EXPECT_EQ(value(sql(), "SELECT group_concat(id) FROM meetings"), "m-2");
}

// A row that names no notes file (a killed import can leave one), or one
// whose notes are not where it says, is deleted by the notes file that
// carries its id, as the reconciliation finds it: that folder goes to the
// trash, so that the next reconciliation does not bring the meeting back.
// Without such a file, the row goes alone.
TEST_F(DeletionTest, ARowWithoutItsNotesGoesByTheFileOfItsId) {
    const struct {
        const char* id;
        std::optional<std::string> row_notes;
        const char* file;      // the file with the meeting's id, if any
        const char* trashed;   // what the trash then holds
    } cases[] = {
        {"nulled", std::nullopt, "Work/Nulled/Nulled.notes.md", "Nulled/Nulled.notes.md"},
        {"empty", "", "Empty/Empty.notes.md", "Empty/Empty.notes.md"},
        {"moved", "Old/Moved/Moved.notes.md", "New/Moved/Moved.notes.md", "Moved/Moved.notes.md"},
        {"loose", std::nullopt, "Loose.notes.md", "Loose.notes.md"},
        {"nothing", std::nullopt, nullptr, nullptr},
    };
    write_note("Work/Other/Other.notes.md", notes_text("other", "Other", "keep"));
    insert_meeting("other", "Other", "Work/Other/Other.notes.md", "Work");
    write_note("Loose.transcript.md", "transcript");
    for (const auto& c : cases) {
        insert_meeting(c.id, c.id, c.row_notes);
        if (c.file) write_note(c.file, notes_text(c.id, c.id, "body"));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto done = delete_by_id(c.id);
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(value(sql(), "SELECT count(*) FROM meetings WHERE id = '" + std::string(c.id) + "'"), "0");
        if (c.file) {
            EXPECT_FALSE(fs::exists(notes_dir() / c.file));
        }
        if (c.trashed) {
            EXPECT_TRUE(fs::exists(trash_files() / c.trashed));
        }
    }
    EXPECT_TRUE(fs::exists(trash_files() / "Loose.transcript.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Work/Other/Other.notes.md"));
    // Nothing comes back.
    auto reconciled = reconcile_meeting_files(db());
    ASSERT_TRUE(reconciled.has_value()) << reconciled.error();
    EXPECT_EQ(*reconciled, 0u);
    EXPECT_EQ(value(sql(), "SELECT group_concat(id) FROM meetings"), "other");
}

// What a delete running beside this one moved to the trash after this one
// made its plan (the whole folder, or the files one by one) is skipped: the
// delete still succeeds, and nothing else of the meeting is left. What went
// anywhere else meanwhile stops the delete, which says so.
TEST_F(DeletionTest, WhatAnotherDeleteTookMeanwhileIsSkipped) {
    write_note("Alone/Alone.notes.md", notes_text("alone", "Alone", "body"));
    write_note("Shared/Mine.notes.md", notes_text("mine", "Mine", "body"));
    write_note("Shared/Mine.transcript.md", "transcript");
    write_note("Shared/Theirs.notes.md", notes_text("theirs", "Theirs", "body"));
    auto whole = plan_meeting_trash("alone", "Alone/Alone.notes.md", {});
    auto files = plan_meeting_trash("mine", "Shared/Mine.notes.md", {});
    ASSERT_TRUE(whole.has_value() && files.has_value());
    ASSERT_TRUE(whole->whole_folder);
    ASSERT_EQ(files->items.size(), 2u);
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "Alone").has_value());
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "Shared/Mine.transcript.md").has_value());
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "Shared/Mine.notes.md").has_value());
    for (const auto* plan : {&*whole, &*files}) {
        auto done = trash_planned(*plan);
        EXPECT_TRUE(done.has_value()) << done.error();
    }
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared/Theirs.notes.md"));

    write_note("Moved/Moved.notes.md", notes_text("moved", "Moved", "body"));
    write_note("Hidden/Hidden.notes.md", notes_text("hidden", "Hidden", "body"));
    auto moved = plan_meeting_trash("moved", "Moved/Moved.notes.md", {});
    auto hidden = plan_meeting_trash("hidden", "Hidden/Hidden.notes.md", {});
    ASSERT_TRUE(moved.has_value() && hidden.has_value());
    fs::rename(notes_dir() / "Moved", env_->root() / "Moved");
    fs::rename(notes_dir() / "Hidden", notes_dir() / ".Hidden");
    for (const auto& [plan, folder] : {std::pair{&*moved, notes_dir() / "Moved"}, std::pair{&*hidden, notes_dir() / "Hidden"}}) {
        auto done = trash_planned(*plan);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), "Failed to trash meeting folder " + folder.string() +
                                    ": it was moved or removed meanwhile, and the trash does not hold it; the "
                                    "meeting is kept: run the delete again");
    }
}

// A second delete of a meeting while one runs (it holds the meeting's
// record, or is writing it) says so and changes nothing; a record left
// behind that cannot be settled is named, for the user to remove.
TEST_F(DeletionTest, ASecondDeleteIsToldWhatHoldsTheMeeting) {
    insert_meeting("m-1", "One", "Work/One/One.notes.md");
    write_note("Work/One/One.notes.md", notes_text("m-1", "One", "body"));
    const fs::path record = delete_records_dir(env_->data_dir()) / (platform::sha256_hex("m-1") + ".lock");
    {
        auto held = record_delete(env_->data_dir(), {"m-1", "Work/One/One.notes.md", "Work/One/One.notes.md",
                                                     notes_dir() / "Work/One"});
        ASSERT_TRUE(held.has_value()) << held.error().message;
        auto second = delete_by_id("m-1");
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), "Another delete of meeting m-1 is running");
    }
    {
        const platform::UniqueFd making(
            ::open((record.native() + ".new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::flock(making.get(), LOCK_EX), 0);
        auto second = delete_by_id("m-1");
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), "Another delete of meeting m-1 is running");
    }
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meetings"), "1");
    EXPECT_TRUE(fs::exists(notes_dir() / "Work/One/One.notes.md"));
    fs::remove(record.native() + ".new");

    // Left by a delete that moved the notes, and whose rows the database
    // refuses to remove: the new delete carries on from it, and is told
    // why the rows stay; the record, which holds the proof, stays too.
    write_note("Work/One/One.transcript.md", "transcript");
    {
        const fs::path notes = notes_dir() / "Work/One/One.notes.md";
        auto left = record_delete(env_->data_dir(), {"m-1", "Work/One/One.notes.md", "Work/One/One.notes.md", notes,
                                                     platform::identity_of(notes)});
        ASSERT_TRUE(left.has_value());
        left->abandon();
        ASSERT_TRUE(platform::move_to_trash(notes).has_value());
    }
    exec("CREATE TRIGGER refuse BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    sorvanta::test::LogCapture logs(log::Level::warn);
    auto blocked = delete_by_id("m-1");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_NE(blocked.error().find("refused; the meeting's files are in the trash, and the next meetings command removes "
                                   "its rows"),
              std::string::npos)
        << blocked.error();
    EXPECT_EQ(logs.take(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(record));
    exec("DROP TRIGGER refuse");
    auto again = delete_by_id("m-1");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meetings"), "0");
    // That earlier delete's record named only the notes: the transcript,
    // which it never set out to move, is left as it was.
    EXPECT_TRUE(fs::exists(notes_dir() / "Work/One/One.transcript.md"));
}

// A delete refused at a later file keeps its record, which holds the proof
// of what went: a repeated delete carries that on (told the same, the
// record kept, never set aside), and once the trash takes the rest, the
// meeting ends deleted with every file of it in the trash.
TEST_F(DeletionTest, ARepeatedDeleteCarriesOverWhatTheEarlierOneMoved) {
    for (const bool finished_by_delete : {true, false}) {
        SCOPED_TRACE(finished_by_delete);
        const std::string id = finished_by_delete ? "a-1" : "a-2";
        const std::string notes = "S/" + id + ".notes.md";
        insert_meeting(id, id, notes);
        write_note(notes, notes_text(id, id, "body"));
        write_note("S/" + id + ".transcript.md", "transcript of " + id);
        write_note("S/b.notes.md", notes_text("b", "b", ""));
        const fs::path record = delete_records_dir(env_->data_dir()) / (platform::sha256_hex(id) + ".lock");
        sorvanta::test::LogCapture logs(log::Level::warn);
        sorvanta::test::fail_renames(1000, "files/" + id + ".notes.md", EPERM);
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto refused = delete_by_id(id);
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error(), "Failed to trash meeting file " + (notes_dir() / notes).string() +
                                           ": cannot move " + fs::canonical(notes_dir() / notes).string() +
                                           " to the trash: Operation not permitted (os error 1); the meeting's other "
                                           "files are in the trash already, and the next meetings command finishes "
                                           "the delete once the trash can take it");
            EXPECT_TRUE(fs::exists(record));
        }
        sorvanta::test::stop_failing_renames();
        EXPECT_EQ(logs.take(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(notes_dir() / ("S/" + id + ".transcript.md")));
        EXPECT_EQ(value(sql(), "SELECT count(*) FROM meetings WHERE id = '" + id + "'"), "1");

        if (finished_by_delete) {
            auto deleted = delete_by_id(id);
            EXPECT_TRUE(deleted.has_value()) << deleted.error();
        } else {
            EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
        }
        EXPECT_EQ(value(sql(), "SELECT count(*) FROM meetings WHERE id = '" + id + "'"), "0");
        EXPECT_FALSE(fs::exists(notes_dir() / notes));
        EXPECT_EQ(sorvanta::test::read_file(trash_files() / (id + ".transcript.md")), "transcript of " + id);
        EXPECT_TRUE(fs::exists(trash_files() / (id + ".notes.md")));
        EXPECT_TRUE(fs::is_empty(delete_records_dir(env_->data_dir())));
    }
}

}  // namespace
}  // namespace sorvanta::meetings
