#pragma once
// Rows of `provider_metrics`: one per call to a speech or language-model
// service, with what it was for, who answered, how long it took and how it
// ended. The desktop application reads them for its statistics.
#include "features/persistence/database.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::persistence {

// What a call was made for, stored as its text.
enum class ProviderMetricOperation { transcription, llm_postprocessing, skill_execution, meeting_ai };

// "transcription", "llm_postprocessing", "skill_execution", "meeting_ai".
std::string_view to_string(ProviderMetricOperation operation);

struct ProviderMetric {
    std::string created_at;  // RFC 3339, UTC, "+00:00"
    ProviderMetricOperation operation_type = ProviderMetricOperation::transcription;
    std::optional<std::string> transcription_id;
    std::string provider;
    std::optional<std::string> model;
    std::int64_t latency_ms = 0;
    bool success = false;
    std::optional<std::string> error_type;
    std::optional<double> audio_duration_s;
    std::optional<std::int64_t> word_count;
};

// Inserts one row. Groq's transcription model "whisper-large-v3" is stored as
// "whisper-large-v3-turbo", the name the desktop application reports it by.
std::expected<void, DatabaseError> record_provider_metric(const Database& database, const ProviderMetric& metric);

}  // namespace sorvanta::persistence
