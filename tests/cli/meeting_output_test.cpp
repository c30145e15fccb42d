// The printed forms of meetings, transcripts and meeting search results.
#include "cli/meeting_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sorvanta::cli {
namespace {

using meetings::Meeting;
using meetings::MeetingSegment;

// This minimal meeting has no duration, description, start or folder. Those fields print as "-" or
// are left out in text, and print as null in JSON.
Meeting standup() {
    Meeting m;
    m.id = "m-1";
    m.name = "Standup";
    m.status = meetings::MeetingStatus::Complete;
    m.created_at = "2026-01-01 00:00:00";
    m.updated_at = "2026-01-01 00:00:00";
    return m;
}

// failed marks the segment Failed; the text transcript skips such segments.
MeetingSegment segment(std::string speaker, std::string text, double start, bool failed = false) {
    MeetingSegment s;
    s.id = "s";
    s.meeting_id = "m-1";
    s.speaker = std::move(speaker);
    s.text = std::move(text);
    s.start_s = start;
    s.transcription_status = failed ? meetings::SegmentStatus::Failed : meetings::SegmentStatus::Complete;
    return s;
}

TEST(MeetingOutput, DurationText) {
    struct Case {
        std::optional<double> seconds;
        const char* text;
    };
    // 3725.9 s is truncated to 3725 s, which is 1 h 2 min 5 s, and under an hour the hour field is
    // omitted. Negative and NaN values print as zero. 1e30 is clamped to 18446744073709551615 s,
    // the largest 64-bit unsigned value, which is 5124095576030431 h plus 15 s.
    for (const Case& c : {Case{3725.9, "1h02m05s"}, Case{59.99, "00m59s"}, Case{3600, "1h00m00s"},
                          Case{std::nullopt, "-"}, Case{-5, "00m00s"}, Case{std::nan(""), "00m00s"},
                          Case{1e30, "5124095576030431h00m15s"}})
        EXPECT_EQ(duration_text(c.seconds), c.text) << c.text;
}

TEST(MeetingOutput, ListAndOneMeetingAsText) {
    std::vector<Meeting> none;
    EXPECT_EQ(print_meetings(none, OutputFormat::text), "No meetings found.");
    EXPECT_EQ(print_meetings(none, OutputFormat::json), "[]");
    std::vector<Meeting> two{standup(), standup()};
    two[1].duration_s = 3725.9;
    // A row is the id, status, duration and name, separated by tabs; a missing duration shows as
    // "-".
    EXPECT_EQ(print_meetings(two, OutputFormat::text), "m-1\tcomplete\t-\tStandup\nm-1\tcomplete\t1h02m05s\tStandup");
    // Description, Started and Folder lines appear only when set. Every line ends in a line feed,
    // the last one included.
    EXPECT_EQ(print_meeting(standup(), OutputFormat::text),
              "ID:          m-1\nName:        Standup\nStatus:      complete\nDuration:    -\n");
    Meeting full = standup();
    full.description = "Daily";
    full.started_at = "2026-01-01 09:00:00";
    full.folder_id = "f1";
    EXPECT_EQ(print_meeting(full, OutputFormat::text),
              "ID:          m-1\nName:        Standup\nDescription: Daily\nStatus:      complete\nDuration:    -\n"
              "Started:     2026-01-01 09:00:00\nFolder:      f1\n");
}

TEST(MeetingOutput, MeetingJsonKeysInOrder) {
    Meeting m = standup();
    m.duration_s = 12.0;
    std::string json = print_meeting(m, OutputFormat::json);
    // Every key is written, in this order, with null for absent values. folderPath is an empty
    // string, and 12.0 keeps its decimal point.
    EXPECT_EQ(json,
              "{\n  \"id\": \"m-1\",\n  \"folderId\": null,\n  \"folderPath\": \"\",\n  \"name\": \"Standup\",\n"
              "  \"description\": null,\n  \"status\": \"complete\",\n  \"audioMode\": \"mic_only\",\n"
              "  \"micRecordingPath\": null,\n  \"systemRecordingPath\": null,\n  \"durationS\": 12.0,\n"
              "  \"startedAt\": null,\n  \"endedAt\": null,\n  \"calendarEventId\": null,\n"
              "  \"scheduledStartAt\": null,\n  \"scheduledEndAt\": null,\n  \"notesFile\": null,\n"
              "  \"sortOrder\": 0,\n  \"createdAt\": \"2026-01-01 00:00:00\",\n"
              "  \"updatedAt\": \"2026-01-01 00:00:00\",\n  \"tags\": [],\n  \"markersCount\": 0,\n"
              "  \"highlightsCount\": 0\n}");
    // A non-finite duration prints as null, which keeps the output valid JSON.
    m.duration_s = std::numeric_limits<double>::infinity();
    EXPECT_NE(print_meeting(m, OutputFormat::json).find("\"durationS\": null"), std::string::npos);
}

TEST(MeetingOutput, TranscriptText) {
    // mic prints as [You], system as [Them], and other speakers by name. A start of 65.4 s shows
    // as 01:05 and 4503 s as 75:03, so minutes are not folded into hours. The failed segment is
    // left out, and text is trimmed.
    std::vector<MeetingSegment> segments{segment("mic", "  Hello ", 65.4), segment("x", "lost", 70, true),
                                         segment("speaker_2", "Bye", 4503), segment("system", "Hi", 1)};
    EXPECT_EQ(print_meeting_transcript(segments, OutputFormat::text),
              "[You] 01:05\nHello\n\nspeaker_2 75:03\nBye\n\n[Them] 00:01\nHi\n\n");
    // Stored text cannot drive the terminal; its line breaks stay.
    std::vector<MeetingSegment> escapes{segment("\x1b[31mRED", "one\x1b[2J\ntwo\x07\r\nthree\rfour", 7)};
    // CR LF and a lone CR both become a line feed. Escape and bell bytes become U+FFFD in the
    // speaker and the text alike.
    EXPECT_EQ(print_meeting_transcript(escapes, OutputFormat::text),
              "\uFFFD[31mRED 00:07\none\uFFFD[2J\ntwo\uFFFD\nthree\nfour\n\n");
    std::vector<MeetingSegment> failed{segment("mic", "lost", 1, true)};
    // When every segment failed, the text form says so, while the JSON form still lists the failed
    // segment with its status.
    EXPECT_EQ(print_meeting_transcript(failed, OutputFormat::text), "(No transcript available)");
    std::string json = print_meeting_transcript(failed, OutputFormat::json);
    EXPECT_NE(json.find("\"transcriptionStatus\": \"failed\""), std::string::npos);
    EXPECT_NE(json.find("\"startS\": 1.0"), std::string::npos);
}

TEST(MeetingOutput, SearchResults) {
    meetings::MeetingSearchResults empty;
    // Empty results print nothing in text, unlike the "No meetings found." of the meeting list.
    EXPECT_EQ(print_meeting_search_results(empty, OutputFormat::text), "");
    EXPECT_EQ(print_meeting_search_results(empty, OutputFormat::json),
              "{\n  \"results\": [],\n  \"total\": 0,\n  \"hasMore\": false\n}");
    meetings::MeetingSearchResults two;
    two.results.push_back({standup(), meetings::MatchedField::Transcript, "Bye", "s2", 125.0});
    two.results.push_back({standup(), meetings::MatchedField::Title, "Standup", std::nullopt, std::nullopt});
    two.total = 2;
    // Each hit prints the meeting row, then an indented line naming the matched field. A timestamp
    // follows a middle dot, and 125 s shows as 2:05, with no padding on the minutes.
    EXPECT_EQ(print_meeting_search_results(two, OutputFormat::text),
              "m-1\tcomplete\t-\tStandup\n  transcript \u00b7 2:05: Bye\nm-1\tcomplete\t-\tStandup\n  title: Standup\n");
    std::string json = print_meeting_search_results(two, OutputFormat::json);
    // A JSON hit lists matchedField, snippet, sourceId and timestampS in that order.
    EXPECT_NE(json.find("\"matchedField\": \"transcript\",\n      \"snippet\": \"Bye\",\n      \"sourceId\": \"s2\",\n"
                        "      \"timestampS\": 125.0\n"),
              std::string::npos)
        << json;
}

}  // namespace
}  // namespace sorvanta::cli
