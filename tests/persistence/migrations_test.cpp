// The embedded migrations: their list, the schema they produce on an empty
// database, and what they do to data that is already there.
#include "db_test_util.h"
#include "features/persistence/database.h"
#include "features/persistence/migrations.h"
#include "features/persistence/repository.h"
#include "platform/hashes.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace sorvanta::persistence {
namespace {

using test::connect;
using test::LogCapture;
using test::exec;
using test::rows;
using test::TempDir;
using test::value;

// Brings a database file up to (not including) `stop_version`, repairing the
// known failure the way opening does.
void migrate_until(const std::filesystem::path& file, std::int64_t stop_version) {
    // Returns early on any failed assertion below, because ASSERT macros only leave this helper;
    // callers then go on with a half-migrated file unless gtest's failure state is checked.
    auto conn = connect(file);
    const auto& all = normalize_embedded_migrations();
    // Finds the first migration at or above `stop_version`. With a stop version above every listed
    // version, `end` is the list's end and the prefix is the whole list; with the first listed
    // version it is empty.
    auto end = std::find_if(all.begin(), all.end(), [&](const Migration& m) { return m.version >= stop_version; });
    // The prefix borrows the shared list's storage, so it stays valid for as long as that list
    // lives, which is the whole test process.
    std::span<const Migration> prefix(all.data(), static_cast<std::size_t>(end - all.begin()));
    auto done = run_migrations(*conn, prefix);
    // The repair is attempted only when the prefix contains the known-failure version. A stop
    // exactly at `kKnownFailureVersion` leaves that migration out, so its failure never happens
    // here and the caller can seed the old tables first.
    if (!done && stop_version > kKnownFailureVersion) {
        // Guards the repair: any other failure is reported here instead of being hidden by the
        // recovery script.
        ASSERT_NE(done.error().detail.find("no such table: main.conversations"), std::string::npos);
        // Looks up the failed migration so that its own version, description and checksum can be
        // recorded as if it had run normally.
        auto& repaired = *std::find_if(all.begin(), all.end(), [](auto& m) { return m.version == kKnownFailureVersion; });
        // Wraps the recovery script and the bookkeeping row in one transaction, so a failing
        // insert cannot leave the schema changed with no record of it.
        exec(*conn, "BEGIN");
        exec(*conn, known_failure_recovery_sql());
        // Records the repaired version as successful, with zero execution time. The checksum is
        // bound as raw bytes, the same 48-byte form the list carries.
        ASSERT_TRUE(conn->execute("INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
                                  "VALUES (?, ?, 1, ?, 0)",
                                  {SqlParam{repaired.version}, SqlParam{std::string_view(repaired.description)},
                                   SqlParam{std::span<const unsigned char>(repaired.checksum)}}));
        exec(*conn, "COMMIT");
        // With the repaired version now recorded, the second run is expected to go past it and
        // apply the rest of the prefix.
        done = run_migrations(*conn, prefix);
    }
    ASSERT_TRUE(done.has_value()) << done.error().message();
}

// A fresh private folder holding a copy of the once-migrated database, opened straight through a
// Connection rather than Database::open. `dir` is declared before `conn`, so the connection is
// destroyed first and the folder object last.
struct OpenedDatabase {
    TempDir dir;
    std::unique_ptr<Connection> conn;
    OpenedDatabase() {
        // Copying saves each test from replaying all 72 migrations; the folder is new, so the
        // target file cannot already exist.
        test::copy_migrated_database(dir.path());
        conn = connect(dir.path() / "sorvanta.sqlite");
    }
};

// Checks the normalised list as a whole: its size, both ends, strict version order and, for each
// entry, the description shape, line endings and checksum.
TEST(EmbeddedMigrations, AreTheSeventyTwoInVersionOrderWithNormalisedChecksums) {
    const auto& list = normalize_embedded_migrations();
    ASSERT_EQ(list.size(), 72u);
    EXPECT_EQ(list.front().version, 20260116000000);
    EXPECT_EQ(list.front().description, "transcription index");
    EXPECT_EQ(list.back().version, 20260914000001);
    EXPECT_EQ(list.back().description, "meeting search metadata and freshness");
    // Descriptions are lowercase letters and digits in words joined by single spaces, for example
    // "transcription index"; no leading, trailing or doubled spaces.
    const std::regex description("[a-z0-9]+( [a-z0-9]+)*");
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            // Strictly increasing, so two migrations sharing a version would fail here.
            EXPECT_LT(list[i - 1].version, list[i].version);
        }
        EXPECT_TRUE(std::regex_match(list[i].description, description)) << list[i].description;
        // Normalisation strips carriage returns, so the stored SQL and its checksum are the same
        // on every platform.
        EXPECT_EQ(list[i].sql.find('\r'), std::string::npos) << list[i].version;
        EXPECT_EQ(list[i].checksum, platform::sha384(list[i].sql));
        // SHA-384 yields 384 bits, that is 48 bytes.
        EXPECT_EQ(list[i].checksum.size(), 48u);
    }
    // Same address on a second call shows the list is cached rather than rebuilt.
    EXPECT_EQ(&list, &normalize_embedded_migrations());  // built once
}

// The recovery script ships with the migrations but must never be run as one of them, so it
// matches no migration's SQL.
TEST(EmbeddedMigrations, TheRecoveryScriptIsEmbeddedButNotAMigration) {
    const auto script = known_failure_recovery_sql();
    EXPECT_TRUE(script.find("ALTER TABLE conversation_folders RENAME TO interpret_folders;") != std::string_view::npos);
    for (const auto& m : normalize_embedded_migrations()) EXPECT_NE(m.sql, script) << m.version;
}

// Feeds two in-memory files through normalisation: one whose name carries a version prefix and one
// that does not.
TEST(EmbeddedMigrations, WindowsLineEndingsAreNormalisedBeforeHashing) {
    const std::string crlf = "CREATE TABLE a (x TEXT);\r\nCREATE TABLE b (y TEXT);\r\n";
    const std::string lf = "CREATE TABLE a (x TEXT);\nCREATE TABLE b (y TEXT);\n";
    const platform::EmbeddedFile files[] = {
        {"20260101000000_first_one.sql", {reinterpret_cast<const unsigned char*>(crlf.data()), crlf.size()}},
        {"not_a_migration.sql", {reinterpret_cast<const unsigned char*>(lf.data()), lf.size()}},
    };
    // Only names with a leading version are migrations, so the second file is dropped and the list
    // has one entry.
    auto list = normalize_migrations(files);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].version, 20260101000000);
    // The name "20260101000000_first_one.sql" splits into version 20260101000000 and description
    // "first one", with the underscore turned into a space and the extension removed.
    EXPECT_EQ(list[0].description, "first one");
    EXPECT_EQ(list[0].sql, lf);
    // The checksum is taken after normalisation, so the CRLF and LF forms of the same script hash
    // alike.
    EXPECT_EQ(list[0].checksum, platform::sha384(lf));
}

// Columns of every table in order, as the full list leaves them.
TEST(Schema, EveryTableHasItsColumnsInOrder) {
    // Every table of the migrated copy is compared by name and column order; the map makes table
    // order irrelevant, while each column list is order-sensitive.
    OpenedDatabase db;
    const std::map<std::string, std::string> expected = {
        {"_schema_migrations", "version description installed_on success checksum execution_time"},
        {"app_state", "key value updated_at"},
        {"dictation_groups", "id name created_at updated_at"},
        {"dictation_lists", "id name sort_order created_at updated_at"},
        {"dictionary_suggestions", "id corrected_text status source transcription_id created_at original_text context_snippet"},
        {"interpret_folders", "id name sort_order created_at updated_at"},
        {"interpret_messages", "id session_id participant_id transcription_id sort_order created_at message_type"},
        {"interpret_participants",
         "id session_id name language tts_enabled tts_autoplay tts_voice_name tts_model tts_speech_style "
         "skill_preset_ids skill_ids sort_order created_at updated_at is_agent tts_speech_config_id"},
        {"interpret_sessions", "id folder_id name sort_order created_at updated_at mode system_prompt conversation_config"},
        {"meeting_audio_sources", "id meeting_id session source_type source_name start_s end_s created_at"},
        {"meeting_chat_messages", "id meeting_id role content created_at chat_id"},
        {"meeting_chat_threads", "id meeting_id title created_at updated_at"},
        {"meeting_content_dirty", "meeting_id"},
        {"meeting_content_documents",
         "id meeting_id summary_id body preview content_hash generation_hash source_revision completed_at"},
        {"meeting_content_revisions", "meeting_id revision"},
        {"meeting_external_import_deletions", "id source external_id deleted_at"},
        {"meeting_external_imports", "id meeting_id source external_id source_updated_at content_hash imported_at"},
        {"meeting_folders", "id name sort_order created_at updated_at parent_id"},
        {"meeting_highlights", "id meeting_id start_segment_id start_offset end_segment_id end_offset created_at"},
        {"meeting_import_jobs", "meeting_id state tracks_json started_at error created_at updated_at"},
        {"meeting_lifetime_counts", "id recorded imported"},
        {"meeting_markers", "id meeting_id time_s text created_at updated_at"},
        {"meeting_summaries",
         "id meeting_id name file_path status error content_hash model provider template_id custom_prompt "
         "tail_segment_id tail_end_s created_at updated_at"},
        {"meeting_summary_source_versions", "summary_id pending_revision completed_revision completed_at"},
        {"meeting_tags", "meeting_id tag"},
        {"meeting_transcript_segments",
         "id meeting_id transcription_id speaker text start_s end_s sort_order created_at session "
         "transcription_status error_message failed_at retry_count"},
        {"meetings",
         "id folder_id name status audio_mode mic_recording_path system_recording_path duration_s started_at "
         "ended_at notes_file ai_file ai_status ai_error sort_order created_at updated_at ai_content_hash "
         "description template_id custom_summary_prompt folder_path ai_summary_tail_segment_id "
         "ai_summary_tail_end_s calendar_event_id scheduled_start_at scheduled_end_at"},
        {"notifications", "id notification_type title message created_at action_label action_route"},
        {"paste_latency_metrics", "id created_at transcription_id latency_ms"},
        {"pending_issue_reports",
         "id report_kind payload_json created_at updated_at attempt_count last_error next_attempt_at"},
        {"pipeline_latency_metrics", "id created_at transcription_id latency_ms style_latency_ms"},
        {"provider_metrics",
         "id created_at operation_type transcription_id provider model latency_ms success error_type "
         "audio_duration_s word_count"},
        {"recording_start_metrics", "id created_at transcription_id latency_ms"},
        {"skill_presets", "id name description skill_ids sort_order created_at updated_at run_always"},
        {"skill_results",
         "id transcription_id skill_id skill_name output model_used created_at latency_ms romanized_output"},
        {"source_categories", "name"},
        {"sqlite_sequence", "name seq"},
        {"statistics_events", "id created_at transcription_id event_type word_count duration_s status source"},
        {"transcription_index",
         "id created_at updated_at status duration_s title text_preview full_text raw_text tags recording_path "
         "provider model language version_count error_message source source_notes input_device error_at "
         "is_fallback romanized_text speech_duration_s pre_style_text group_id dictation_style_metadata list_id "
         "applied_shortcuts voice_recording_path"},
        {"transcription_versions",
         "id transcription_id version_number created_at full_text raw_text text_preview provider model language "
         "pipeline_latency_ms romanized_text dictation_style_metadata"},
        {"tts_audio",
         "id interpret_message_id transcription_id skill_result_id audio_path voice_name model language duration_s "
         "created_at speech_config_id speech_config_name provider voice_id output_format audio_mime audio_ext"},
    };
    std::map<std::string, std::string> actual;
    // Skips virtual tables and, because `_` in LIKE matches any one character, every name with
    // "fts" followed by some character, which covers the full-text indexes' own storage tables.
    // sqlite_sequence is kept and expected.
    for (auto& row : rows(*db.conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                                    "AND name NOT LIKE '%fts_%'"))
        actual[row[0]] = value(*db.conn, "SELECT group_concat(name, ' ') FROM pragma_table_xinfo(?)",
                               {SqlParam{std::string_view(row[0])}});
    EXPECT_EQ(actual, expected);

    // The four full-text virtual tables are checked by name only; their shadow tables were
    // filtered out above.
    auto fts = rows(*db.conn, "SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL%' ORDER BY name");
    EXPECT_EQ(fts, (std::vector<std::vector<std::string>>{
                       {"meeting_content_fts"}, {"meeting_metadata_fts"}, {"meeting_transcript_fts"}, {"transcription_fts"}}));
    // `hidden = 0` drops the virtual table's hidden columns, leaving the three indexed text
    // columns of transcription_index.
    EXPECT_EQ(value(*db.conn, "SELECT group_concat(name, ' ') FROM pragma_table_xinfo('transcription_fts') WHERE hidden = 0"),
              "title full_text source_notes");
}

TEST(Schema, TranscriptionIndexColumnsCarryTheirTypesConstraintsAndDefaults) {
    OpenedDatabase db;
    // "notnull" is quoted because it is an SQL keyword. COALESCE turns a missing default into an
    // empty string, so it cannot be confused with the "NULL" the rows helper prints. Defaults come
    // back as SQL text, quotes included, as in 'pending'.
    auto columns = rows(*db.conn, "SELECT name, type, \"notnull\", COALESCE(dflt_value, ''), pk FROM pragma_table_xinfo('transcription_index')");
    const std::vector<std::vector<std::string>> expected = {
        {"id", "TEXT", "1", "", "1"},
        {"created_at", "TEXT", "1", "", "0"},
        {"updated_at", "TEXT", "1", "", "0"},
        {"status", "TEXT", "1", "'pending'", "0"},
        {"duration_s", "REAL", "0", "", "0"},
        {"title", "TEXT", "0", "", "0"},
        {"text_preview", "TEXT", "0", "", "0"},
        {"full_text", "TEXT", "0", "", "0"},
        {"raw_text", "TEXT", "0", "", "0"},
        {"tags", "TEXT", "0", "", "0"},
        {"recording_path", "TEXT", "0", "", "0"},
        {"provider", "TEXT", "0", "", "0"},
        {"model", "TEXT", "0", "", "0"},
        {"language", "TEXT", "0", "", "0"},
        {"version_count", "INTEGER", "1", "0", "0"},
        {"error_message", "TEXT", "0", "", "0"},
        {"source", "TEXT", "1", "'Dictation'", "0"},
        {"source_notes", "TEXT", "0", "", "0"},
        {"input_device", "TEXT", "0", "", "0"},
        {"error_at", "TEXT", "0", "", "0"},
        {"is_fallback", "INTEGER", "1", "0", "0"},
        {"romanized_text", "TEXT", "0", "", "0"},
        {"speech_duration_s", "REAL", "0", "", "0"},
        {"pre_style_text", "TEXT", "0", "", "0"},
        {"group_id", "TEXT", "0", "", "0"},
        {"dictation_style_metadata", "TEXT", "0", "", "0"},
        {"list_id", "TEXT", "0", "", "0"},
        {"applied_shortcuts", "TEXT", "1", "'[]'", "0"},
        {"voice_recording_path", "TEXT", "0", "", "0"},
    };
    EXPECT_EQ(columns, expected);
    // Removing a group or list detaches its transcriptions instead of deleting them; the test
    // further down checks the same behaviour on data.
    EXPECT_EQ(rows(*db.conn, "SELECT \"table\", \"from\", on_delete FROM pragma_foreign_key_list('transcription_index') ORDER BY \"from\""),
              (std::vector<std::vector<std::string>>{{"dictation_groups", "group_id", "SET NULL"},
                                                     {"dictation_lists", "list_id", "SET NULL"}}));
}

TEST(Schema, IndexesAndTriggersAreThoseOfTheFullList) {
    OpenedDatabase db;
    // One entry per table, "table:index index", tables and index names both sorted, entries joined
    // by " | ". app_state is listed with an empty index list to show it has none.
    const std::string indexes =
        "app_state: | dictation_groups:idx_dictation_groups_updated_at | dictation_lists:idx_dictation_lists_sort_order | "
        "dictionary_suggestions:idx_dictionary_suggestions_status | interpret_messages:idx_interpret_messages_session_id "
        "idx_interpret_messages_transcription_id | interpret_participants:idx_interpret_participants_session_id | "
        "interpret_sessions:idx_interpret_sessions_folder_id | meeting_chat_messages:idx_meeting_chat_messages_chat "
        "idx_meeting_chat_messages_meeting | meeting_chat_threads:idx_meeting_chat_threads_meeting | "
        "meeting_content_documents:meeting_content_documents_meeting | "
        "meeting_external_import_deletions:idx_meeting_external_import_deletions_source | "
        "meeting_external_imports:idx_meeting_external_imports_meeting | meeting_highlights:idx_meeting_highlights_meeting | "
        "meeting_import_jobs:idx_meeting_import_jobs_state | meeting_markers:idx_meeting_markers_meeting "
        "idx_meeting_markers_meeting_time | meeting_summaries:meeting_summaries_meeting_id_idx | "
        "meeting_tags:idx_meeting_tags_tag | meeting_transcript_segments:idx_meeting_segments_meeting | "
        "meetings:idx_meetings_calendar_event_id idx_meetings_created_at idx_meetings_folder_id idx_meetings_folder_path "
        "idx_meetings_status | notifications:idx_notifications_created_at | "
        "paste_latency_metrics:idx_paste_latency_metrics_transcription_id | "
        "pending_issue_reports:idx_pending_issue_reports_next_attempt | "
        "pipeline_latency_metrics:idx_pipeline_latency_metrics_transcription_id | "
        "provider_metrics:idx_provider_metrics_created_at idx_provider_metrics_operation_type idx_provider_metrics_provider "
        "idx_provider_metrics_transcription_lookup idx_provider_metrics_transcription_series | "
        "skill_presets:idx_skill_presets_sort_order | skill_results:idx_skill_results_created_at "
        "idx_skill_results_transcription_id | statistics_events:idx_statistics_events_created_at "
        "idx_statistics_events_source idx_statistics_events_transcription_id | "
        "transcription_index:idx_transcription_index_created_at idx_transcription_index_group_id "
        "idx_transcription_index_list_id idx_transcription_index_status | "
        "transcription_versions:idx_transcription_versions_tid | tts_audio:idx_tts_audio_interpret_message_id "
        "idx_tts_audio_interpret_skill_created idx_tts_audio_skill_result_id idx_tts_audio_transcription_id "
        "idx_tts_audio_transcription_skill_created";
    // Autoindexes are left out because SQLite creates them for UNIQUE and primary-key constraints
    // rather than from CREATE INDEX.
    EXPECT_EQ(value(*db.conn,
                    "SELECT group_concat(entry, ' | ') FROM (SELECT t.name || ':' || COALESCE((SELECT group_concat(name, ' ') "
                    "FROM (SELECT i.name FROM sqlite_master i WHERE i.type = 'index' AND i.tbl_name = t.name "
                    "AND i.name NOT LIKE 'sqlite_autoindex%' ORDER BY i.name)), '') AS entry FROM sqlite_master t "
                    "WHERE t.type = 'table' AND t.name IN ('app_state', 'dictation_groups', 'dictation_lists', "
                    "'dictionary_suggestions', 'interpret_messages', 'interpret_participants', 'interpret_sessions', "
                    "'meeting_chat_messages', 'meeting_chat_threads', 'meeting_content_documents', "
                    "'meeting_external_import_deletions', 'meeting_external_imports', 'meeting_highlights', "
                    "'meeting_import_jobs', 'meeting_markers', 'meeting_summaries', 'meeting_tags', "
                    "'meeting_transcript_segments', 'meetings', 'notifications', 'paste_latency_metrics', "
                    "'pending_issue_reports', 'pipeline_latency_metrics', 'provider_metrics', 'skill_presets', "
                    "'skill_results', 'statistics_events', 'transcription_index', 'transcription_versions', 'tts_audio') "
                    "ORDER BY t.name)"),
              indexes);
    // The listed entries add up to exactly 50 named indexes, so this total also shows that no
    // table outside the list has one.
    EXPECT_EQ(value(*db.conn, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'"),
              "50");
    // 21 triggers in name order: ten for meeting content, three for meeting metadata, two for
    // summary generation, three for the meeting transcript index and three for
    // transcription_index.
    EXPECT_EQ(value(*db.conn, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name)"),
              "meeting_content_delete meeting_content_insert meeting_content_meeting_changed meeting_content_new_meeting "
              "meeting_content_segment_delete meeting_content_segment_insert meeting_content_segment_update "
              "meeting_content_summary_insert meeting_content_summary_update meeting_content_update "
              "meeting_metadata_delete meeting_metadata_insert meeting_metadata_update meeting_summary_generation_complete "
              "meeting_summary_generation_start meeting_transcript_fts_delete meeting_transcript_fts_insert "
              "meeting_transcript_fts_update transcription_index_ad transcription_index_ai transcription_index_au");
    // Looks for the text CHECK anywhere in tts_audio's CREATE statement, so any CHECK constraint
    // on that table fails this.
    EXPECT_EQ(value(*db.conn, "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%CHECK%' AND name = 'tts_audio'"), "0");
}

// Counts rows in every ordinary table of the migrated copy; SQLite's internal tables are excluded
// because sqlite_sequence is filled as a side effect of AUTOINCREMENT inserts.
TEST(Schema, ANewDatabaseHoldsOnlyTheSeedRows) {
    OpenedDatabase db;
    std::map<std::string, std::string> non_empty;
    for (auto& row : rows(*db.conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                                    "AND name NOT LIKE '%fts_%' AND name NOT LIKE 'sqlite_%'")) {
        // Names come from sqlite_master and are double-quoted so that any identifier is read as a
        // table name.
        auto count = value(*db.conn, "SELECT count(*) FROM \"" + row[0] + "\"");
        if (count != "0") non_empty[row[0]] = count;
    }
    // _schema_migrations holds one row per migration, 72 in all; only two other tables are seeded.
    EXPECT_EQ(non_empty, (std::map<std::string, std::string>{
                             {"_schema_migrations", "72"}, {"meeting_lifetime_counts", "1"}, {"source_categories", "4"}}));
    // The single lifetime row is id 1 with both counts at zero.
    EXPECT_EQ(rows(*db.conn, "SELECT * FROM meeting_lifetime_counts"), (std::vector<std::vector<std::string>>{{"1", "0", "0"}}));
    EXPECT_EQ(value(*db.conn, "SELECT group_concat(name, ',') FROM (SELECT name FROM source_categories ORDER BY name)"),
              "Dictation,File,Meeting,Text");
}

// Checks that the full-text index stays in step with transcription_index through insert, update
// and delete.
TEST(Schema, FullTextIndexFollowsInsertsUpdatesAndDeletes) {
    OpenedDatabase db;
    auto& c = *db.conn;
    exec(c, "INSERT INTO transcription_index (id, created_at, updated_at, full_text, source_notes) "
            "VALUES ('a', 'x', 'x', 'the quick brown fox', 'imported from zebra notes')");
    // Counts matches for a query bound as a parameter, so the query text reaches the full-text
    // engine unchanged.
    auto found = [&](std::string_view query) {
        return value(c, "SELECT count(*) FROM transcription_fts WHERE transcription_fts MATCH ?", {SqlParam{query}});
    };
    EXPECT_EQ(found("quick"), "1");
    EXPECT_EQ(found("zebra"), "1");
    exec(c, "UPDATE transcription_index SET full_text = 'a lazy dog', title = 'Walk' WHERE id = 'a'");
    EXPECT_EQ(found("quick"), "0");
    EXPECT_EQ(found("lazy"), "1");
    // The title "Walk" is found by the lowercase "walk", so matching ignores case.
    EXPECT_EQ(found("walk"), "1");
    // source_notes was not touched by the update, so its word stays searchable.
    EXPECT_EQ(found("zebra"), "1");
    exec(c, "DELETE FROM transcription_index WHERE id = 'a'");
    EXPECT_EQ(found("lazy"), "0");
    EXPECT_EQ(found("zebra"), "0");
    // The full-text integrity check raises an error, failing the assertion inside exec, when the
    // index and its content disagree.
    exec(c, "INSERT INTO transcription_fts(transcription_fts) VALUES ('integrity-check')");
}

// Builds one transcription with every kind of dependent row, then checks which deletions cascade
// and which only clear a reference. These results hold only if the connection enforces foreign
// keys.
TEST(Schema, DeletingATranscriptionRemovesItsDependentRows) {
    OpenedDatabase db;
    auto& c = *db.conn;
    exec(c, R"(
        INSERT INTO dictation_groups (id, name) VALUES ('g', 'Group');
        INSERT INTO dictation_lists (id, name) VALUES ('l', 'List');
        INSERT INTO transcription_index (id, created_at, updated_at, group_id, list_id) VALUES ('t', 'x', 'x', 'g', 'l');
        INSERT INTO skill_results (id, transcription_id, skill_id, skill_name, output, model_used, created_at)
            VALUES ('s', 't', 'k', 'Skill', 'out', 'm', 'x');
        INSERT INTO transcription_versions (transcription_id, version_number, created_at) VALUES ('t', 1, 'x');
        INSERT INTO interpret_folders (id, name) VALUES ('f', 'Folder');
        INSERT INTO interpret_sessions (id, folder_id, name) VALUES ('se', 'f', 'Session');
        INSERT INTO interpret_participants (id, session_id, name) VALUES ('p', 'se', 'Person');
        INSERT INTO interpret_messages (id, session_id, participant_id, transcription_id) VALUES ('m', 'se', 'p', 't');
        INSERT INTO tts_audio (id, interpret_message_id, audio_path, voice_name, model) VALUES ('a1', 'm', 'a', 'v', 'm');
        INSERT INTO tts_audio (id, transcription_id, audio_path, voice_name, model) VALUES ('a2', 't', 'a', 'v', 'm');
        INSERT INTO tts_audio (id, transcription_id, skill_result_id, audio_path, voice_name, model) VALUES ('a3', NULL, 's', 'a', 'v', 'm');
    )");
    // Both references have ON DELETE SET NULL, so the transcription survives with two NULLs.
    exec(c, "DELETE FROM dictation_groups; DELETE FROM dictation_lists");
    EXPECT_EQ(rows(c, "SELECT group_id, list_id FROM transcription_index"),
              (std::vector<std::vector<std::string>>{{"NULL", "NULL"}}));
    // Each tts_audio row hangs on something different: a1 on the message, a2 on the transcription
    // and a3 on the skill result. All three go, along with the message, skill result and version.
    exec(c, "DELETE FROM transcription_index WHERE id = 't'");
    for (const char* table : {"skill_results", "transcription_versions", "interpret_messages", "tts_audio"})
        EXPECT_EQ(value(c, std::string("SELECT count(*) FROM ") + table), "0") << table;
    // The interpret session is not tied to the transcription, so it outlives its deleted message.
    EXPECT_EQ(value(c, "SELECT count(*) FROM interpret_sessions"), "1");
    exec(c, "DELETE FROM interpret_folders");
    // Deleting a folder clears the session's folder_id rather than removing the session.
    EXPECT_EQ(value(c, "SELECT folder_id IS NULL FROM interpret_sessions"), "1");
}

// Rows written before the markdown-path rebuild keep their skill results and
// their place in the full-text index.
TEST(DataMigrations, RebuildingTheTranscriptionTableKeepsSkillResults) {
    TempDir dir;
    auto file = dir.path() / "sorvanta.sqlite";
    // Stops before the rebuild, so transcription_index still has the markdown_path column that the
    // insert below uses.
    migrate_until(file, 20260126000000);
    {
        // The inner scope closes this connection before Database::open works on the same file.
        auto c = connect(file);
        exec(*c, R"(
            INSERT INTO transcription_index (id, created_at, updated_at, status, title, full_text, markdown_path, raw_text)
                VALUES ('t1', '2026-01-20T10:00:00+00:00', '2026-01-20T10:05:00+00:00', 'complete', 'Standup', 'hello world', 'x.md', 'raw');
            INSERT INTO skill_results (id, transcription_id, skill_id, skill_name, output, model_used, created_at)
                VALUES ('s1', 't1', 'k', 'Summary', 'summary text', 'model', '2026-01-20T10:06:00+00:00');
        )");
    }
    // Opening applies every remaining migration to the seeded file.
    ASSERT_TRUE(Database::open(dir.path()).has_value());
    auto c = connect(file);
    EXPECT_EQ(rows(*c, "SELECT id, transcription_id, skill_id, skill_name, output, model_used, created_at FROM skill_results"),
              (std::vector<std::vector<std::string>>{
                  {"s1", "t1", "k", "Summary", "summary text", "model", "2026-01-20T10:06:00+00:00"}}));
    // One version is counted, matching the single transcription_versions row checked below.
    EXPECT_EQ(rows(*c, "SELECT raw_text, version_count FROM transcription_index"),
              (std::vector<std::vector<std::string>>{{"raw", "1"}}));
    EXPECT_EQ(value(*c, "SELECT count(*) FROM transcription_fts WHERE transcription_fts MATCH 'hello'"), "1");
    // The remaining migrations create a version row holding the full text the transcription had.
    EXPECT_EQ(value(*c, "SELECT count(*) FROM transcription_versions WHERE transcription_id = 't1' AND full_text = 'hello world'"), "1");
}

// The repair of the interpret rename carries every row over.
TEST(DataMigrations, TheRepairMovesConversationsToInterpretTables) {
    // Seeds the pre-rename conversation tables and checks that opening moves each row into the
    // interpret tables.
    TempDir dir;
    auto file = dir.path() / "sorvanta.sqlite";
    // Stopping exactly at the known-failure version leaves the conversation tables in place and
    // skips the helper's own repair.
    migrate_until(file, kKnownFailureVersion);
    {
        auto c = connect(file);
        exec(*c, R"(
            INSERT INTO transcription_index (id, created_at, updated_at) VALUES ('t', 'x', 'x');
            INSERT INTO conversation_folders (id, name) VALUES ('f', 'Folder');
            INSERT INTO conversations (id, folder_id, name, sort_order) VALUES ('c', 'f', 'Chat', 3);
            INSERT INTO conversation_participants (id, conversation_id, name, language) VALUES ('p', 'c', 'Ana', 'es');
            INSERT INTO conversation_messages (id, conversation_id, participant_id, transcription_id) VALUES ('m', 'c', 'p', 't');
            INSERT INTO tts_audio (id, conversation_message_id, audio_path, voice_name, model) VALUES ('a', 'm', 'a.wav', 'v', 'tts');
        )");
    }
    // Capture must start before opening so the info-level recovery message is kept.
    LogCapture logs;
    ASSERT_TRUE(Database::open(dir.path()).has_value());
    auto lines = logs.take();
    // Database::open logs this line when it runs the same repair that migrate_until performs.
    EXPECT_TRUE(LogCapture::contains(lines, "Applied recovery migration and marked version 20260214000000 as successful"));
    auto c = connect(file);
    EXPECT_EQ(rows(*c, "SELECT id, folder_id, name, sort_order FROM interpret_sessions"),
              (std::vector<std::vector<std::string>>{{"c", "f", "Chat", "3"}}));
    EXPECT_EQ(rows(*c, "SELECT id, session_id, language FROM interpret_participants"),
              (std::vector<std::vector<std::string>>{{"p", "c", "es"}}));
    EXPECT_EQ(rows(*c, "SELECT id, session_id, participant_id, transcription_id FROM interpret_messages"),
              (std::vector<std::vector<std::string>>{{"m", "c", "p", "t"}}));
    // A row whose voice name is "v" comes out with speech_config_name "Gemini v" and provider
    // "gemini".
    EXPECT_EQ(rows(*c, "SELECT id, interpret_message_id, speech_config_name, provider FROM tts_audio"),
              (std::vector<std::vector<std::string>>{{"a", "m", "Gemini v", "gemini"}}));
    // No table, index or trigger whose name begins with "conversation" is left behind.
    EXPECT_EQ(value(*c, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'conversation%'"), "0");
    // An empty result means every foreign key in the database points at an existing row.
    EXPECT_EQ(rows(*c, "PRAGMA foreign_key_check"), std::vector<std::vector<std::string>>{});
}

// Seeds romanised text under many language tags and texts, then checks which rows a later
// migration clears.
TEST(DataMigrations, CantoneseRomanisationsAreCleared) {
    TempDir dir;
    auto file = dir.path() / "sorvanta.sqlite";
    migrate_until(file, 20260729000000);
    struct Case {
        const char* language;
        const char* text;
        bool cleared;
    };
    // Clearing is decided by the language tag and, for "zh" or a NULL language, by the text
    // itself. "zh-TW" and "zh-hk-x" are kept, while "zh-Hant-HK" and "zh_HK" are cleared.
    const Case cases[] = {
        {"yue", "hello", true},        {"zh_HK", "hello", true},      {"Cantonese", "hello", true},
        {"zh-yue", "hello", true},     {"yue-Hant", "hello", true},   {"zh-Hant-HK", "hello", true},
        {"zh", "我哋去食飯", true},    {"zh", "我们去吃饭", false},   {"en", "hello", false},
        {nullptr, "佢好叻", true},     {"zh-TW", "hello", false},     {"zh-hk-x", "hello", false},
    };
    {
        auto c = connect(file);
        int i = 0;
        for (const auto& k : cases) {
            // Case i gets the id str(i), for example "3", in all three tables, so each case's
            // transcription, version and skill result share one id.
            auto id = std::to_string(i++);
            ASSERT_TRUE(c->execute("INSERT INTO transcription_index (id, created_at, updated_at, language, full_text, romanized_text) "
                                   "VALUES (?, 'x', 'x', ?, ?, 'roman')",
                                   {SqlParam{std::string_view(id)}, k.language ? SqlParam{std::string_view(k.language)} : SqlParam{nullptr},
                                    SqlParam{std::string_view(k.text)}}));
            ASSERT_TRUE(c->execute("INSERT INTO transcription_versions (transcription_id, version_number, created_at, language, full_text, romanized_text) "
                                   "VALUES (?, 1, 'x', ?, ?, 'roman')",
                                   {SqlParam{std::string_view(id)}, k.language ? SqlParam{std::string_view(k.language)} : SqlParam{nullptr},
                                    SqlParam{std::string_view(k.text)}}));
            // The skill result's output is plain text, so whether it is cleared follows its
            // transcription's case.
            ASSERT_TRUE(c->execute("INSERT INTO skill_results (id, transcription_id, skill_id, skill_name, output, model_used, created_at, romanized_output) "
                                   "VALUES (?, ?, 'k', 'n', 'plain output', 'm', 'x', 'roman')",
                                   {SqlParam{std::string_view(id)}, SqlParam{std::string_view(id)}}));
        }
        exec(*c, "INSERT INTO transcription_index (id, created_at, updated_at, language, full_text) VALUES ('s', 'x', 'x', 'en', 'plain');"
                 "INSERT INTO skill_results (id, transcription_id, skill_id, skill_name, output, model_used, created_at, romanized_output) "
                 "VALUES ('marker-output', 's', 'k', 'n', '你唔係咁講', 'm', 'x', 'roman')");
    }
    ASSERT_TRUE(Database::open(dir.path()).has_value());
    auto c = connect(file);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto id = std::to_string(i);
        // Both a cleared value and the COALESCE form read back as "NULL".
        const char* expected = cases[i].cleared ? "NULL" : "roman";
        // Labels any failure with the case's language, or "(null)", and its text.
        SCOPED_TRACE(std::string(cases[i].language ? cases[i].language : "(null)") + " / " + cases[i].text);
        EXPECT_EQ(value(*c, "SELECT COALESCE(romanized_text, 'NULL') FROM transcription_index WHERE id = ?", {SqlParam{std::string_view(id)}}), expected);
        EXPECT_EQ(value(*c, "SELECT COALESCE(romanized_text, 'NULL') FROM transcription_versions WHERE transcription_id = ?", {SqlParam{std::string_view(id)}}), expected);
        EXPECT_EQ(value(*c, "SELECT COALESCE(romanized_output, 'NULL') FROM skill_results WHERE id = ?", {SqlParam{std::string_view(id)}}), expected);
    }
    EXPECT_EQ(value(*c, "SELECT COALESCE(romanized_output, 'NULL') FROM skill_results WHERE id = 'marker-output'"), "NULL");
}

// Data written before version 20260419000000 seeds the lifetime counts, legacy chat threads,
// content queue and metadata index.
TEST(DataMigrations, LifetimeCountsAndChatThreadsStartFromExistingMeetings) {
    TempDir dir;
    auto file = dir.path() / "sorvanta.sqlite";
    // Seeds three meetings: two with both mic and import sources in opposite order, and one with
    // no audio at all.
    migrate_until(file, 20260419000000);
    {
        auto c = connect(file);
        exec(*c, R"(
            INSERT INTO meetings (id, name) VALUES ('rec', 'Recorded'), ('imp', 'Imported'), ('none', 'No audio');
            INSERT INTO meeting_audio_sources (id, meeting_id, session, source_type, start_s) VALUES
                ('a1', 'rec', 0, 'mic', 0), ('a2', 'rec', 1, 'import', 5),
                ('a3', 'imp', 0, 'import', 0), ('a4', 'imp', 1, 'mic', 9);
            INSERT INTO meeting_chat_messages (id, meeting_id, role, content, created_at) VALUES
                ('c1', 'rec', 'user', 'q', '2026-04-17 10:00:00'), ('c2', 'rec', 'assistant', 'a', '2026-04-17 11:00:00');
        )");
    }
    ASSERT_TRUE(Database::open(dir.path()).has_value());
    auto c = connect(file);
    // The single row reads id 1, one recorded and one imported, from these three meetings.
    EXPECT_EQ(rows(*c, "SELECT * FROM meeting_lifetime_counts"), (std::vector<std::vector<std::string>>{{"1", "1", "1"}}));
    // Only the meeting with messages gets a thread, with id "legacy-" plus the meeting id and
    // title "Chat 1". created_at is its earliest message's time and updated_at its latest.
    EXPECT_EQ(rows(*c, "SELECT id, meeting_id, title, created_at, updated_at FROM meeting_chat_threads"),
              (std::vector<std::vector<std::string>>{
                  {"legacy-rec", "rec", "Chat 1", "2026-04-17 10:00:00", "2026-04-17 11:00:00"}}));
    // Both older messages are attached to that one thread.
    EXPECT_EQ(value(*c, "SELECT group_concat(chat_id) FROM meeting_chat_messages"), "legacy-rec,legacy-rec");
    // Meetings already present are queued for their searchable content.
    EXPECT_EQ(value(*c, "SELECT count(*) FROM meeting_content_dirty"), "3");
    // The metadata index is filled from existing meeting names, so "Imported" is found.
    EXPECT_EQ(value(*c, "SELECT count(*) FROM meeting_metadata_fts WHERE meeting_metadata_fts MATCH 'imported'"), "1");
}

// The bookkeeping triggers of the meeting tables.
TEST(MeetingTriggers, QueueMeetingsAndIndexTheirNames) {
    // Checks that the meeting triggers queue a meeting for its content and keep its name and
    // description in the metadata index.
    OpenedDatabase db;
    auto& c = *db.conn;
    // Queues the new meeting and indexes the words of its name and description.
    exec(c, "INSERT INTO meetings (id, name, description) VALUES ('m', 'Quarterly Ünïcode Review', 'Budget')");
    EXPECT_EQ(value(c, "SELECT group_concat(meeting_id) FROM meeting_content_dirty"), "m");
    auto found = [&](std::string_view word) {
        return value(c, "SELECT count(*) FROM meeting_metadata_fts WHERE meeting_metadata_fts MATCH ?", {SqlParam{word}});
    };
    EXPECT_EQ(found("QUARTERLY"), "1");
    // A lowercase query matches the capitalised non-ASCII word, so case folding reaches beyond
    // ASCII.
    EXPECT_EQ(found("ünïcode"), "1");
    EXPECT_EQ(found("budget"), "1");
    // Two updates after clearing the queue leave one row, so a meeting is queued at most once
    // however often it changes.
    exec(c, "DELETE FROM meeting_content_dirty; UPDATE meetings SET name = 'Annual Plan' WHERE id = 'm';"
            "UPDATE meetings SET name = 'Annual Plan 2' WHERE id = 'm'");
    EXPECT_EQ(value(c, "SELECT count(*) FROM meeting_content_dirty"), "1");
    EXPECT_EQ(found("quarterly"), "0");
    EXPECT_EQ(found("annual"), "1");
    // Deleting the meeting removes its words from the metadata index.
    exec(c, "DELETE FROM meetings");
    EXPECT_EQ(found("annual"), "0");
}

// Checks that a meeting's revision counts only changes to its transcript and is dropped with the
// meeting.
TEST(MeetingTriggers, RevisionsCountRealTranscriptChanges) {
    OpenedDatabase db;
    auto& c = *db.conn;
    exec(c, R"(
        INSERT INTO meetings (id, name) VALUES ('m', 'M');
        INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s1', 'm', 'one', 0), ('s2', 'm', 'two', 1), ('s3', 'm', 'three', 2);
    )");
    // A meeting with no revision row reads as 0.
    auto revision = [&] { return value(c, "SELECT COALESCE((SELECT revision FROM meeting_content_revisions WHERE meeting_id = 'm'), 0)"); };
    // Three inserted segments count as three revisions.
    EXPECT_EQ(revision(), "3");
    exec(c, "UPDATE meeting_transcript_segments SET speaker = 'system' WHERE id = 's1'");
    exec(c, "UPDATE meeting_transcript_segments SET text = 'two' WHERE id = 's2'");
    // A speaker change and a write of the same text both leave the count at 3.
    EXPECT_EQ(revision(), "3");
    exec(c, "UPDATE meeting_transcript_segments SET end_s = 1.5 WHERE id = 's1'");
    // A new end time counts as a change, so the revision rises to 4; deleting a segment then gives
    // 5.
    EXPECT_EQ(revision(), "4");
    exec(c, "DELETE FROM meeting_transcript_segments WHERE id = 's3'");
    EXPECT_EQ(revision(), "5");
    EXPECT_EQ(value(c, "SELECT count(*) FROM meeting_transcript_fts WHERE meeting_transcript_fts MATCH 'two'"), "1");
    exec(c, "DELETE FROM meetings WHERE id = 'm'");
    // Deleting the meeting drops its revision row and, by cascade, its segments.
    EXPECT_EQ(value(c, "SELECT count(*) FROM meeting_content_revisions"), "0");
    EXPECT_EQ(value(c, "SELECT count(*) FROM meeting_transcript_segments"), "0");
}

// Checks which transcript revision a summary is recorded against when it completes.
TEST(MeetingTriggers, SummaryRecordsTheRevisionItsGenerationStartedFrom) {
    OpenedDatabase db;
    auto& c = *db.conn;
    exec(c, R"(
        INSERT INTO meetings (id, name) VALUES ('m', 'M');
        INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s1', 'm', 'a', 0), ('s2', 'm', 'b', 1), ('s3', 'm', 'c', 2), ('s4', 'm', 'd', 3);
        INSERT INTO meeting_summaries (id, meeting_id, name, file_path) VALUES ('sum', 'm', 'Summary', 'm/x.summary.md');
        UPDATE meeting_summaries SET status = 'processing' WHERE id = 'sum';
    )");
    // Entering 'processing' records the current revision, 4, as pending.
    EXPECT_EQ(rows(c, "SELECT pending_revision, completed_revision FROM meeting_summary_source_versions"),
              (std::vector<std::vector<std::string>>{{"4", "NULL"}}));
    // Two more segments bring the revision to 6 before completion.
    exec(c, "INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s5', 'm', 'e', 4), ('s6', 'm', 'f', 5);"
            "UPDATE meeting_summaries SET status = 'complete', content_hash = 'h1' WHERE id = 'sum'");
    // Completion moves the pending revision 4, not the current 6, into completed_revision and
    // clears pending. The pattern needs a timestamp like 2026-01-20T10:00:00.000, with a T and
    // milliseconds.
    EXPECT_EQ(rows(c, "SELECT pending_revision, completed_revision, completed_at LIKE '____-__-__T__:__:__.___' FROM meeting_summary_source_versions"),
              (std::vector<std::vector<std::string>>{{"NULL", "4", "1"}}));
    // A completion without a recorded start keeps the earlier revision and time.
    exec(c, "UPDATE meeting_summary_source_versions SET completed_at = 'earlier'");
    exec(c, "UPDATE meeting_summaries SET content_hash = 'h2' WHERE id = 'sum'");
    EXPECT_EQ(rows(c, "SELECT pending_revision, completed_revision, completed_at FROM meeting_summary_source_versions"),
              (std::vector<std::vector<std::string>>{{"NULL", "4", "earlier"}}));
    // A summary completed without any row records the current revision.
    exec(c, "INSERT INTO meeting_summaries (id, meeting_id, name, file_path) VALUES ('s2', 'm', 'Other', 'm/o.summary.md');"
            "UPDATE meeting_summaries SET status = 'complete', content_hash = 'h' WHERE id = 's2'");
    // A summary completed without passing through 'processing' is recorded against the current
    // revision, 6.
    EXPECT_EQ(value(c, "SELECT completed_revision FROM meeting_summary_source_versions WHERE summary_id = 's2'"), "6");
    // All these writes concern one meeting, so the content queue holds a single row.
    EXPECT_EQ(value(c, "SELECT count(*) FROM meeting_content_dirty"), "1");
}

}  // namespace
}  // namespace sorvanta::persistence
