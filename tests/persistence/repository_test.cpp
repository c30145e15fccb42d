// Storing, fetching, listing, counting and searching transcriptions.
#include "db_test_util.h"
#include "features/persistence/database.h"
#include "features/persistence/repository.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace sorvanta::persistence {
namespace {

using dictation_style::AppliedSnippetSnapshot;
using dictation_style::DictationStyleMetadata;
using test::connect;
using test::exec;
using test::rows;
using test::TempDir;
using test::value;

// Each test gets a fresh temporary data dir holding a copy of an already migrated database. A
// repository is opened on it, and a second raw connection is kept for seeding and inspecting
// tables directly.
class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The migrated copy must be in place before Database::open; data_dir() must then report
        // the directory the database was opened on.
        test::copy_migrated_database(dir_.path());
        auto opened = Database::open(dir_.path());
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        repo_.emplace(std::move(*opened));
        EXPECT_EQ(repo_->data_dir(), dir_.path());
        // The raw connection opens the same file the repository uses, so rows written through one
        // are visible to queries through the other.
        conn_ = connect(dir_.path() / "sorvanta.sqlite");
    }

    // A row as the desktop application might have written it.
    void insert(std::string_view id, std::string_view status, std::string_view updated_at,
                std::string_view source = "Dictation", std::string_view text = "some text",
                std::string_view created_at = "2026-01-01T00:00:00+00:00") {
        // Only the index columns the tests filter or sort on are written; every other column keeps
        // its schema default. Values are bound as parameters, so ids containing quotes go in as
        // plain text.
        auto done = conn_->execute(
            "INSERT INTO transcription_index (id, created_at, updated_at, status, source, full_text) VALUES (?, ?, ?, ?, ?, ?)",
            {SqlParam{id}, SqlParam{created_at}, SqlParam{updated_at}, SqlParam{status}, SqlParam{source}, SqlParam{text}});
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }

    // Reduces a query result to its ids, in order. A failed result records a test failure and
    // yields an empty list, so the caller's comparison still runs.
    std::vector<std::string> ids(const std::expected<std::vector<TranscriptionRecord>, DatabaseError>& records) {
        EXPECT_TRUE(records.has_value()) << records.error().message();
        std::vector<std::string> out;
        if (records)
            for (const auto& r : *records) out.push_back(r.id);
        return out;
    }

    // Declared first so that it is destroyed last: members are destroyed in reverse order, so the
    // directory outlives the repository and the connection.
    TempDir dir_;
    std::optional<TranscriptionRepository> repo_;
    std::unique_ptr<Connection> conn_;
};

TranscriptionRecord full_record() {
    // Every settable field gets a non-default value, including non-ASCII text, a custom style
    // target and an Other source, so one round trip exercises each column's encoding.
    auto r = TranscriptionRecord::new_record();
    r.recording_path = "recordings/a.wav";
    r.voice_recording_path = "recordings/a.voice.ogg";
    r.duration_s = 12.5;
    r.speech_duration_s = 10.25;
    r.text = "Hello there, \"friend\" — ünïcode ✓";
    r.raw_text = "hello there friend";
    r.applied_snippets = {{"sig", "signature"}, {"addr", "my address"}};
    r.pre_style_text = "before style";
    r.dictation_style_metadata = DictationStyleMetadata{
        dictation_style::CustomStyleTarget{"style-1"}, "Mine", dictation_style::StyleReason::context_rule,
        "rule", std::nullopt, "com.example.app", dictation_style::MatchedIdentifierKind::app_id, std::nullopt,
        dictation_style::ProcessingMode::fast_style, dictation_style::ProcessingReason::short_text, "model-x"};
    r.romanized_text = "romanized";
    r.provider = "openai";
    r.model = "whisper-1";
    r.language = "en";
    r.status = TranscriptionStatus::Complete;
    r.title = "A title";
    r.tags = {"work", "idea"};
    r.error_message = "none";
    r.error_at = "2026-01-01T00:00:00+00:00";
    r.source = TranscriptionSource{TranscriptionSource::Kind::Other, "Podcast"};
    r.source_notes = "episode 4";
    r.is_fallback = true;
    r.input_device = "USB mic";
    return r;
}

TEST_F(RepositoryTest, ARecordReadsBackAsItWasSaved) {
    auto record = full_record();
    auto saved = repo_->save_transcription(record);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    auto got = repo_->get_transcription(record.id);
    ASSERT_TRUE(got.has_value() && got->has_value());
    // Equality over the whole record shows that every field survives save and get.
    EXPECT_EQ(**got, record);
    // The text is under 200 characters, so the preview equals it. Tags and snippets are stored as
    // compact JSON, with snippet fields named original and matched_trigger. Style metadata uses
    // camelCase keys and explicit nulls, is_fallback is stored as 1, and an Other source as its
    // bare text.
    EXPECT_EQ(rows(*conn_, "SELECT text_preview, tags, applied_shortcuts, dictation_style_metadata, is_fallback, source "
                           "FROM transcription_index"),
              (std::vector<std::vector<std::string>>{
                  {record.text, R"(["work","idea"])",
                   R"([{"original":"sig","matched_trigger":"signature"},{"original":"addr","matched_trigger":"my address"}])",
                   R"({"target":{"kind":"custom","id":"style-1"},"styleLabel":"Mine","reason":"context_rule","ruleId":"rule",)"
                   R"("ruleName":null,"matchedIdentifier":"com.example.app","matchedIdentifierKind":"appId","contextLabel":null,)"
                   R"("processingMode":"fastStyle","processingReason":"shortText","modelUsed":"model-x"})",
                   "1", "Podcast"}}));

    // A fresh record stores empty JSON arrays, NULL style metadata, and empty strings rather than
    // NULL for its text.
    auto empty = TranscriptionRecord::new_record();
    ASSERT_TRUE(repo_->save_transcription(empty).has_value());
    EXPECT_EQ(rows(*conn_, "SELECT tags, applied_shortcuts, dictation_style_metadata, full_text, text_preview, status, source "
                           "FROM transcription_index WHERE id = ?", {SqlParam{std::string_view(empty.id)}}),
              (std::vector<std::vector<std::string>>{{"[]", "[]", "NULL", "", "", "pending", "Dictation"}}));
}

TEST_F(RepositoryTest, SavingAgainUpdatesTheRowInPlace) {
    auto record = full_record();
    record.created_at = "2026-01-01T08:00:00+00:00";
    ASSERT_TRUE(repo_->save_transcription(record).has_value());
    auto rowid = value(*conn_, "SELECT rowid FROM transcription_index");
    // version_count is changed through the raw connection to show that a later save leaves it
    // alone.
    exec(*conn_, "UPDATE transcription_index SET version_count = 3");

    record.created_at = "2030-01-01T00:00:00+00:00";
    record.updated_at = "2030-01-01T00:00:00+00:00";
    record.text = "replacement words";
    record.title.reset();
    record.is_fallback = false;
    // The second save updates the existing row: the rowid is unchanged and created_at keeps its
    // first value although the record now differs. updated_at, text, title and is_fallback take
    // the new values, and version_count stays 3.
    ASSERT_TRUE(repo_->save_transcription(record).has_value());

    EXPECT_EQ(rows(*conn_, "SELECT rowid, created_at, updated_at, full_text, title, version_count, is_fallback FROM transcription_index"),
              (std::vector<std::vector<std::string>>{
                  {rowid, "2026-01-01T08:00:00+00:00", "2030-01-01T00:00:00+00:00", "replacement words", "NULL", "3", "0"}}));
    // The full-text index follows the update: the new words are found and the old ones no longer
    // are.
    auto found = repo_->search_transcriptions({.text = "replacement"});
    EXPECT_EQ(ids(found), std::vector<std::string>{record.id});
    EXPECT_TRUE(ids(repo_->search_transcriptions({.text = "friend"})).empty());
}

TEST_F(RepositoryTest, GetFindsNothingForAnUnknownOrOddId) {
    insert("real", "complete", "2026-01-01T00:00:00+00:00");
    // Ids that look like injection or wildcards are bound literally, so none of them matches
    // "real". An unknown id is a successful result holding no record, not an error.
    for (std::string_view id : {"", "not-a-uuid", "' OR '1'='1", "real%"}) {
        auto got = repo_->get_transcription(id);
        ASSERT_TRUE(got.has_value());
        EXPECT_FALSE(got->has_value()) << id;
    }
}

TEST_F(RepositoryTest, RowsAreReadTolerantly) {
    // An unknown status and lower-case "file" are stored here to see how a read maps values
    // outside the regular forms.
    insert("a", "weird", "2026-01-01T00:00:00+00:00", "file");
    exec(*conn_, "UPDATE transcription_index SET tags = ' [\"x\", \"y\"] ', applied_shortcuts = 'null', "
                 "dictation_style_metadata = '{\"target\":{\"kind\":\"builtIn\"},\"styleLabel\":\"x\",\"reason\":\"default_style\"}', "
                 "is_fallback = 2, full_text = NULL");
    auto got = repo_->get_transcription("a");
    ASSERT_TRUE(got.has_value() && got->has_value());
    const auto& r = **got;
    // The unknown status reads as Pending and "file" as an Other source. Any non-zero is_fallback
    // is true, and JSON null snippets read as empty. Metadata without all its fields reads as
    // absent, and a NULL full_text reads as empty text.
    EXPECT_EQ(r.status, TranscriptionStatus::Pending);
    EXPECT_EQ(r.source, (TranscriptionSource{TranscriptionSource::Kind::Other, "file"}));
    EXPECT_EQ(r.tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(r.applied_snippets.empty());
    EXPECT_FALSE(r.dictation_style_metadata.has_value());
    EXPECT_TRUE(r.is_fallback);
    EXPECT_EQ(r.text, "");

    // Written back, the irregular values come out in their regular form.
    ASSERT_TRUE(repo_->save_transcription(r).has_value());
    // The status was already mapped to Pending on read, so it is saved as "pending", while the
    // source keeps its raw text.
    EXPECT_EQ(rows(*conn_, "SELECT status, source, is_fallback, applied_shortcuts, full_text FROM transcription_index"),
              (std::vector<std::vector<std::string>>{{"pending", "file", "1", "[]", ""}}));

    // Each of these forms is not a bare JSON array of strings, so each reads as no tags.
    for (const char* tags : {"not json", "{\"a\":1}", "[\"a\", 1]", "[\"a\"] x", "\"a\""}) {
        ASSERT_TRUE(conn_->execute("UPDATE transcription_index SET tags = ?", {SqlParam{std::string_view(tags)}}));
        EXPECT_TRUE((*repo_->get_transcription("a"))->tags.empty()) << tags;
    }
}

TEST_F(RepositoryTest, ARowThatCannotBeReadFailsTheQuery) {
    // The schema keeps these columns filled; a query that lacks a column or
    // yields NULL or a blob fails with the reader's error.
    struct Case {
        const char* replace;
        const char* with;
        const char* message;
    };
    // The built list SQL is edited so one column is NULL, a blob or missing. Its rows are then
    // read one by one through TranscriptionRow::from_row to get the reader's error. The two
    // parameters bound below fill the LIMIT and OFFSET placeholders.
    const auto base = build_list_query({}).sql;
    for (auto [from, to, message] :
         {Case{"t.status,", "NULL AS status,", "SQLite error: error occurred while decoding column \"status\": unexpected null"},
          Case{"t.title,", "x'00' AS title,",
               "SQLite error: error occurred while decoding column \"title\": mismatched types; expected TEXT, found BLOB"},
          Case{"t.input_device,", "", "SQLite error: no column found for name: input_device"}}) {
        insert("r", "complete", "2026-01-01T00:00:00+00:00");
        auto sql = base;
        // Each replaced fragment must occur in the built SQL; if find returned npos, replace would
        // throw out_of_range.
        sql.replace(sql.find(from), std::string_view(from).size(), to);
        std::optional<DatabaseError> error;
        auto done = conn_->query(sql, {SqlParam{std::int64_t{50}}, SqlParam{std::int64_t{0}}},
                                 [&](const Row& row) -> std::expected<void, DatabaseError> {
                                     auto read = TranscriptionRow::from_row(row);
                                     if (!read) return std::unexpected(read.error());
                                     return {};
                                 });
        ASSERT_FALSE(done.has_value()) << from;
        EXPECT_EQ(done.error().message(), message);
        // Emptying the table makes each case start with a single row.
        exec(*conn_, "DELETE FROM transcription_index");
    }
}

TEST_F(RepositoryTest, ComputedColumnsReadTheNewestRows) {
    insert("t", "complete", "2026-01-01T00:00:00+00:00");
    insert("other", "complete", "2026-01-01T00:00:00+00:00");
    // Two transcriptions get child rows, so the aggregates for t can be checked to ignore the rows
    // that belong to "other".
    exec(*conn_, R"(
        INSERT INTO dictation_groups (id, name) VALUES ('g', 'Group name');
        INSERT INTO dictation_lists (id, name) VALUES ('l', 'List name');
        UPDATE transcription_index SET group_id = 'g', list_id = 'l', version_count = 2 WHERE id = 't';
        INSERT INTO skill_results (id, transcription_id, skill_id, skill_name, output, model_used, created_at) VALUES
            ('s1', 't', 'k', 'n', 'o', 'm', 'x'), ('s2', 't', 'k', 'n', 'o', 'm', 'x'), ('s3', 'other', 'k', 'n', 'o', 'm', 'x');
        INSERT INTO pipeline_latency_metrics (created_at, transcription_id, latency_ms, style_latency_ms) VALUES
            ('x', 't', 100, 7), ('x', 't', 200, NULL), ('x', 'other', 999, 9);
        INSERT INTO provider_metrics (created_at, operation_type, transcription_id, provider, latency_ms, success) VALUES
            ('x', 'transcription', 't', 'p', 30, 1), ('x', 'transcription', 't', 'p', 40, 1), ('x', 'llm_postprocessing', 't', 'p', 50, 1);
        INSERT INTO transcription_versions (id, transcription_id, version_number, created_at) VALUES
            (10, 't', 2, 'x'), (11, 't', 1, 'x');
    )");
    auto got = repo_->get_transcription("t");
    ASSERT_TRUE(got.has_value() && got->has_value());
    const auto& r = **got;
    // Only t's two skill results are counted, not the one belonging to "other".
    EXPECT_EQ(r.skill_result_count, 2u);
    // Pipeline values come from the last inserted row for t: 200, with its NULL style latency
    // rather than the first row's 7. Provider latency is 40, from the later transcription row; the
    // llm_postprocessing row's 50 is ignored.
    EXPECT_EQ(r.pipeline_latency_ms, 200u);
    EXPECT_EQ(r.style_latency_ms, std::nullopt);
    EXPECT_EQ(r.provider_latency_ms, 40u);
    // The version with the highest version_number (2) is active, so its id 10 is chosen even
    // though id 11 is larger.
    EXPECT_EQ(r.active_version_id, 10u);
    EXPECT_EQ(r.version_count, 2u);
    EXPECT_EQ(r.group_name, "Group name");
    EXPECT_EQ(r.list_name, "List name");

    // The per-row look-ups go through the indexes, not a scan of each table.
    auto plan = rows(*conn_, "EXPLAIN QUERY PLAN " + build_list_query({}).sql,
                     {SqlParam{std::int64_t{50}}, SqlParam{std::int64_t{0}}});
    std::string details;
    for (auto& row : plan) details += row.back() + "\n";
    for (const char* index : {"idx_skill_results_transcription_id", "idx_pipeline_latency_metrics_transcription_id",
                              "idx_provider_metrics_transcription_lookup", "idx_transcription_versions_tid"})
        EXPECT_NE(details.find(index), std::string::npos) << index << "\n" << details;
    for (const char* table : {"skill_results", "pipeline_latency_metrics", "provider_metrics", "transcription_versions"})
        EXPECT_EQ(details.find(std::string("SCAN ") + table), std::string::npos) << details;
}

TEST_F(RepositoryTest, ListPutsFailedFirstThenNewestUpdatedAndPagesByFifty) {
    // Sixty rows one minute apart; every twentieth row starting at 5 (r05, r25, r45) is failed.
    for (int i = 0; i < 60; ++i) {
        char id[16], updated[40];
        std::snprintf(id, sizeof id, "r%02d", i);
        std::snprintf(updated, sizeof updated, "2026-02-01T00:%02d:00+00:00", i);
        insert(id, i % 20 == 5 ? "failed" : "complete", updated);
    }
    // This row is failed and the newest, but its conversation source keeps it out of both the list
    // and the counts.
    insert("conv", "failed", "2027-01-01T00:00:00+00:00", "conversation");
    auto listed = ids(repo_->list_transcriptions({}));
    ASSERT_EQ(listed.size(), 50u);
    // Failed rows come first, newest first, then the rest by updated_at descending. The 47
    // remaining slots take r59 down to r11, skipping r45 and r25.
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 4),
              (std::vector<std::string>{"r45", "r25", "r05", "r59"}));
    EXPECT_EQ(listed.back(), "r11");

    // The second page holds the last 10: 60 listed rows minus the first 50.
    auto second_page = ids(repo_->list_transcriptions({.limit = 50, .offset = 50}));
    EXPECT_EQ(second_page.size(), 10u);
    // Counts ignore paging and exclude the conversation row: 60 in total, 3 of them failed.
    EXPECT_EQ(repo_->count_transcriptions({}).value_or(-1), 60);
    EXPECT_EQ(repo_->count_transcriptions({.status = TranscriptionStatus::Failed}).value_or(-1), 3);
}

TEST_F(RepositoryTest, ListFiltersAndSortOrders) {
    insert("a", "complete", "2026-03-03T00:00:00+00:00", "Dictation", "text", "2026-01-01T00:00:00+00:00");
    insert("b", "cancelled", "2026-03-02T00:00:00+00:00", "File", "text", "2026-01-03T00:00:00+00:00");
    insert("c", "failed", "2026-03-01T00:00:00+00:00", "Meeting", "text", "2026-01-02T00:00:00+00:00");
    insert("d", "complete", "2026-03-04T00:00:00+00:00", "Dictation", "   ", "2026-01-04T00:00:00+00:00");
    exec(*conn_, "INSERT INTO dictation_groups (id, name) VALUES ('g', 'G'); INSERT INTO dictation_lists (id, name) VALUES ('l', 'L');"
                 "UPDATE transcription_index SET group_id = 'g' WHERE id IN ('a', 'b'); UPDATE transcription_index SET list_id = 'l' WHERE id = 'c'");
    using V = std::vector<std::string>;
    // Default order: the failed row c first, then by updated_at descending: d, a, b.
    EXPECT_EQ(ids(repo_->list_transcriptions({})), (V{"c", "d", "a", "b"}));
    // Lower-case asc sorts created_at ascending after the failed row. Upper-case ASC is not
    // recognised, and the same column comes out descending.
    EXPECT_EQ(ids(repo_->list_transcriptions({.sort_by = "created_at", .sort_direction = "asc"})), (V{"c", "a", "b", "d"}));
    EXPECT_EQ(ids(repo_->list_transcriptions({.sort_by = "created_at", .sort_direction = "ASC"})), (V{"c", "d", "b", "a"}));
    // With no search rank to sort on, these rows come out by updated_at ascending after the failed
    // row: b, a, d.
    EXPECT_EQ(ids(repo_->list_transcriptions({.sort_by = "rank", .sort_direction = "asc"})), (V{"c", "b", "a", "d"}));
    EXPECT_EQ(ids(repo_->list_transcriptions({.status = TranscriptionStatus::Complete})), (V{"d", "a"}));
    // A named source filter matches on its kind; its text is left empty.
    EXPECT_EQ(ids(repo_->list_transcriptions({.source = TranscriptionSource{TranscriptionSource::Kind::File, {}}})), (V{"b"}));
    EXPECT_EQ(ids(repo_->list_transcriptions({.group_id = "g"})), (V{"a", "b"}));
    // has_group=false keeps only the rows with no group_id.
    EXPECT_EQ(ids(repo_->list_transcriptions({.has_group = false})), (V{"c", "d"}));
    EXPECT_EQ(ids(repo_->list_transcriptions({.list_id = "l"})), (V{"c"}));
    // Pending is excluded as well, though no row has it, leaving the two complete rows.
    EXPECT_EQ(ids(repo_->list_transcriptions(
                  {.exclude_statuses = std::vector{TranscriptionStatus::Failed, TranscriptionStatus::Cancelled,
                                                   TranscriptionStatus::Pending}})),
              (V{"d", "a"}));
    // An empty exclusion list filters nothing.
    EXPECT_EQ(ids(repo_->list_transcriptions({.exclude_statuses = std::vector<TranscriptionStatus>{}})), (V{"c", "d", "a", "b"}));
    // Only complete rows whose trimmed text is empty count as having no text, so d with its spaces
    // is the only match.
    EXPECT_EQ(ids(repo_->list_transcriptions({.has_text = false})), (V{"d"}));
    EXPECT_EQ(ids(repo_->list_transcriptions({.has_text = true})), (V{"c", "a", "b"}));
    // a and b are the grouped rows, and both count as having text.
    EXPECT_EQ(repo_->count_transcriptions({.has_group = true, .has_text = true}).value_or(-1), 2);
    // c is the only row in list l, and it is failed.
    EXPECT_EQ(repo_->count_transcriptions({.list_id = "l", .exclude_statuses = std::vector{TranscriptionStatus::Failed}}).value_or(-1), 0);
}

// The light forms of a list (ids only; summaries with the start of each
// text) give the rows of the full list, in its order, for every filter.
TEST_F(RepositoryTest, IdsAndSummariesFollowTheList) {
    insert("a", "complete", "2026-03-03T00:00:00+00:00", "Dictation", "text", "2026-01-01T00:00:00+00:00");
    insert("b", "cancelled", "2026-03-02T00:00:00+00:00", "File", "text", "2026-01-03T00:00:00+00:00");
    insert("c", "failed", "2026-03-01T00:00:00+00:00", "Meeting", "text", "2026-01-02T00:00:00+00:00");
    insert("d", "complete", "2026-03-04T00:00:00+00:00", "Dictation", "   ", "2026-01-04T00:00:00+00:00");
    // The conversation row checks that the light forms exclude it just as the full list does.
    insert("e", "complete", "2026-03-05T00:00:00+00:00", "conversation");
    exec(*conn_, "INSERT INTO dictation_groups (id, name) VALUES ('g', 'G'); UPDATE transcription_index SET group_id = 'g' WHERE id = 'b'");
    const TranscriptionQuery queries[] = {
        {},
        {.sort_by = "created_at", .sort_direction = "asc"},
        {.status = TranscriptionStatus::Complete},
        {.source = TranscriptionSource{TranscriptionSource::Kind::File, {}}},
        {.group_id = "g"},
        {.exclude_statuses = std::vector{TranscriptionStatus::Failed}},
        {.has_text = true},
        {.limit = 2, .offset = 1},
    };
    for (const auto& query : queries) {
        const auto listed = ids(repo_->list_transcriptions(query));
        // For each query, the ids-only form must equal the full list's ids, paging included.
        auto only_ids = repo_->list_transcription_ids(query);
        ASSERT_TRUE(only_ids.has_value()) << only_ids.error().message();
        EXPECT_EQ(*only_ids, listed);
        // The second argument is the length of the text start in bytes; only the ids are compared
        // here.
        auto summaries = repo_->list_transcription_summaries(query, 4);
        ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
        std::vector<std::string> summary_ids;
        for (const auto& s : *summaries) summary_ids.push_back(s.id);
        EXPECT_EQ(summary_ids, listed);
    }
}

// A summary holds the first bytes of its text whatever they are (SQLite's
// own characters end at a NUL and may run long), the status as a record
// reads it, and fails on a blob as the full list does.
TEST_F(RepositoryTest, ASummaryHoldsTheStartOfItsText) {
    struct Case {
        std::string text;
        std::string start;  // of 6 bytes
    };
    const Case cases[] = {
        {"short", "short"},
        {"exactly", "exactl"},
        {"abc\xC3\xA9\xC3\xA9", "abc\xC3\xA9\xC3"},           // cut inside a character
        {"a\xC3\x80\x80\x80\x80\x80\x80" "b", "a\xC3\x80\x80\x80\x80"},  // one lead byte, many continuations
        {std::string("a\0b\nc\td", 7), std::string("a\0b\nc\t", 6)},
    };
    // Each case starts from a table holding one transcribing row, and the summary carries id,
    // created_at, status and the byte prefix.
    for (const auto& c : cases) {
        insert("r", "transcribing", "2026-01-01T00:00:00+00:00", "Dictation", c.text, "2026-01-02T03:04:05.678+00:00");
        auto summaries = repo_->list_transcription_summaries({}, 6);
        ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
        EXPECT_EQ(*summaries, (std::vector<TranscriptionSummary>{
                                  {"r", "2026-01-02T03:04:05.678+00:00", TranscriptionStatus::Transcribing, c.start}}));
        exec(*conn_, "DELETE FROM transcription_index");
    }
    // An unknown status reads as Pending and NULL text as an empty start, just as a full record
    // reads them.
    insert("r", "odd", "2026-01-01T00:00:00+00:00");
    exec(*conn_, "UPDATE transcription_index SET full_text = NULL");
    auto summaries = repo_->list_transcription_summaries({}, 6);
    ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ((*summaries)[0].status, TranscriptionStatus::Pending);
    EXPECT_EQ((*summaries)[0].text_start, "");

    // Text stored as a blob makes both the full list and the summaries fail, with the same
    // message.
    exec(*conn_, "UPDATE transcription_index SET full_text = x'616263'");
    auto full = repo_->list_transcriptions({});
    auto light = repo_->list_transcription_summaries({}, 6);
    ASSERT_FALSE(full.has_value());
    ASSERT_FALSE(light.has_value());
    EXPECT_EQ(light.error().message(), full.error().message());
}

TEST_F(RepositoryTest, TheStatusFilterOrdersFailedThenCancelledFirst) {
    // With a status filter, failed and then cancelled rows sort first. Without one, only failed
    // rows sort first, and the limit and offset placeholders follow the ORDER BY.
    auto built = build_list_query({.status = TranscriptionStatus::Complete});
    EXPECT_NE(built.sql.find("ORDER BY CASE WHEN t.status = 'failed' THEN 0 WHEN t.status = 'cancelled' THEN 1 ELSE 2 END, "
                             "t.updated_at DESC"),
              std::string::npos);
    EXPECT_NE(build_list_query({}).sql.find("ORDER BY CASE WHEN t.status = 'failed' THEN 0 ELSE 1 END, t.updated_at DESC\nLIMIT ? OFFSET ?"),
              std::string::npos);
}

TEST_F(RepositoryTest, SearchTakesTheTextLiterallyAsOnePhrase) {
    insert("quote", "complete", "2026-01-01T00:00:00+00:00", "Dictation", "and then he said \"hi\" to everyone");
    insert("either", "complete", "2026-01-02T00:00:00+00:00", "Dictation", "choose x or y please");
    insert("x", "complete", "2026-01-03T00:00:00+00:00", "Dictation", "only x here");
    insert("sql", "complete", "2026-01-04T00:00:00+00:00", "Dictation", "'); DROP TABLE transcription_index; --");
    insert("notes", "complete", "2026-01-05T00:00:00+00:00", "File", "unrelated");
    // This row contains the same words as "either", but it is a conversation row and never appears
    // in results.
    insert("conv", "complete", "2026-01-06T00:00:00+00:00", "conversation", "choose x or y please");
    exec(*conn_, "UPDATE transcription_index SET source_notes = 'Interview with Marguerite' WHERE id = 'notes'");
    using V = std::vector<std::string>;
    auto search = [&](std::string text) { return ids(repo_->search_transcriptions({.text = std::move(text)})); };
    // Quotes, OR and SQL fragments in the search text are matched as words of one phrase, not as
    // query operators or SQL.
    EXPECT_EQ(search("he said \"hi\""), V{"quote"});
    // "x OR y" matches the words "x or y" in "either", not x alone in row x.
    EXPECT_EQ(search("x OR y"), V{"either"});
    EXPECT_EQ(search("x or"), V{"either"});
    EXPECT_EQ(search("'); DROP TABLE transcription_index; --"), V{"sql"});
    // The table still holds all six rows, so the search text never ran as SQL.
    EXPECT_EQ(value(*conn_, "SELECT count(*) FROM transcription_index"), "6");
    // Source notes are searched too, and case is ignored.
    EXPECT_EQ(search("margu"), V{"notes"});  // the last word is a prefix
    // NEAR syntax is not honoured; its words are taken as a phrase that no text contains.
    EXPECT_EQ(search("NEAR(x y)"), V{});
    EXPECT_EQ(search("only x"), V{"x"});
    // Word order matters within the phrase.
    EXPECT_EQ(search("x here only"), V{});

    // Through the list, with filters and an explicit order.
    EXPECT_EQ(ids(repo_->list_transcriptions({.search = "x", .sort_by = "updated_at", .sort_direction = "asc"})),
              (V{"either", "x"}));
    // Combined with a status filter that no matching row meets, the search yields nothing.
    EXPECT_EQ(ids(repo_->list_transcriptions({.search = "x", .status = TranscriptionStatus::Failed})), V{});
    // sort_by without a direction sorts descending, so the newer row x comes before "either".
    EXPECT_EQ(ids(repo_->search_transcriptions({.text = "x", .sort_by = "updated_at"})), (V{"x", "either"}));
    // Paging applies after matching: two matches with offset 1 and limit 1 leave one.
    EXPECT_EQ(ids(repo_->search_transcriptions({.text = "x", .limit = 1, .offset = 1})).size(), 1u);
}

TEST_F(RepositoryTest, SearchRanksTheBestMatchFirst) {
    insert("weak", "complete", "2026-01-02T00:00:00+00:00", "Dictation",
           "apple among many many many other words in a long long sentence of filler text");
    insert("strong", "complete", "2026-01-01T00:00:00+00:00", "Dictation", "apple apple apple");
    insert("failed", "failed", "2026-01-01T00:00:00+00:00", "Dictation", "one apple");
    // The failed row comes first whatever its score. Among the rest, the denser match "strong"
    // beats "weak" although "weak" was updated later.
    EXPECT_EQ(ids(repo_->search_transcriptions({.text = "apple"})), (std::vector<std::string>{"failed", "strong", "weak"}));
}

// The light forms of a search (ids only; summaries with the start of each
// text) give the rows of the full search in its order: by rank, with ties
// and failed rows first, by a sort column, filtered, paged.
TEST_F(RepositoryTest, SearchIdsAndSummariesFollowTheSearch) {
    insert("weak", "complete", "2026-01-05T00:00:00+00:00", "Dictation",
           "apple among many many many other words in a long long sentence of filler text");
    insert("strong", "complete", "2026-01-01T00:00:00+00:00", "Dictation", "apple apple apple");
    insert("tie-1", "cancelled", "2026-01-02T00:00:00+00:00", "File", "apple pie");
    insert("tie-2", "complete", "2026-01-04T00:00:00+00:00", "Dictation", "apple pie");
    insert("tie-3", "complete", "2026-01-03T00:00:00+00:00", "Dictation", "apple pie");
    insert("failed", "failed", "2026-01-01T00:00:00+00:00", "Dictation", "one apple");
    insert("conv", "complete", "2026-01-06T00:00:00+00:00", "conversation", "apple");
    insert("other", "complete", "2026-01-07T00:00:00+00:00", "Dictation", "pear");
    exec(*conn_, "INSERT INTO dictation_groups (id, name) VALUES ('g', 'G');"
                 "INSERT INTO dictation_lists (id, name) VALUES ('l', 'L');"
                 "UPDATE transcription_index SET group_id = 'g', list_id = 'l' WHERE id IN ('tie-2', 'weak')");
    const TranscriptionSearch searches[] = {
        {.text = "apple"},
        {.text = "app"},
        {.text = "apple pie"},
        {.text = "apple", .sort_by = "updated_at", .sort_direction = "asc"},
        {.text = "apple", .sort_by = "created_at"},
        {.text = "apple", .source = "File"},
        {.text = "apple", .group_id = "g"},
        {.text = "apple", .list_id = "l"},
        {.text = "apple", .exclude_statuses = {TranscriptionStatus::Failed, TranscriptionStatus::Cancelled}},
        {.text = "apple", .status = TranscriptionStatus::Complete},
        {.text = "apple", .has_group = false},
        {.text = "apple", .has_text = true},
        {.text = "apple", .limit = 2, .offset = 1},
        {.text = "apple", .limit = 0},
        {.text = "plum"},
    };
    for (const auto& search : searches) {
        const auto found = ids(repo_->search_transcriptions(search));
        auto only_ids = repo_->search_transcription_ids(search);
        ASSERT_TRUE(only_ids.has_value()) << only_ids.error().message();
        EXPECT_EQ(*only_ids, found) << search.text;
        auto summaries = repo_->search_transcription_summaries(search, 5);
        ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
        std::vector<std::string> summary_ids;
        for (const auto& s : *summaries) {
            summary_ids.push_back(s.id);
            // Each summary is checked against the record fetched by its id: the same id,
            // created_at and status, and the first 5 bytes of its text.
            const auto record = repo_->get_transcription(s.id);
            ASSERT_TRUE(record.has_value() && record->has_value());
            EXPECT_EQ(s, (TranscriptionSummary{(*record)->id, (*record)->created_at, (*record)->status,
                                               (*record)->text.substr(0, 5)}));
        }
        EXPECT_EQ(summary_ids, found) << search.text;
    }
}

TEST(ClauseHelpers, HaveTheirFixedTexts) {
    EXPECT_EQ(qualified_column("t", "status"), "t.status");
    EXPECT_EQ(qualified_column("", "status"), "status");
    // Zero statuses give no clause at all rather than an empty NOT IN list; otherwise there is one
    // placeholder per status.
    EXPECT_EQ(status_not_in_clause("i", 0), std::nullopt);
    EXPECT_EQ(status_not_in_clause("i", 3), "i.status NOT IN (?, ?, ?)");
    EXPECT_EQ(status_not_in_clause("", 1), "status NOT IN (?)");
    // has_text false selects complete rows whose trimmed text is empty. true is the negation, so
    // every non-complete row counts as having text.
    EXPECT_EQ(empty_text_clause("t", false), "(t.status = 'complete' AND TRIM(COALESCE(t.full_text, '')) = '')");
    EXPECT_EQ(empty_text_clause("", true), "(status != 'complete' OR TRIM(COALESCE(full_text, '')) != '')");
    // The count query uses unqualified columns, binds the status and then each excluded status,
    // and drops conversation rows.
    auto count = build_count_query({.status = TranscriptionStatus::Failed,
                                    .exclude_statuses = std::vector{TranscriptionStatus::Pending}});
    EXPECT_EQ(count.sql, "SELECT COUNT(*) FROM transcription_index WHERE status = ? AND status NOT IN (?) AND "
                         "COALESCE(source, '') != 'conversation'");
    EXPECT_EQ(count.params.size(), 2u);
}

TEST(RecordingPath, IsNamedFromTheLocalCreationTimeAndTheIdPrefix) {
    // recording_file_path uses the local time zone, so each case sets TZ and the previous value is
    // saved for restoring at the end.
    const char* old = std::getenv("TZ");
    std::string saved = old != nullptr ? old : "";
    struct Case {
        const char* tz;
        const char* created_at;
        const char* name;
    };
    // Tokyo is UTC+9, so 23:30 UTC becomes 08:30 the next day and crosses into the next year. A
    // lower-case t, a space separator, Z and numeric offsets are accepted: 23:30 at -01:00 is
    // 00:30 UTC the next day. A missing offset, an impossible day, an empty fraction or non-date
    // text all give "unknown" in place of the time.
    const Case cases[] = {
        {"Asia/Tokyo", "2026-12-31T23:30:00+00:00", "2027-01-01_083000_abcdef12.wav"},
        {"Asia/Tokyo", "2026-12-31T23:30:00.123456789Z", "2027-01-01_083000_abcdef12.wav"},
        {"UTC", "2026-12-31t23:30:00-01:00", "2027-01-01_003000_abcdef12.wav"},
        {"UTC", "2026-06-01 10:00:00+02:00", "2026-06-01_080000_abcdef12.wav"},
        {"America/New_York", "2026-07-04T12:00:00+00:00", "2026-07-04_080000_abcdef12.wav"},
        {"UTC", "2026-12-31T23:30:00", "unknown_abcdef12.wav"},
        {"UTC", "yesterday", "unknown_abcdef12.wav"},
        {"UTC", "2026-02-30T00:00:00Z", "unknown_abcdef12.wav"},
        {"UTC", "2026-01-01T00:00:00.Z", "unknown_abcdef12.wav"},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        EXPECT_EQ(recording_file_path("/data", c.created_at, "abcdef12-3456-4789-8abc-def012345678"),
                  std::filesystem::path("/data/recordings") / c.name)
            << c.tz << " " << c.created_at;
    }
    // The name takes the first 8 characters of the id, or the whole id when it is shorter.
    EXPECT_EQ(recording_file_path("/data", "x", "abc"), std::filesystem::path("/data/recordings/unknown_abc.wav"));
    // TZ is restored, or removed if it was unset, and tzset makes the later tests see the original
    // zone.
    if (old != nullptr) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    tzset();
}

TEST(RecordingPaths, RelativeToDataDir) {
    struct Case {
        const char* path;
        const char* dir;
        std::optional<std::string> expected;
    };
    // A trailing slash on the dir is ignored, and the dir itself gives an empty path. A sibling
    // with the same string prefix (/dx) is not inside it, and a relative path gives nothing. A
    // byte that is not valid UTF-8 is replaced rather than rejected.
    const Case cases[] = {
        {"/d/recordings/a.wav", "/d", "recordings/a.wav"},
        {"/d/recordings/a.wav", "/d/", "recordings/a.wav"},
        {"/dx/a.wav", "/d", std::nullopt},
        {"/d", "/d", ""},
        {"/d/", "/d", ""},
        {"/e/a.wav", "/d", std::nullopt},
        {"/d/a\xFF.wav", "/d", "a\xEF\xBF\xBD.wav"},
        {"d/a.wav", "/d", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_to_data_dir(c.path, c.dir), c.expected) << c.path << " in " << c.dir;
}

}  // namespace
}  // namespace sorvanta::persistence
