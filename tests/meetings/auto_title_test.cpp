// Automatic titles with a scripted chat: which meetings are asked about, what
// is sent, which replies are accepted and what is stored.
#include "features/meetings/auto_title.h"
#include "meeting_test_util.h"

#include <gtest/gtest.h>

namespace sorvanta::meetings {
namespace {

// Joins count words, each the prefix plus its index, with single spaces; words(3) is "w0 w1 w2".
std::string words(int count, std::string_view prefix = "w") {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i > 0 ? " " : "") + std::string(prefix) + std::to_string(i);
    return out;
}

// Builds a segment with only its text and transcription status set; everything else keeps its
// default.
MeetingSegment segment(std::string text, SegmentStatus status = SegmentStatus::Complete) {
    MeetingSegment s;
    s.text = std::move(text);
    s.transcription_status = status;
    return s;
}

TEST(AutoTitleText, PromptIsTheFixedText) {
    // Pins the prompt's length and both ends, so any edit to the fixed text is caught.
    EXPECT_EQ(kAutoTitleSystemPrompt.size(), 246u);
    EXPECT_TRUE(kAutoTitleSystemPrompt.starts_with("You generate concise titles"));
    EXPECT_TRUE(kAutoTitleSystemPrompt.ends_with("No markdown, no code fences, no extra text."));
}

TEST(AutoTitleText, ExcerptKeepsTheFirst500Words) {
    // A 600-word first segment is cut to 500 words; nothing after it is sent.
    const std::vector<MeetingSegment> long_first{segment(words(600)), segment("later")};
    EXPECT_EQ(auto_title_excerpt(long_first), words(500));

    // Failed segments are skipped, texts trimmed, segments on their own lines,
    // and the word budget runs across segments (Unicode white space splits words).
    const std::vector<MeetingSegment> mixed{segment("  Hello\u00A0there  "), segment("secret", SegmentStatus::Failed),
                                            segment(""), segment(words(499, "x")), segment("a b")};
    // The budget here is two words from the first segment plus 498 from the fourth, 500 in all, so
    // the last segment is left out entirely. The no-break space stays in the text.
    EXPECT_EQ(auto_title_excerpt(mixed), "Hello\u00A0there\n\n" + words(498, "x"));

    const std::vector<MeetingSegment> all_failed{segment("x", SegmentStatus::Failed)};
    EXPECT_EQ(auto_title_excerpt(all_failed), "");
}

TEST(AutoTitleText, RepliesLoseTheirCodeFence) {
    const struct {
        std::string_view reply, cleaned;
    } cases[] = {
        {"  {\"title\":\"A\"}\n", "{\"title\":\"A\"}"},
        {"```json\n{\"title\":\"A\"}\n```", "{\"title\":\"A\"}"},
        {"```\n{\"title\":\"A\"}\n``````", "{\"title\":\"A\"}"},
        {"``````json{}```", "json{}"},
        {"Sure: ```json {}```", "Sure: ```json {}```"},
    };
    // A reply starting with backticks loses that opening run and, when a line feed follows, the
    // rest of that first line; trailing backticks go too. A fence that appears later in the text
    // is left alone.
    for (const auto& c : cases) EXPECT_EQ(clean_auto_title_reply(c.reply), c.cleaned) << c.reply;
}

class AutoTitleTest : public test::MeetingDbTest {
protected:
    struct Call {
        std::string system_prompt, user_message;
        float temperature;
    };

    // Each call records its arguments and returns reply_ as it is at call time. The lambda
    // captures this, so it must not outlive the fixture.
    AutoTitleChat chat() {
        return [this](std::string_view system_prompt, std::string_view user_message,
                      float temperature) -> std::expected<std::string, std::string> {
            calls_.push_back({std::string(system_prompt), std::string(user_message), temperature});
            return reply_;
        };
    }

    // Inserts a segment of meeting m at time 0, leaving transcription_status to the table default.
    void add_segment(std::string_view id, std::string_view text) {
        auto done = sql().execute("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES (?, "
                                  "'m', ?, 0)",
                                  {id, text});
        ASSERT_TRUE(done.has_value());
    }

    // Returns the first row only; a NULL column reads back as the string "NULL".
    std::vector<std::string> name_and_description() {
        return rows(sql(), "SELECT name, description FROM meetings WHERE id = 'm'")[0];
    }

    std::expected<std::string, std::string> reply_;
    std::vector<Call> calls_;
};

TEST_F(AutoTitleTest, ADefaultNamedMeetingIsTitled) {
    insert_meeting("m", "Meeting, Mar 3");
    exec("UPDATE meetings SET description = 'old'");
    add_segment("s", " Let us talk budget. ");
    // Fenced JSON with padded values: both values are trimmed before they are stored, and the old
    // description is replaced.
    reply_ = "```json\n{\"title\": \" Budget review \", \"description\": \" Team discussed budget. \"}\n```";
    auto titled = auto_title_meeting(db(), chat(), "m");
    ASSERT_TRUE(titled.has_value()) << titled.error();
    EXPECT_EQ(*titled, "Budget review");
    EXPECT_EQ(name_and_description(), (std::vector<std::string>{"Budget review", "Team discussed budget."}));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].system_prompt, kAutoTitleSystemPrompt);
    EXPECT_EQ(calls_[0].user_message, "Here is a meeting transcript excerpt:\n\nLet us talk budget.");
    EXPECT_FLOAT_EQ(calls_[0].temperature, 0.3f);

    // A description that is not a string clears the earlier one.
    reply_ = "{\"title\":\"Second\",\"description\":7}";
    // The new name still starts with "Meeting, ", so it counts as a default name and the meeting
    // is titled again.
    exec("UPDATE meetings SET name = 'Meeting, again'");
    ASSERT_TRUE(auto_title_meeting(db(), chat(), "m").has_value());
    EXPECT_EQ(name_and_description(), (std::vector<std::string>{"Second", "NULL"}));
}

TEST_F(AutoTitleTest, ACustomNameIsLeftWithoutAsking) {
    // The check is case sensitive and needs the space after the comma. An empty name also counts
    // as custom, and the result is nullopt.
    for (const char* name : {"Weekly sync", "meeting, Mar 3", "Meeting,Mar 3", ""}) {
        exec("DELETE FROM meetings");
        insert_meeting("m", name);
        add_segment("s", "text");
        auto skipped = auto_title_meeting(db(), chat(), "m");
        ASSERT_TRUE(skipped.has_value()) << name;
        EXPECT_EQ(*skipped, std::nullopt) << name;
    }
    EXPECT_TRUE(calls_.empty());
}

TEST_F(AutoTitleTest, UnusableRepliesQuoteTheWholeReply) {
    insert_meeting("m", "Meeting, Mar 3");
    add_segment("s", "text");
    // Invalid JSON, a blank, missing or non-string title, a top-level array and a trailing comma
    // all fail. The error quotes the raw reply, fence included.
    for (const char* reply : {"not json", "{\"title\":\"   \"}", "{\"description\":\"d\"}", "{\"title\":3}",
                              "[\"title\"]", "```json\n{\"title\":\"A\",}\n```"}) {
        reply_ = reply;
        auto failed = auto_title_meeting(db(), chat(), "m");
        ASSERT_FALSE(failed.has_value()) << reply;
        EXPECT_EQ(failed.error(), std::string("Failed to parse auto-title response: ") + reply);
    }
    // A chat error is passed through unchanged, without the parse prefix.
    reply_ = std::unexpected(std::string("LLM not configured"));
    EXPECT_EQ(auto_title_meeting(db(), chat(), "m").error(), "LLM not configured");
    // None of the failed attempts stored anything.
    EXPECT_EQ(name_and_description(), (std::vector<std::string>{"Meeting, Mar 3", "NULL"}));
}

TEST_F(AutoTitleTest, MissingMeetingOrSegments) {
    // Both of these checks happen before any call to the chat.
    EXPECT_EQ(auto_title_meeting(db(), chat(), "m").error(), "Meeting not found: m");
    insert_meeting("m", "Meeting, Mar 3");
    EXPECT_EQ(auto_title_meeting(db(), chat(), "m").error(), "No transcript segments available for auto-titling");
    EXPECT_TRUE(calls_.empty());

    // Only failed segments: asked with an empty excerpt.
    exec("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s, transcription_status) VALUES "
         "('f', 'm', 'lost', 0, 'failed')");
    reply_ = "{\"title\":\"Quiet\"}";
    ASSERT_TRUE(auto_title_meeting(db(), chat(), "m").has_value());
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].user_message, "Here is a meeting transcript excerpt:\n\n");
}

}  // namespace
}  // namespace sorvanta::meetings
