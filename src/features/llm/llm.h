#pragma once
// The one way this program asks a language model for text: a state holding
// the configured service, `llm_chat_completion` dispatching to that service's
// request, and one provider-metrics row per call.
#include "features/llm/llm_client.h"
#include "features/llm/local_llama.h"
#include "features/llm/provider_config.h"
#include "features/persistence/database.h"
#include "features/persistence/provider_metrics.h"
#include "platform/http.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::llm {

using persistence::ProviderMetricOperation;

// The language-model state of one command. Not copyable; dropping it drops
// the record, the client and a managed server still held (killing it).
struct LlmState {
    // Every request of this subsystem; a 120 s time-out covers each whole
    // request, streamed bodies included.
    platform::http::ClientPtr client;

    std::shared_mutex provider_mutex;  // guards `provider`
    std::optional<LLMProviderConfig> provider;

    ManagedServerSlot server;
    ReadinessWait llama_server_wait;

    // Searched first for a bundled llama-server; empty unless filled in.
    std::shared_mutex engine_folders_mutex;  // guards `llama_server_engine_folders`
    std::vector<std::filesystem::path> llama_server_engine_folders;
};

std::unique_ptr<LlmState> new_llm_state();

// Logs the provider, stops a managed server when the record is of another
// kind, then replaces the configured record.
void configure_llm(LlmState& state, LLMProviderConfig config);

struct ChatCompletion {
    std::string text;
    std::string model;  // the model that answered
};

// Sends the conversation to the configured provider; with a database, writes
// one provider-metrics row (never changing the outcome). "LLM not
// configured" when nothing is configured (no row). Blocks.
std::expected<ChatCompletion, LlmError> llm_chat_completion(LlmState& state, std::vector<ChatMessage> messages,
                                                               std::string_view system_prompt, float temperature,
                                                               const persistence::Database* database,
                                                               ProviderMetricOperation operation);

// The class of a failure message for the metrics row: "network_error",
// "empty_output", "timeout_error", "auth_error", "rate_limit_error",
// "forbidden_error", "not_found_error", "server_error", "parse_error" or
// "unknown_error" (texts sought in the lower-cased message, in that order).
std::string_view classify_error_type(std::string_view message);

}  // namespace sorvanta::llm
