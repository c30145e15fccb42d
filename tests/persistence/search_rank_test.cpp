// The search's ranking against the full-text index's own BM25: equal scores
// for a query of several phrases, the same order for one phrase.
#include "db_test_util.h"
#include "features/persistence/search_rank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvanta::persistence {
namespace {

using test::connect;
using test::exec;
using test::rows;
using test::TempDir;
using test::value;

// Each test starts from a fresh copy of the migrated database in its own temporary folder, with
// the eleven rows below inserted; the tests then read them back through transcription_fts.
class SearchRankTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::copy_migrated_database(dir_.path());
        conn_ = connect(dir_.path() / "sorvanta.sqlite");
        // Rows of many lengths, matching in the text, the title or the notes,
        // once or many times, and one phrase in most rows (the engine's
        // frequency factor then has its floor).
        const std::vector<std::vector<std::string>> texts = {
            {"apple", "", ""},
            {"apple pie and an apple tart", "", ""},
            {"a long text about nothing much, then apple pie at the end of many words", "", ""},
            {"banana bread", "Apple day", ""},
            {"banana split", "", "notes on apple pie"},
            {"apple apple apple apple", "Apple", "apple"},
            {"applesauce with banana", "", ""},
            {"pie", "", ""},
            {"apple pie", "", ""},
            {"apple pie", "", ""},
            {"something else entirely with no fruit in it at all", "", ""},
        };
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // The row's position in `texts` is its id. NULLIF stores an empty title or notes as
            // NULL rather than as an empty string.
            auto done = conn_->execute(
                "INSERT INTO transcription_index (id, created_at, updated_at, status, source, full_text, title, "
                "source_notes) VALUES (?, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', 'complete', "
                "'Dictation', ?, NULLIF(?, ''), NULLIF(?, ''))",
                {SqlParam{std::string_view(std::to_string(i))}, SqlParam{std::string_view(texts[i][0])},
                 SqlParam{std::string_view(texts[i][1])}, SqlParam{std::string_view(texts[i][2])}});
            // Stops SetUp at the first insert that fails and shows the database's message.
            ASSERT_TRUE(done.has_value()) << done.error().message();
        }
    }

    // `order` is pasted into the SQL and `match` is bound. The trailing rowid breaks ties, so rows
    // with equal scores (such as the two "apple pie" rows) come out in a fixed order and two
    // orderings can be compared as whole vectors.
    std::vector<std::vector<std::string>> ranked(const std::string& order, const std::string& match) {
        return rows(*conn_,
                    "SELECT rowid FROM transcription_fts WHERE transcription_fts MATCH ? ORDER BY " + order + ", rowid",
                    {SqlParam{std::string_view(match)}});
    }

    // Declared before `conn_`, so it is destroyed after it: the connection closes before its
    // folder is removed.
    TempDir dir_;
    std::unique_ptr<Connection> conn_;
};

TEST_F(SearchRankTest, OnePhraseRanksAsTheIndexDoes) {
    for (const char* match : {"\"apple\"*", "\"apple pie\"*", "\"ban\"*", "\"pie\"", "\"something else\"*"}) {
        const auto expected = ranked("bm25(transcription_fts)", match);
        // A query matching nothing would give two empty lists that compare equal, so every query
        // must match.
        EXPECT_FALSE(expected.empty()) << match;
        // Only the order is compared here, not the scores themselves.
        EXPECT_EQ(ranked(std::string(kSearchRankFunction) + "(transcription_fts)", match), expected) << match;
    }
}

TEST_F(SearchRankTest, SeveralPhrasesScoreAsTheIndexDoes) {
    for (const char* match : {"apple OR pie", "apple pie", "\"apple pie\" OR banana", "app* OR bread", "apple NOT pie"}) {
        // As above, a count of zero would make the next check pass for nothing.
        EXPECT_NE(value(*conn_, "SELECT count(*) FROM transcription_fts WHERE transcription_fts MATCH ?",
                        {SqlParam{std::string_view(match)}}),
                  "0")
            << match;
        // Uses `!=` on the two scores, so each matched row must score exactly what bm25 gives, not
        // merely close to it.
        EXPECT_EQ(value(*conn_,
                        std::string("SELECT count(*) FROM transcription_fts WHERE transcription_fts MATCH ? AND ") +
                            kSearchRankFunction + "(transcription_fts) != bm25(transcription_fts)",
                        {SqlParam{std::string_view(match)}}),
                  "0")
            << match;
    }
}

}  // namespace
}  // namespace sorvanta::persistence
