// Reading meeting rows: lenient state texts, tags split at U+001F, and a
// row that cannot be decoded failing the whole query.
#include "features/meetings/queries.h"
#include "features/meetings/records.h"
#include "meeting_test_util.h"

#include <gtest/gtest.h>

namespace sorvanta::meetings {
namespace {

// Only the exact lower-case texts are recognised; any other text, including a different case or an
// empty one, falls back to a default per kind (Setup, MicOnly, Complete), and the loop checks that
// every status survives a round trip through as_str.
TEST(MeetingRecords, StateTextsAreReadLeniently) {
    EXPECT_EQ(meeting_status_from_str("complete"), MeetingStatus::Complete);
    EXPECT_EQ(meeting_status_from_str("recovered"), MeetingStatus::Recovered);
    EXPECT_EQ(meeting_status_from_str("Complete"), MeetingStatus::Setup);
    EXPECT_EQ(meeting_status_from_str(""), MeetingStatus::Setup);
    EXPECT_EQ(audio_mode_from_str("system_only"), AudioMode::SystemOnly);
    EXPECT_EQ(audio_mode_from_str("dual"), AudioMode::Dual);
    EXPECT_EQ(audio_mode_from_str("SYSTEM_ONLY"), AudioMode::MicOnly);
    EXPECT_EQ(segment_status_from_str("failed"), SegmentStatus::Failed);
    EXPECT_EQ(segment_status_from_str("Failed"), SegmentStatus::Complete);
    for (auto s : {MeetingStatus::Setup, MeetingStatus::Recording, MeetingStatus::Processing, MeetingStatus::Complete,
                   MeetingStatus::Failed, MeetingStatus::Recovered})
        EXPECT_EQ(meeting_status_from_str(as_str(s)), s);
}

TEST(MeetingRecords, TagsSplitAtUnitSeparatorAndTrimmed) {
    EXPECT_TRUE(split_tags("").empty());
    // The trailing separator leaves an empty piece, which is dropped, and the spaces around b are
    // trimmed.
    EXPECT_EQ(split_tags("a\x1f  b \x1f"), (std::vector<std::string>{"a", "b"}));
    // The non-ASCII spaces around y are trimmed as well, and the repeated x is kept in its place,
    // so duplicates and order survive.
    EXPECT_EQ(split_tags("x\x1f\xc2\xa0y\xe3\x80\x80\x1fx"), (std::vector<std::string>{"x", "y", "x"}));
}

using MeetingRowTest = test::MeetingDbTest;

TEST_F(MeetingRowTest, ReadsEveryColumnAndComputedCounts) {
    exec("INSERT INTO meetings (id, name, folder_path, status, audio_mode, duration_s, sort_order) "
         "VALUES ('m1', 'One', 'Work', 'processing', 'dual', 12.5, 3);"
         "INSERT INTO meeting_tags (meeting_id, tag) VALUES ('m1', 'b'), ('m1', 'a');"
         "INSERT INTO meeting_markers (id, meeting_id, time_s) VALUES ('k1', 'm1', 1.0);");
    auto m = get_meeting(db(), "m1");
    ASSERT_TRUE(m.has_value()) << m.error().detail;
    // The outer expected holds the query's success; the inner optional says whether a row with
    // that id exists.
    ASSERT_TRUE(m->has_value());
    const Meeting& meeting = **m;
    EXPECT_EQ(meeting.folder_path, "Work");
    EXPECT_EQ(meeting.status, MeetingStatus::Processing);
    EXPECT_EQ(meeting.audio_mode, AudioMode::Dual);
    EXPECT_EQ(meeting.duration_s, 12.5);
    EXPECT_EQ(meeting.sort_order, 3);
    EXPECT_EQ(meeting.tags.size(), 2u);
    // The counts come from the marker and highlight rows of the meeting, not from a column: one
    // marker row gives 1, no highlight rows give 0.
    EXPECT_EQ(meeting.markers_count, 1);
    EXPECT_EQ(meeting.highlights_count, 0);
    EXPECT_FALSE(meeting.notes_file.has_value());
}

// Row a stays valid throughout, so each failure comes only from row b, and the error detail must
// name the offending column.
TEST_F(MeetingRowTest, AnUndecodableRowFailsTheWholeList) {
    insert_meeting("a", "A");
    insert_meeting("b", "B");
    struct Case {
        const char* update;
        const char* column;
    };
    for (const Case& c : {Case{"UPDATE meetings SET sort_order = 'x' WHERE id = 'b'", "sort_order"},
                          Case{"UPDATE meetings SET sort_order = 4294967296 WHERE id = 'b'", "sort_order"},
                          Case{"UPDATE meetings SET duration_s = 'long' WHERE id = 'b'", "duration_s"}}) {
        // Resets both columns before each case so that only the current case's bad value is in the
        // table.
        exec("UPDATE meetings SET sort_order = 0, duration_s = NULL");
        exec(c.update);
        auto list = list_meetings(db(), std::nullopt);
        ASSERT_FALSE(list.has_value()) << c.update;
        EXPECT_NE(list.error().detail.find(c.column), std::string::npos) << list.error().detail;
    }
}

}  // namespace
}  // namespace sorvanta::meetings
