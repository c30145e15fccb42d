// The Markdown transcript beside the notes file: labels, times, quotes, the
// order of segments, notes and highlights, and where the file may go.
#include "features/meetings/transcript_file.h"
#include "meeting_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

// Only the exact lowercase "mic" and "system" prefixes get names. "Mic" and unknown speakers pass
// through as written, and an empty speaker stays empty.
TEST(TranscriptLabels, SpeakerLabels) {
    const struct {
        std::string_view speaker, label;
    } cases[] = {
        {"mic", "[You]"},
        {"system", "[Others]"},
        {"mic:speaker_0", "[Local speaker 1]"},
        {"system:session-0:chunk-2:speaker_1", "[Remote speaker 2 (recording 1, section 3)]"},
        {"guest", "guest"},
        {"", ""},
        {"Mic", "Mic"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript_speaker_label(c.speaker), c.label) << c.speaker;
}

// A bare number, a number with '+' or a "speaker_" number is shown plus one, so it is 1-based.
// "-1", "+" and "speaker_" stay as written. 4294967295 becomes 4294967296, so the sum is formed in
// a type wider than 32 bits, while 4294967296 does not parse and passes through. In
// "session-N:chunk-M:rest", the label of rest gets "(recording N+1, section M+1)". Any other
// shape, such as "part" in place of "chunk" or an extra colon part, is left whole.
TEST(TranscriptLabels, SpeakerIdNumbers) {
    const struct {
        std::string_view id, label;
    } cases[] = {
        {"speaker_0", "1"},
        {"7", "8"},
        {"+7", "8"},
        {"speaker_x", "speaker_x"},
        {"-1", "-1"},
        {"+", "+"},
        {"speaker_", "speaker_"},
        {"4294967295", "4294967296"},  // no wrap-around
        {"4294967296", "4294967296"},  // beyond 32 bits: not a number
        {"session-0:chunk-2:speaker_1", "2 (recording 1, section 3)"},
        {"session-4:chunk-0:guest", "guest (recording 5, section 1)"},
        {"session-0:chunk-2", "session-0:chunk-2"},
        {"session-0:part-2:speaker_1", "session-0:part-2:speaker_1"},
        {"session-0:chunk-2:a:b", "session-0:chunk-2:a:b"},
    };
    for (const auto& c : cases) EXPECT_EQ(speaker_label(c.id), c.label) << c.id;
}

// Seconds are truncated (75.9 gives 01:15) and minutes are not capped at 59 (3725 gives 62:05).
// Negative and NaN inputs print 00:00, and 1e30 saturates instead of overflowing.
TEST(TranscriptLabels, MinutesAndSeconds) {
    const struct {
        double seconds;
        std::string_view text;
    } cases[] = {
        {0, "00:00"},
        {75.9, "01:15"},
        {3725, "62:05"},
        {-3, "00:00"},
        {std::nan(""), "00:00"},
        {1e30, "307445734561825860:15"},  // saturates at the largest whole number of seconds
    };
    for (const auto& c : cases) EXPECT_EQ(format_mm_ss(c.seconds), c.text) << c.seconds;
}

// The directory is kept. A name that already ends in ".transcript.md" gets the suffix added once
// more, so the output path differs from the input.
TEST(TranscriptLabels, TranscriptPathBesideTheNotes) {
    const struct {
        std::string_view notes, transcript;
    } cases[] = {
        {"Team/Sync/Sync.notes.md", "Team/Sync/Sync.transcript.md"},
        {"Old/Old.memo.md", "Old/Old.transcript.md"},
        {"a.b/notes.txt", "a.b/notes.transcript.md"},
        {"a.b/notes", "a.b/notes.transcript.md"},
        {"x/x.transcript.md", "x/x.transcript.transcript.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript_file_path(c.notes), c.transcript) << c.notes;
}

// Builds a segment with only id, text and start time set; every other field keeps its default.
MeetingSegment segment(std::string id, std::string text, double start_s = 0) {
    MeetingSegment s;
    s.id = std::move(id);
    s.text = std::move(text);
    s.start_s = start_s;
    return s;
}

// Offsets are byte positions in a segment's text. A reversed start and end are swapped, an end
// past the text is clamped, and a negative offset means the end of the text: -1 and 16 in "a"
// become 16 to 19, which is "fox". An offset inside a multi-byte character gives an empty quote. A
// span over two segments joins the tail of the first and the head of the last with a separator. An
// unknown segment id gives an empty quote.
TEST(TranscriptLabels, HighlightQuotes) {
    const std::vector<MeetingSegment> kept{segment("a", "The quick brown fox"), segment("b", "jumps over"),
                                           segment("u", "caf\xC3\xA9 time")};
    const struct {
        std::string_view start_id;
        std::int32_t start;
        std::string_view end_id;
        std::int32_t end;
        std::string_view quote;
    } cases[] = {
        {"a", 4, "a", 10, "quick"},
        {"a", 10, "a", 4, "quick"},
        {"a", 16, "b", 5, "fox \xE2\x80\xA6 jumps"},
        {"a", 4, "a", 500, "quick brown fox"},
        {"a", -1, "a", 16, "fox"},               // negative: beyond the end
        {"u", 0, "u", 4, ""},                     // inside "é"
        {"u", 0, "u", 5, "caf\xC3\xA9"},
        {"a", 16, "u", 4, "fox \xE2\x80\xA6"},  // the cut part is empty, then trimmed
        {"a", 4, "gone", 3, ""},
    };
    for (const auto& c : cases) {
        MeetingHighlight h;
        h.start_segment_id = c.start_id;
        h.start_offset = c.start;
        h.end_segment_id = c.end_id;
        h.end_offset = c.end;
        EXPECT_EQ(highlight_quote(h, kept), c.quote) << c.start_id << c.start << c.end_id << c.end;
    }
}

// At equal times, Segment sorts before Note and Note before Highlight. Equal keys keep their input
// order, as n1a before n1b shows.
TEST(TranscriptLabels, SortIsStableByTimeThenKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<TranscriptItem> items{
        {5, TranscriptItemKind::Highlight, std::string("h5")}, {5, TranscriptItemKind::Note, std::string("n5")},
        {5, TranscriptItemKind::Segment, std::string("s5")},   {1, TranscriptItemKind::Note, std::string("n1a")},
        {1, TranscriptItemKind::Note, std::string("n1b")},     {nan, TranscriptItemKind::Note, std::string("nan")},
    };
    sort_transcript_items(items);
    std::vector<std::string> order;
    for (const auto& item : items) order.push_back(std::get<std::string>(item.payload));
    // The NaN note compares equal by time to everything: only kinds order it.
    EXPECT_EQ(order, (std::vector<std::string>{"n1a", "n1b", "s5", "n5", "nan", "h5"}));
}

// The meeting name contains a newline, and its notes file is written with an empty body.
// transcript() is the path where the output is expected, beside the notes.
class TranscriptFileTest : public test::MeetingDbTest {
protected:
    void SetUp() override {
        test::MeetingDbTest::SetUp();
        insert_meeting("m", "Weekly\nsync", std::string("Weekly/Weekly.notes.md"));
        write_note("Weekly/Weekly.notes.md", notes_text("m", "Weekly", ""));
    }
    fs::path transcript() const { return notes_dir() / "Weekly/Weekly.transcript.md"; }
};

TEST_F(TranscriptFileTest, GoldenFile) {
    // s3 failed and is dropped. Note k2 holds only spaces, and note k3 has NULL text and a
    // negative time. Highlight h2 ends in the failed segment s3.
    exec("INSERT INTO meeting_transcript_segments (id, meeting_id, speaker, text, start_s, end_s, sort_order, "
         "transcription_status) VALUES "
         "('s1', 'm', 'mic', 'The quick brown fox', 0, 2, 1, 'complete'), "
         "('s2', 'm', 'system:session-0:chunk-2:speaker_1', '  Second part\n', 75.9, 80, 2, 'complete'), "
         "('s3', 'm', 'mic', 'lost', 10, 11, 3, 'failed');"
         "INSERT INTO meeting_markers (id, meeting_id, time_s, text, created_at, updated_at) VALUES "
         "('k1', 'm', 75.9, '  Decide budget ', 'x', 'x'), ('k2', 'm', 5, '   ', 'x', 'x'), "
         "('k3', 'm', -3, NULL, 'x', 'x');"
         "INSERT INTO meeting_highlights (id, meeting_id, start_segment_id, start_offset, end_segment_id, end_offset, "
         "created_at) VALUES ('h1', 'm', 's1', 4, 's1', 10, 'a'), ('h2', 'm', 's1', 0, 's3', 2, 'b');");
    ASSERT_TRUE(write_meeting_transcript_file(db(), "m").has_value());
    const std::string text = sorvanta::test::read_file(transcript());
    std::smatch created;
    // createdAt is the time of writing, so it is captured and only its shape is checked: UTC with
    // "+00:00" and an optional 3, 6 or 9 digit fraction.
    ASSERT_TRUE(std::regex_search(text, created, std::regex("createdAt: \"([^\"]*)\"\n"))) << text;
    EXPECT_TRUE(std::regex_match(created[1].str(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << created[1];
    // The newline in the name becomes a space. The note at -3 s prints 00:00 and comes first.
    // Blank or NULL notes print only their label. Segment text is trimmed. h2 is left out
    // entirely. At 75.9 s the segment comes before the note.
    EXPECT_EQ(text, "---\nid: \"m\"\nname: \"Weekly sync\"\ncreatedAt: \"" + created[1].str() +
                        "\"\n---\n\n# Transcript\n\n"
                        "> [Note 00:00]\n\n"
                        "**[You]** 00:00\nThe quick brown fox\n\n"
                        "> [Highlight 00:00] \"quick\"\n\n"
                        "> [Note 00:05]\n\n"
                        "**[Remote speaker 2 (recording 1, section 3)]** 01:15\nSecond part\n\n"
                        "> [Note 01:15] Decide budget\n\n");
    // The notes file is left as it was.
    EXPECT_EQ(sorvanta::test::read_file(notes_dir() / "Weekly/Weekly.notes.md"), notes_text("m", "Weekly", ""));
}

TEST_F(TranscriptFileTest, NothingIsWrittenWithoutACompleteSegment) {
    exec("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s, transcription_status) VALUES "
         "('s', 'm', 'lost', 1, 'failed')");
    // A meeting whose only segment failed counts as success, yet no file is created.
    ASSERT_TRUE(write_meeting_transcript_file(db(), "m").has_value());
    EXPECT_FALSE(fs::exists(transcript()));
    auto missing = write_meeting_transcript_file(db(), "nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Failed to fetch meeting: Meeting not found");
}

TEST_F(TranscriptFileTest, ANotesPathOutsideTheStorageFolderIsRefused) {
    // The notes file exists, but outside the storage folder.
    const fs::path outside = env_->data_dir() / "outside.notes.md";
    sorvanta::test::write_file(outside, notes_text("m", "Weekly", ""));
    // A relative path that climbs out with ".." is refused, and nothing is written beside the
    // target.
    exec("UPDATE meetings SET notes_file = '../outside.notes.md'");
    exec("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s', 'm', 'hi', 1)");
    auto refused = write_meeting_transcript_file(db(), "m");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("is not inside the meetings folder"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(env_->data_dir() / "outside.transcript.md"));

    // An absolute path outside the folder is refused as well.
    exec(("UPDATE meetings SET notes_file = '" + outside.string() + "'").c_str());
    EXPECT_FALSE(write_meeting_transcript_file(db(), "m").has_value());
    EXPECT_FALSE(fs::exists(env_->data_dir() / "outside.transcript.md"));
}

}  // namespace
}  // namespace sorvanta::meetings
