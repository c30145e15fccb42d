// The rows of an imported recording: numbering of meetings, sessions and
// segments, the audio source with its lifetime counter, the accumulated
// duration and the title.
#include "features/meetings/import_records.h"
#include "meeting_test_util.h"
#include "platform/ids.h"

#include <gtest/gtest.h>

namespace sorvanta::meetings {
namespace {

using ImportRecordsTest = test::MeetingDbTest;

// A new meeting gets a UUID, Setup status, Dual audio, no folder, and a sort_order one above the
// current maximum.
TEST_F(ImportRecordsTest, MeetingsAreNumberedAfterTheLargestSortOrder) {
    auto first = create_meeting(db(), "One", std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error().detail;
    EXPECT_TRUE(platform::is_uuid(first->id));
    EXPECT_EQ(first->sort_order, 1);
    EXPECT_EQ(first->name, "One");
    EXPECT_EQ(first->status, MeetingStatus::Setup);
    EXPECT_EQ(first->audio_mode, AudioMode::Dual);
    EXPECT_EQ(first->folder_id, std::nullopt);
    // quote() shows that folder_path is stored as an empty string, not NULL.
    EXPECT_EQ(value(sql(), "SELECT quote(folder_path) FROM meetings"), "''");
    EXPECT_EQ(create_meeting(db(), "Two", std::nullopt)->sort_order, 2);
    exec("UPDATE meetings SET sort_order = 7 WHERE name = 'Two'");
    // After Two is raised to 7 the next number is 8, not 3, since only the maximum counts.
    EXPECT_EQ(create_meeting(db(), "Three", std::nullopt)->sort_order, 8);
}

TEST_F(ImportRecordsTest, FolderPathFollowsTheChainAndAnUnknownFolderIsRefused) {
    exec("INSERT INTO meeting_folders (id, parent_id, name) VALUES ('team', NULL, 'Team'), ('sync', 'team', 'Sync')");
    auto meeting = create_meeting(db(), "Weekly", std::string("sync"));
    ASSERT_TRUE(meeting.has_value()) << meeting.error().detail;
    // The folder path joins the names from the outermost folder down: "sync" under "team" gives
    // "Team/Sync".
    EXPECT_EQ(meeting->folder_path, "Team/Sync");
    EXPECT_EQ(meeting->folder_id, "sync");

    auto refused = create_meeting(db(), "Lost", std::string("nope"));
    ASSERT_FALSE(refused.has_value());
    // The unknown id is refused by the database's foreign key, and the error detail carries its
    // message; no meeting row is left behind.
    EXPECT_NE(refused.error().detail.find("FOREIGN KEY constraint failed"), std::string::npos) << refused.error().detail;
    EXPECT_EQ(value(sql(), "SELECT COUNT(*) FROM meetings"), "1");
}

TEST_F(ImportRecordsTest, SessionsAndSegmentsCountUpPerMeeting) {
    auto meeting = create_meeting(db(), "M", std::nullopt);
    ASSERT_TRUE(meeting.has_value());
    // With no segments yet the next session is 1.
    EXPECT_EQ(*next_meeting_session(db(), meeting->id), 1);

    auto first = insert_meeting_segment(db(), meeting->id, "mic", "hello", 1.5, 2.5, 1);
    ASSERT_TRUE(first.has_value()) << first.error().detail;
    // sort_order counts up within the meeting, and a new segment is Complete with no retries.
    EXPECT_EQ(first->sort_order, 1);
    EXPECT_EQ(first->text, "hello");
    EXPECT_EQ(first->speaker, "mic");
    EXPECT_EQ(first->end_s, 2.5);
    EXPECT_EQ(first->transcription_status, SegmentStatus::Complete);
    EXPECT_EQ(first->retry_count, 0);
    auto second = insert_meeting_segment(db(), meeting->id, "mic", "open end", 3, std::nullopt, 1);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->sort_order, 2);
    EXPECT_EQ(second->end_s, std::nullopt);
    // An end of nullopt is stored as SQL NULL.
    EXPECT_EQ(value(sql(), "SELECT quote(end_s) FROM meeting_transcript_segments WHERE sort_order = 2"), "NULL");
    // Once segments carry 1 in their last argument, the next session is 2.
    EXPECT_EQ(*next_meeting_session(db(), meeting->id), 2);

    // Another meeting starts its own numbering.
    auto other = create_meeting(db(), "Other", std::nullopt);
    EXPECT_EQ(insert_meeting_segment(db(), other->id, "mic", "x", 0, 1, 1)->sort_order, 1);
}

TEST_F(ImportRecordsTest, OnlyAMeetingsFirstAudioSourceCountsAndByItsType) {
    // rows yields text, so counters are compared as strings or read with stoi.
    auto counts = [&] { return rows(sql(), "SELECT recorded, imported FROM meeting_lifetime_counts WHERE id = 1")[0]; };
    const auto before = counts();
    auto imported = create_meeting(db(), "Imported", std::nullopt);
    auto source = add_meeting_audio_source(db(), imported->id, 1, "import", std::string("a.wav"), 0.0);
    ASSERT_TRUE(source.has_value()) << source.error().detail;
    EXPECT_TRUE(platform::is_uuid(*source));
    // A second import source of the same meeting, at session 2, adds no count.
    ASSERT_TRUE(add_meeting_audio_source(db(), imported->id, 2, "import", std::nullopt, 4.0).has_value());
    auto after_import = counts();
    EXPECT_EQ(after_import[0], before[0]);
    // An "import" source bumps imported only, once per meeting.
    EXPECT_EQ(std::stoi(after_import[1]), std::stoi(before[1]) + 1);

    auto recorded = create_meeting(db(), "Recorded", std::nullopt);
    ASSERT_TRUE(add_meeting_audio_source(db(), recorded->id, 1, "mic", std::nullopt, 0.0).has_value());
    auto after_record = counts();
    // A "mic" source bumps recorded and leaves imported alone.
    EXPECT_EQ(std::stoi(after_record[0]), std::stoi(before[0]) + 1);
    EXPECT_EQ(after_record[1], after_import[1]);

    ASSERT_TRUE(set_audio_source_end(db(), *source, 12.25).has_value());
    // The end is set only on the source whose id was returned; the session-2 row keeps NULL.
    EXPECT_EQ(rows(sql(), "SELECT session, source_type, quote(source_name), start_s, end_s FROM meeting_audio_sources "
                          "WHERE meeting_id = ? ORDER BY session",
                   {std::string_view(imported->id)}),
              (std::vector<std::vector<std::string>>{{"1", "import", "'a.wav'", "0.0", "12.25"},
                                                     {"2", "import", "NULL", "4.0", "NULL"}}));
}

TEST_F(ImportRecordsTest, AFailedSourceInsertLeavesTheCounterAlone) {
    const std::string before = value(sql(), "SELECT imported FROM meeting_lifetime_counts WHERE id = 1");
    // No such meeting: the source's foreign key refuses it inside the transaction.
    EXPECT_FALSE(add_meeting_audio_source(db(), "nope", 1, "import", std::nullopt, 0.0).has_value());
    // The counter is unchanged, so its bump does not outlive the refused insert.
    EXPECT_EQ(value(sql(), "SELECT imported FROM meeting_lifetime_counts WHERE id = 1"), before);
    EXPECT_EQ(value(sql(), "SELECT COUNT(*) FROM meeting_audio_sources"), "0");
}

TEST_F(ImportRecordsTest, RecordingDurationAccumulatesAndThePathIsOverwritten) {
    auto meeting = create_meeting(db(), "M", std::nullopt);
    ASSERT_TRUE(append_meeting_recording(db(), meeting->id, std::string("a.wav"), 1.5).has_value());
    EXPECT_EQ(rows(sql(), "SELECT mic_recording_path, duration_s FROM meetings")[0],
              (std::vector<std::string>{"a.wav", "1.5"}));
    ASSERT_TRUE(append_meeting_recording(db(), meeting->id, std::nullopt, 2.25).has_value());
    // The duration adds, 1.5 plus 2.25 giving 3.75, while the path is replaced outright, even by
    // nullopt.
    EXPECT_EQ(rows(sql(), "SELECT mic_recording_path, duration_s FROM meetings")[0],
              (std::vector<std::string>{"NULL", "3.75"}));
}

TEST_F(ImportRecordsTest, StartTimeAndTitleUpdates) {
    auto meeting = create_meeting(db(), "Meeting, Mar 3", std::nullopt);
    ASSERT_TRUE(set_meeting_started_at(db(), meeting->id, "2026-03-03T10:00:00+00:00").has_value());
    ASSERT_TRUE(update_meeting_title(db(), meeting->id, "Budget", std::string("About money.")).has_value());
    EXPECT_EQ(rows(sql(), "SELECT started_at, name, description FROM meetings")[0],
              (std::vector<std::string>{"2026-03-03T10:00:00+00:00", "Budget", "About money."}));
    // A description of nullopt clears the column to NULL.
    ASSERT_TRUE(update_meeting_title(db(), meeting->id, "Budget review", std::nullopt).has_value());
    EXPECT_EQ(rows(sql(), "SELECT name, description FROM meetings")[0],
              (std::vector<std::string>{"Budget review", "NULL"}));
    // An id that matches nothing changes nothing and is no error.
    EXPECT_TRUE(update_meeting_title(db(), "nope", "X", std::nullopt).has_value());
    EXPECT_TRUE(set_audio_source_end(db(), "nope", 1).has_value());
}

}  // namespace
}  // namespace sorvanta::meetings
