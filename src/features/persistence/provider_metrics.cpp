/*
 * Turns a ProviderMetric into one row of provider_metrics. The operation enum becomes its stored
 * text through a table indexed by the enum's value, one Groq model name is rewritten, and the
 * values are bound in column order to a single INSERT on a connection taken from the database.
 */
#include "features/persistence/provider_metrics.h"

#include <array>

namespace sorvanta::persistence {
namespace {

// Indexed by the enum's underlying value, so this order must follow ProviderMetricOperation's
// declaration order. The static_assert below catches a change in count but not a reordering.
constexpr std::array<std::string_view, 4> kOperationTexts = {"transcription", "llm_postprocessing", "skill_execution",
                                                             "meeting_ai"};
static_assert(kOperationTexts.size() == static_cast<std::size_t>(ProviderMetricOperation::meeting_ai) + 1);

constexpr std::string_view kInsert =
    "INSERT INTO provider_metrics (created_at, operation_type, transcription_id, provider, model, latency_ms, "
    "success, error_type, audio_duration_s, word_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

std::string_view to_string(ProviderMetricOperation operation) {
    return kOperationTexts[static_cast<std::size_t>(operation)];
}

std::expected<void, DatabaseError> record_provider_metric(const Database& database, const ProviderMetric& metric) {
    std::optional<std::string> model = metric.model;
    // Only the exact pair of a transcription by "groq" with "whisper-large-v3" is rewritten. An
    // absent model compares unequal and stays absent, and the local copy leaves the caller's
    // metric untouched.
    if (metric.operation_type == ProviderMetricOperation::transcription && metric.provider == "groq" &&
        model == "whisper-large-v3")
        model = "whisper-large-v3-turbo";

    auto connection = database.acquire();
    if (!connection) return std::unexpected(connection.error());
    SqlParam word_count = metric.word_count ? SqlParam{*metric.word_count} : SqlParam{nullptr};
    // The values follow kInsert's column order one for one. An absent word count binds SQL NULL,
    // and success is stored as 1 or 0.
    auto done = (*connection)->execute(kInsert, {std::string_view(metric.created_at), to_string(metric.operation_type),
                                                 param(metric.transcription_id), std::string_view(metric.provider),
                                                 param(model), metric.latency_ms,
                                                 std::int64_t{metric.success ? 1 : 0}, param(metric.error_type),
                                                 param(metric.audio_duration_s), word_count});
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace sorvanta::persistence
