// The meeting queries: order, folder chains, status stamps and the scalar
// reader the import and reconciliation use.
#include "features/meetings/queries.h"
#include "meeting_test_util.h"

#include <gtest/gtest.h>

namespace sorvanta::meetings {
namespace {

using QueriesTest = test::MeetingDbTest;

std::vector<std::string> ids_of(const std::vector<Meeting>& list) {
    std::vector<std::string> ids;
    for (const auto& m : list) ids.push_back(m.id);
    return ids;
}

// Meetings sort by ascending sort_order, then newest created first: "first" at 0 leads, then "new"
// before "old".
TEST_F(QueriesTest, ListOrdersBySortOrderThenNewestAndFiltersOneFolder) {
    exec("INSERT INTO meeting_folders (id, name) VALUES ('f', 'F'), ('g', 'G');");
    insert_meeting("old", "Old", std::nullopt, "", 1, "2026-01-01 00:00:00");
    insert_meeting("new", "New", std::nullopt, "", 1, "2026-02-01 00:00:00");
    insert_meeting("first", "First", std::nullopt, "", 0, "2025-01-01 00:00:00");
    exec("UPDATE meetings SET folder_id = 'f' WHERE id IN ('old', 'first')");
    auto all = list_meetings(db(), std::nullopt);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(ids_of(*all), (std::vector<std::string>{"first", "new", "old"}));
    auto in_f = list_meetings(db(), std::string("f"));
    ASSERT_TRUE(in_f.has_value());
    EXPECT_EQ(ids_of(*in_f), (std::vector<std::string>{"first", "old"}));
    // An unknown folder yields an empty list, not an error.
    auto none = list_meetings(db(), std::string("nope"));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(ids_of(filter_meetings_by_status(*all, "complete")).size(), 3u);
    // The status filter matches case-sensitively.
    EXPECT_TRUE(filter_meetings_by_status(*all, "Complete").empty());
}

// Segments sort by start; at equal starts the one with an end, "b", comes before the open one,
// "c", and failed segments stay in the list.
TEST_F(QueriesTest, SegmentsInTimeOrderWithFailedOnes) {
    insert_meeting("m", "M");
    exec("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s, end_s, transcription_status) VALUES "
         "('c', 'm', 'c', 5, NULL, 'complete'), ('b', 'm', 'b', 5, 6, 'failed'), ('a', 'm', 'a', 1, 2, 'complete');");
    auto segments = list_meeting_segments(db(), "m");
    ASSERT_TRUE(segments.has_value()) << segments.error().detail;
    ASSERT_EQ(segments->size(), 3u);
    EXPECT_EQ((*segments)[0].id, "a");
    EXPECT_EQ((*segments)[1].id, "b");
    EXPECT_EQ((*segments)[1].transcription_status, SegmentStatus::Failed);
    EXPECT_EQ((*segments)[2].id, "c");
}

TEST_F(QueriesTest, FolderChainOutermostFirstAndEndsOnCycles) {
    exec("INSERT INTO meeting_folders (id, parent_id, name) VALUES ('a', NULL, 'A'), ('b', 'a', 'B'), ('c', 'b', 'C');"
         "INSERT INTO meeting_folders (id, parent_id, name) VALUES ('x', 'y', 'X'), ('y', 'x', 'Y');");
    // The chain follows parent links and lists names outermost first.
    EXPECT_EQ(*meeting_folder_chain(db(), "c"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(meeting_folder_chain(db(), "none")->empty());
    auto cycle = meeting_folder_chain(db(), "x");
    ASSERT_TRUE(cycle.has_value());
    // A cycle stops after 20 entries, the last being the starting folder's name; an unknown id
    // gives an empty chain.
    EXPECT_EQ(cycle->size(), 20u);
    EXPECT_EQ(cycle->back(), "X");
}

// started_at is set by "recording" only while it is NULL and ended_at by an ending status only
// while it is NULL, so the overwritten texts survive later updates; an unknown id is no error.
TEST_F(QueriesTest, StatusStampsAreSetOnce) {
    insert_meeting("m", "M");
    exec("UPDATE meetings SET started_at = NULL, ended_at = NULL");
    ASSERT_TRUE(update_meeting_status(db(), "m", "recording").has_value());
    exec("UPDATE meetings SET started_at = 'first'");
    ASSERT_TRUE(update_meeting_status(db(), "m", "recording").has_value());
    ASSERT_TRUE(update_meeting_status(db(), "m", "failed").has_value());
    exec("UPDATE meetings SET ended_at = 'failure'");
    ASSERT_TRUE(update_meeting_status(db(), "m", "complete").has_value());
    auto row = rows(sql(), "SELECT status, started_at, ended_at FROM meetings WHERE id = 'm'");
    EXPECT_EQ(row[0], (std::vector<std::string>{"complete", "first", "failure"}));
    ASSERT_TRUE(update_meeting_status(db(), "nobody", "complete").has_value());
}

TEST_F(QueriesTest, OptionalI32ReadsNullAsZero) {
    auto connection = db().acquire();
    ASSERT_TRUE(connection.has_value());
    // MAX over no rows gives NULL, read as 0; a real is truncated, 7.9 giving 7.
    EXPECT_EQ(*fetch_optional_i32(**connection, "SELECT MAX(sort_order) FROM meetings", {}), std::optional<int>(0));
    EXPECT_EQ(*fetch_optional_i32(**connection, "SELECT 7.9", {}), std::optional<int>(7));
    // No row at all gives nullopt, and a value beyond the 32-bit range is an error.
    EXPECT_EQ(*fetch_optional_i32(**connection, "SELECT 1 WHERE 0", {}), std::nullopt);
    EXPECT_FALSE(fetch_optional_i32(**connection, "SELECT 3000000000", {}).has_value());
}

}  // namespace
}  // namespace sorvanta::meetings
