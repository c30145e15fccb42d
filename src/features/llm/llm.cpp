/*
 * Routes a chat request to whichever provider record is configured and records how it went. The
 * provider is copied under a shared lock, so the request itself runs without holding it. Dispatch,
 * visited over that record, turns each provider kind into its request function, and the
 * OpenAI-compatible kinds share one path. The call is timed with a steady clock, and when a
 * database is given, one metrics row is written with the outcome and a classified error type.
 * configure_llm swaps the record and stops the managed local server when the new record is of
 * another kind.
 */
#include "features/llm/llm.h"

#include "features/llm/hosted_ai.h"
#include "features/persistence/records.h"
#include "platform/utf8.h"
#include "platform/text.h"
#include "platform/log.h"

#include <array>
#include <chrono>
#include <mutex>

namespace sorvanta::llm {
namespace {

constexpr const char* kTarget = "sorvanta::llm";

// The managed server is started without a key and checks none; the request
// still sends one, so any non-empty text serves.
constexpr std::string_view kLocalServerKey = "sorvanta-local";

using Result = std::expected<ChatCompletion, LlmError>;

// Visitor with one operator() per provider kind. It holds references to the caller's state and
// message vector, so it must not outlive that call, and each branch moves the messages out.
struct Dispatch {
    LlmState& state;
    std::vector<ChatMessage>& messages;
    std::string_view system_prompt;
    float temperature;

    const platform::http::Client& client() const { return *state.client; }

    // Pairs a reply text with the given model name. The direct requests return only text, so the
    // configured model is what gets reported for them.
    Result plain(std::string model, std::expected<std::string, LlmError> reply) const {
        if (!reply) return std::unexpected(std::move(reply.error()));
        return ChatCompletion{std::move(*reply), std::move(model)};
    }
    Result openai(std::string_view base_url, std::string_view key, const std::string& model,
                  const std::optional<GroqOptions>& groq = std::nullopt) const {
        // Moves the messages out of the caller's vector, which is left moved-from after the call.
        return plain(model, openai_compatible_chat_completion(std::move(messages), client(), base_url, key, model,
                                                              system_prompt, groq, temperature));
    }

    Result operator()(const OpenAILLMConfig& c) const { return openai(c.base_url, c.api_key, c.model); }
    Result operator()(const AnthropicConfig& c) const {
        return plain(c.model, anthropic_chat_completion(std::move(messages), client(), c.api_key, c.model,
                                                        system_prompt, temperature));
    }
    // Fails without any request, and the metrics row still records the failure.
    Result operator()(const AppleIntelligenceLLMConfig&) const {
        return std::unexpected(LlmError::unavailable("Apple Intelligence is not available on this platform"));
    }
    Result operator()(const GroqLLMConfig& c) const {
        // Only this kind passes GroqOptions, which swaps the token field and adds reasoning
        // settings to the request body.
        return openai(c.base_url, c.api_key, c.model, GroqOptions{c.model, c.reasoning_effort, c.max_completion_tokens});
    }
    Result operator()(const MistralLLMConfig& c) const { return openai(c.base_url, c.api_key, c.model); }
    Result operator()(const CustomLLMConfig& c) const { return openai(c.base_url, c.api_key, c.model); }
    // The base URL is fixed rather than taken from the record.
    Result operator()(const OpenRouterLLMConfig& c) const { return openai(openrouter_base_url(), c.api_key, c.model); }
    Result operator()(const OllamaLLMConfig& c) const { return openai(c.base_url, c.api_key, c.model); }
    Result operator()(const LocalLlamaConfig& c) const {
        // Gets the local server's base URL first, and an error there is returned before any
        // request is made.
        auto base_url = ensure_managed_llama_server(state, c);
        if (!base_url) return std::unexpected(std::move(base_url.error()));
        // Sends the fixed local key together with the model name derived from the record, the same
        // name configured_model reports.
        return openai(*base_url, kLocalServerKey, local_llama_model_name(c));
    }
    Result operator()(const CloudflareWorkersAIConfig& c) const {
        return openai(cloudflare_base_url(c.account_id), c.api_token, c.model);
    }
    Result operator()(const SorvantaCloudLLMConfig&) const {
        // Calls on this path always carry the Skills intent and never send a token limit or a word
        // count.
        auto reply = sorvanta_cloud_chat_completion(client(), std::move(messages), system_prompt, temperature,
                                                    std::nullopt, std::nullopt, LlmIntent::Skills);
        if (!reply) return std::unexpected(std::move(reply.error()));
        // Unlike the other branches, the model comes from the reply (the streamed name or its
        // fallback) rather than from the record.
        return ChatCompletion{std::move(reply->text), std::move(reply->model)};
    }
};

// The model a row names before (or without) an answer.
std::string configured_model(const LLMProviderConfig& config) {
    // The generic lambda is instantiated for every alternative, so each one needs a model member
    // to compile. Local records report their derived name instead.
    if (const auto* local = std::get_if<LocalLlamaConfig>(&config)) return local_llama_model_name(*local);
    return std::visit([](const auto& c) { return c.model; }, config);
}

}  // namespace

std::unique_ptr<LlmState> new_llm_state() {
    auto state = std::make_unique<LlmState>();
    // Each request made through this client gets a 120-second time-out.
    state->client = std::make_shared<platform::http::Client>(
        platform::http::ClientOptions{std::chrono::seconds(120), std::nullopt});
    return state;
}

void configure_llm(LlmState& state, LLMProviderConfig config) {
    SV_LOG_INFO(kTarget, "LLM provider configured: {}", llm_provider_display_name(kind_of(config)));
    // Switching to a local record leaves any running server alone. For any other kind, the server
    // is stopped under its own mutex before the record changes.
    if (kind_of(config) != LLMProviderKind::local_llama) {
        std::lock_guard lock(state.server.mutex);
        stop_managed_llama_server(state.server);
    }
    // Exclusive lock, because readers copy the record under the shared lock.
    std::unique_lock lock(state.provider_mutex);
    state.provider = std::move(config);
}

std::expected<ChatCompletion, LlmError> llm_chat_completion(LlmState& state, std::vector<ChatMessage> messages,
                                                               std::string_view system_prompt, float temperature,
                                                               const persistence::Database* database,
                                                               ProviderMetricOperation operation) {
    std::optional<LLMProviderConfig> config;
    {
        std::shared_lock lock(state.provider_mutex);
        // Copying lets the request run unlocked, so a concurrent configure_llm does not wait for
        // it; this call keeps the record it copied.
        config = state.provider;
    }
    // Returns before any timing, so no metrics row is written.
    if (!config) return std::unexpected(LlmError::not_configured());

    std::string provider(llm_provider_tag(kind_of(*config)));
    // Used as the row's model if the call fails, because successful calls report the reply's
    // model.
    std::string model = configured_model(*config);
    SV_LOG_DEBUG(kTarget, "Chat completion: {} messages, temperature {}", messages.size(), temperature);

    auto start = std::chrono::steady_clock::now();
    // The timing covers everything a branch does, including bringing up the local server.
    Result result = std::visit(Dispatch{state, messages, system_prompt, temperature}, *config);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    if (database != nullptr) {
        persistence::ProviderMetric metric;
        metric.created_at = persistence::rfc3339_utc(std::chrono::system_clock::now());
        metric.operation_type = operation;
        metric.provider = provider;
        metric.latency_ms = elapsed.count();
        metric.success = result.has_value();
        metric.model = result ? result->model : model;
        // Classification reads the display text, so the error class depends on the wording of each
        // message.
        if (!result) metric.error_type = std::string(classify_error_type(result.error().display()));
        // A failed write is only logged at debug level, and the result is returned unchanged.
        if (auto recorded = persistence::record_provider_metric(*database, metric); !recorded)
            SV_LOG_DEBUG(kTarget, "Failed to log LLM metric: {}", recorded.error().message());
    }
    return result;
}

std::string_view classify_error_type(std::string_view message) {
    struct Rule {
        std::array<std::string_view, 2> texts;
        std::string_view error_class;
    };
    // The first matching rule wins. For example, "network timeout" becomes network_error, and "401
    // rate" becomes auth_error.
    static constexpr std::array<Rule, 9> kRules = {{
        {{"network", "connection"}, "network_error"},
        {{"empty response", "empty response"}, "empty_output"},
        {{"timeout", "timed out"}, "timeout_error"},
        {{"401", "unauthorized"}, "auth_error"},
        {{"429", "rate"}, "rate_limit_error"},
        {{"403", "forbidden"}, "forbidden_error"},
        {{"404", "not found"}, "not_found_error"},
        {{"500", "internal server"}, "server_error"},
        {{"parse", "json"}, "parse_error"},
    }};
    // Only ASCII letters are lowered, which is enough for the ASCII search texts.
    std::string lower = platform::ascii_lower(message);
    for (const auto& rule : kRules)
        for (auto text : rule.texts)
            if (lower.find(text) != std::string::npos) return rule.error_class;
    return "unknown_error";
}

}  // namespace sorvanta::llm
