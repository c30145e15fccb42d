#pragma once
// The language-model services a user can configure: one record type per
// kind, stored by the desktop application under `llm.providers` and tagged
// by "type"; which one is active, how it is decoded and the checks it must
// pass before it is used.
#include "platform/json/json.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace sorvanta::llm {

enum class LLMProviderKind {
    openai,
    anthropic,
    apple_intelligence,
    groq,
    mistral,
    custom,
    openrouter,
    ollama,
    local_llama,
    cloudflare_workers_ai,
    sorvanta_cloud,
};

enum class ReasoningEffort { none, default_, low, medium, high };

struct OpenAILLMConfig {
    std::string api_key;
    std::string model = "gpt-4o";
    std::string base_url;  // OpenAI's API address with "/v1"
};
struct AnthropicConfig {
    std::string api_key;
    std::string model = "claude-sonnet-4-5";
};
struct AppleIntelligenceLLMConfig {
    std::string model = "apple-intelligence";
};
struct GroqLLMConfig {
    std::string api_key;
    std::string model = "openai/gpt-oss-120b";
    std::string base_url;  // Groq's API address with "/openai/v1"
    ReasoningEffort reasoning_effort = ReasoningEffort::low;
    std::uint32_t max_completion_tokens = 16384;
};
struct MistralLLMConfig {
    std::string api_key;
    std::string model = "mistral-small-latest";
    std::string base_url;  // Mistral's API address with "/v1"
};
struct CustomLLMConfig {
    std::string api_key;
    std::string model;
    std::string base_url;
};
struct OpenRouterLLMConfig {
    std::string api_key;
    std::string model;
};
struct OllamaLLMConfig {
    std::string api_key;
    std::string model;
    std::string base_url = "http://localhost:11434/v1";
};
struct LocalLlamaConfig {
    std::string model = "local-gguf";
    std::string model_path;   // modelPath
    std::string server_path;  // serverPath
    std::uint32_t context_size = 4096;  // contextSize
    std::int32_t gpu_layers = 999;      // gpuLayers; negative leaves the choice to the server
    std::uint16_t port = 0;             // 0: choose a free port
};
struct CloudflareWorkersAIConfig {
    std::string api_token;   // apiToken
    std::string account_id;  // accountId
    std::string model = "@cf/zai-org/glm-4.7-flash";
};
struct SorvantaCloudLLMConfig {
    std::string model = "server-managed";
};

// The alternatives in `LLMProviderKind` order.
using LLMProviderConfig =
    std::variant<OpenAILLMConfig, AnthropicConfig, AppleIntelligenceLLMConfig, GroqLLMConfig, MistralLLMConfig,
                 CustomLLMConfig, OpenRouterLLMConfig, OllamaLLMConfig, LocalLlamaConfig, CloudflareWorkersAIConfig,
                 SorvantaCloudLLMConfig>;

LLMProviderKind kind_of(const LLMProviderConfig& config);
// The tag: "openai", "anthropic", ..., "sorvanta_cloud".
std::string_view llm_provider_tag(LLMProviderKind kind);
// "OpenAI", "Anthropic", ..., "Local GGUF (llama.cpp)", "Sorvanta Cloud".
std::string_view llm_provider_display_name(LLMProviderKind kind);
// "none", "default", "low", "medium", "high".
std::string_view to_string(ReasoningEffort effort);

// Decodes one stored record (an object with "type", or the array form);
// the error is the reader's message ("missing field `api_key`", "unknown
// variant `x`, expected one of ...").
std::expected<LLMProviderConfig, std::string> deserialize_llm_provider_config(const platform::json::Json& value);

// The active record of the `llm` settings, tagged by the key it is stored
// under; "No active LLM provider configured. ..." or "Invalid LLM config in
// settings: {}".
std::expected<LLMProviderConfig, std::string> resolve_active_llm_provider();

std::expected<void, std::string> validate_llm_provider_config(const LLMProviderConfig& config);
std::expected<void, std::string> validate_local_llama_config(const LocalLlamaConfig& config);
std::expected<void, std::string> validate_max_completion_tokens(std::uint32_t value);

// Fixed service addresses (each replaceable with SORVANTA_ENDPOINT_<ID>).
std::string mistral_default_base_url();                         // ".../v1"
std::string openrouter_base_url();                              // ".../api/v1"
std::string cloudflare_base_url(std::string_view account_id);  // ".../client/v4/accounts/{}/ai/v1"
std::string anthropic_base_url();                               // ".../v1"

}  // namespace sorvanta::llm
