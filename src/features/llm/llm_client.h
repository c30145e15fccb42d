#pragma once
// The two plain chat requests: the OpenAI chat-completions protocol (OpenAI,
// Groq, Mistral, OpenRouter, Ollama, Cloudflare Workers AI, custom servers
// and the managed llama-server) and Anthropic's messages protocol. Each sends
// one request, waits for the whole reply and returns its text trimmed, or a
// message for the user. Both block the calling thread.
#include "features/llm/llm_error.h"
#include "features/llm/provider_config.h"
#include "platform/http.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::llm {

struct ChatMessage {
    std::string role;
    std::string content;
};

// What a Groq record adds to an OpenAI-compatible request.
struct GroqOptions {
    std::string model;
    ReasoningEffort reasoning_effort = ReasoningEffort::low;
    std::uint32_t max_completion_tokens = 16384;
};

// Sets `body["messages"]` to [{"role", "content"}...]: the system prompt
// first when one is given, then `messages` in order.
void serialize_chat_messages(nlohmann::ordered_json& body, const std::vector<ChatMessage>& messages,
                             std::optional<std::string_view> system_prompt = std::nullopt);

// The temperature as the shortest decimal that reads back as the same 32-bit
// float (0.3f is 0.3, not 0.30000001192092896); null when not finite.
nlohmann::ordered_json temperature_json(float temperature);

// A service's body text for messages and logs: invalid UTF-8 replaced.
std::string body_text(const std::string& body);

// POST "{base_url without trailing '/'}/chat/completions" with a bearer key.
// Failures: "Network error: {}", "API error ({}): {}", "Failed to parse
// response: {}", "LLM returned an empty response".
std::expected<std::string, LlmError> openai_compatible_chat_completion(
    std::vector<ChatMessage> messages, const platform::http::Client& client, std::string_view base_url,
    std::string_view api_key, std::string_view model, std::string_view system_prompt,
    const std::optional<GroqOptions>& groq, float temperature);

// POST "{anthropic}/v1/messages" with "x-api-key"; the temperature is not
// sent. Failures as above, and "No response from Anthropic".
std::expected<std::string, LlmError> anthropic_chat_completion(std::vector<ChatMessage> messages,
                                                                  const platform::http::Client& client,
                                                                  std::string_view api_key, std::string_view model,
                                                                  std::string_view system_prompt, float temperature);

}  // namespace sorvanta::llm
