// Meeting search: terms, the statements and their paging.
#include "features/meetings/search.h"
#include "meeting_test_util.h"

#include <gtest/gtest.h>

namespace sorvanta::meetings {
namespace {

TEST(SearchTerms, SplitTagsAndPhrases) {
    // Expects a leading '#' to mark a tag term and be dropped from its text, tag text to be
    // lowercased, and each fts value to be the text in double quotes followed by '*'. The two
    // spaces between the words must not yield an empty term: exactly two terms come back.
    auto terms = search_terms("#Project  plan");
    ASSERT_TRUE(terms.has_value());
    EXPECT_EQ(*terms, (std::vector<MeetingSearchTerm>{{"project", true, "\"project\"*"}, {"plan", false, "\"plan\"*"}}));
    // A bare "#" has nothing after the mark, so it stays an ordinary term whose text is the '#'
    // itself.
    EXPECT_EQ(*search_terms("#"), (std::vector<MeetingSearchTerm>{{"#", false, "\"#\"*"}}));
    // Lowercasing of tags is expected to reach non-ASCII letters too, not only A to Z.
    EXPECT_EQ(*search_terms("#\xc3\x89"), (std::vector<MeetingSearchTerm>{{"\xc3\xa9", true, "\"\xc3\xa9\"*"}}));
    // The inner double quote is doubled inside the quoted phrase; left single, it would close the
    // phrase early in the full-text match expression.
    EXPECT_EQ(search_terms("a\"b")->front().fts, "\"a\"\"b\"*");
    // The multi-byte space between the ASCII spaces must count as whitespace, so no term is left
    // at all.
    EXPECT_TRUE(search_terms(" \xe3\x80\x80 ")->empty());
    // terms_json writes each term as an object with keys text, tag and fts in that order, escaping
    // the quotes inside fts.
    EXPECT_EQ(terms_json(*terms), R"([{"text":"project","tag":true,"fts":"\"project\"*"},{"text":"plan","tag":false,"fts":"\"plan\"*"}])");

    std::string words;
    // Builds "1 2 ... 32 " with a trailing space: exactly 32 terms, which is the limit and still
    // accepted.
    for (int i = 1; i <= 32; ++i) words += std::to_string(i) + " ";
    EXPECT_TRUE(search_terms(words).has_value());
    // A 33rd term gives an error message rather than a shortened list.
    auto too_many = search_terms(words + "33");
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error(), "Use at most 32 search terms");

    // The splitter hands out one term per call and returns std::nullopt once the input is used up.
    SearchTermSplitter splitter("one two");
    EXPECT_EQ(splitter.next_search_term()->text, "one");
    EXPECT_EQ(splitter.next_search_term()->text, "two");
    EXPECT_EQ(splitter.next_search_term(), std::nullopt);
}

TEST(SearchTerms, StatementEndsAsWritten) {
    EXPECT_TRUE(search_statement().starts_with("\nWITH terms AS (SELECT key AS term,"));
    // With an empty terms table, max(1, ...) keeps the required number of distinct hits at one
    // instead of zero.
    EXPECT_TRUE(search_statement().ends_with("GROUP BY h.meeting_id HAVING count(DISTINCT h.term)=max(1,(SELECT count(*) FROM terms))\n)\n"));
    EXPECT_TRUE(page_clause().starts_with(", page AS (\n        SELECT e.meeting_id"));
    // meeting_id is the last key, so equal scores and dates still order the same way on every
    // page.
    EXPECT_TRUE(page_clause().ends_with("ORDER BY meeting_score DESC,julianday(date) DESC,meeting_id"));
}

using SearchTest = test::MeetingDbTest;

// Defaults ask for the first 20 results; limit and offset are copied into the query as given.
MeetingSearchQuery query_of(std::string text, std::uint32_t limit = 20, std::uint32_t offset = 0) {
    MeetingSearchQuery q;
    q.query = std::move(text);
    q.limit = limit;
    q.offset = offset;
    return q;
}

// Both meetings carry the tag, but only "both" also has "plan" in its title, and every term must
// match.
TEST_F(SearchTest, TagAndTitleTermsMustBothMatch) {
    insert_meeting("both", "Roadmap plan");
    insert_meeting("tag-only", "Other");
    exec("INSERT INTO meeting_tags (meeting_id, tag) VALUES ('both', 'project'), ('tag-only', 'project')");
    auto results = refresh_content_index_and_search(db(), query_of("#Project plan"));
    ASSERT_TRUE(results.has_value()) << results.error();
    ASSERT_EQ(results->results.size(), 1u);
    EXPECT_EQ(results->results[0].meeting.id, "both");
    EXPECT_EQ(results->total, 1u);
}

TEST_F(SearchTest, PagesAndTotals) {
    // The three titles match "budget" equally well, so only the dates decide the order.
    insert_meeting("m1", "Budget one", std::nullopt, "", 0, "2026-01-01 00:00:00");
    insert_meeting("m2", "Budget two", std::nullopt, "", 0, "2026-01-02 00:00:00");
    insert_meeting("m3", "Budget three", std::nullopt, "", 0, "2026-01-03 00:00:00");
    // total counts every match (3) while results holds only the page of 2; has_more is set because
    // 0 + 2 < 3.
    auto first = refresh_content_index_and_search(db(), query_of("budget", 2, 0));
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->total, 3u);
    ASSERT_EQ(first->results.size(), 2u);
    EXPECT_EQ(first->results[0].meeting.id, "m3");  // newest first among equal scores
    EXPECT_TRUE(first->has_more);
    auto last = refresh_content_index_and_search(db(), query_of("budget", 2, 2));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->results.size(), 1u);
    EXPECT_FALSE(last->has_more);
    // A limit of 0 still yields one result, not an empty page.
    EXPECT_EQ(refresh_content_index_and_search(db(), query_of("budget", 0))->results.size(), 1u);
    EXPECT_EQ(refresh_content_index_and_search(db(), query_of(""))->total, 3u);
}

TEST_F(SearchTest, TranscriptHitsWinAndFailedSegmentsNeverMatch) {
    insert_meeting("m", "Weekly sync");
    // The failed segment holds a word found nowhere else, so any match on it would show up.
    exec("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s, transcription_status) VALUES "
         "('s1', 'm', 'we talked about the weekly sync', 125.5, 'complete'), "
         "('s2', 'm', 'zebra crossing', 10, 'failed')");
    auto hit = refresh_content_index_and_search(db(), query_of("weekly"));
    ASSERT_TRUE(hit.has_value()) << hit.error();
    ASSERT_EQ(hit->results.size(), 1u);
    // "weekly" is in the title as well, yet the hit is reported on the transcript segment.
    EXPECT_EQ(hit->results[0].matched_field, MatchedField::Transcript);
    EXPECT_EQ(hit->results[0].source_id, "s1");
    EXPECT_EQ(hit->results[0].timestamp_s, 125.5);
    EXPECT_TRUE(refresh_content_index_and_search(db(), query_of("zebra"))->results.empty());
    EXPECT_TRUE(refresh_content_index_and_search(db(), query_of("a\"b"))->results.empty());
}

}  // namespace
}  // namespace sorvanta::meetings
