/*
 * Records three provider metric rows through record_provider_metric and reads the provider_metrics
 * table back in insertion order. It checks how optional fields, booleans and model names are
 * stored.
 */
#include "features/persistence/provider_metrics.h"

#include "db_test_util.h"
#include "support/test_env.h"

namespace sorvanta::persistence::test {
namespace {

TEST(ProviderMetrics, OneRowPerCallWithTheGroqAlias) {
    sorvanta::test::ScopedDataDir env;
    auto opened = Database::open(env.data_dir());
    ASSERT_TRUE(opened) << opened.error().message();
    const Database& db = *opened;

    // Fields are in the order of the SELECT below: timestamp, operation, transcription id,
    // provider, model, latency in ms, success, error type, audio seconds and word count.
    ProviderMetric transcription{"2026-01-02T03:04:05+00:00", ProviderMetricOperation::transcription, "t-1", "groq",
                                 "whisper-large-v3", 12, true, std::nullopt, 1.5, 42};
    ASSERT_TRUE(record_provider_metric(db, transcription));
    ProviderMetric same_model_for_titles = transcription;
    same_model_for_titles.operation_type = ProviderMetricOperation::meeting_ai;
    same_model_for_titles.transcription_id.reset();
    same_model_for_titles.success = false;
    same_model_for_titles.error_type = "network_error";
    same_model_for_titles.audio_duration_s.reset();
    same_model_for_titles.word_count.reset();
    ASSERT_TRUE(record_provider_metric(db, same_model_for_titles));
    // Only timestamp, operation, transcription id and provider are given; the expected row shows
    // the rest stored as a NULL model, zero latency and false success.
    ProviderMetric no_model{"2026-01-02T03:04:05.5+00:00", ProviderMetricOperation::skill_execution, std::nullopt,
                            "openai"};
    ASSERT_TRUE(record_provider_metric(db, no_model));

    auto connection = connect(db.path());
    auto got = rows(*connection,
                    "SELECT created_at, operation_type, transcription_id, provider, model, latency_ms, success, "
                    "error_type, audio_duration_s, word_count FROM provider_metrics ORDER BY id");
    // Values come back as text, with NULL for absent ones and 1/0 for booleans. Only the
    // transcription row's model gains the suffix, so the alias depends on the operation as well as
    // the provider.
    std::vector<std::vector<std::string>> expected = {
        {"2026-01-02T03:04:05+00:00", "transcription", "t-1", "groq", "whisper-large-v3-turbo", "12", "1", "NULL", "1.5",
         "42"},
        {"2026-01-02T03:04:05+00:00", "meeting_ai", "NULL", "groq", "whisper-large-v3", "12", "0", "network_error", "NULL",
         "NULL"},
        {"2026-01-02T03:04:05.5+00:00", "skill_execution", "NULL", "openai", "NULL", "0", "0", "NULL", "NULL", "NULL"},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(to_string(ProviderMetricOperation::llm_postprocessing), "llm_postprocessing");
}

}  // namespace
}  // namespace sorvanta::persistence::test
