/*
 * Builds and sends the non-streamed chat requests for OpenAI-compatible services and for
 * Anthropic, and holds the JSON helpers the hosted path also uses. Each request serializes the
 * messages into an insertion-ordered body and posts it through post_json, which turns transport
 * failures, broken bodies and non-2xx statuses into LlmError values. decode_reply then reads the
 * body against the schemas here, and the first choice's text is returned trimmed. Groq options
 * swap the token-limit field, cap it per model and add reasoning settings. Running out of memory
 * while decoding is reported as a network error naming the service.
 */
#include "features/llm/llm_client.h"

#include "platform/json/json.h"
#include "platform/json/record.h"
#include "platform/utf8.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>

namespace sorvanta::llm {
namespace {

constexpr const char* kTarget = "sorvanta::llm::client";
namespace rec = platform::json;
using nlohmann::ordered_json;

// ---------------------------------------------------------------- replies

struct ChatMessageResponse {
    // Optional, so a message without content still decodes, and the caller then reports an empty
    // response.
    std::optional<std::string> content;
};
struct ChatChoice {
    ChatMessageResponse message;
};
struct ChatCompletionResponse {
    std::vector<ChatChoice> choices;
};
struct AnthropicContent {
    // Only the first block's text is used by anthropic_chat_completion.
    std::string text;
};
struct AnthropicResponse {
    std::vector<AnthropicContent> content;
};

const rec::Schema<ChatMessageResponse>& record_schema(const ChatMessageResponse*) {
    static const auto s = rec::Schema<ChatMessageResponse>("struct ChatMessageResponse", rec::Missing::required)
                              .field("content", &ChatMessageResponse::content);
    return s;
}
const rec::Schema<ChatChoice>& record_schema(const ChatChoice*) {
    static const auto s =
        rec::Schema<ChatChoice>("struct ChatChoice", rec::Missing::required).field("message", &ChatChoice::message);
    return s;
}
const rec::Schema<ChatCompletionResponse>& record_schema(const ChatCompletionResponse*) {
    static const auto s = rec::Schema<ChatCompletionResponse>("struct ChatCompletionResponse", rec::Missing::required)
                              .field("choices", &ChatCompletionResponse::choices);
    return s;
}
const rec::Schema<AnthropicContent>& record_schema(const AnthropicContent*) {
    static const auto s = rec::Schema<AnthropicContent>("struct AnthropicContent", rec::Missing::required)
                              .field("text", &AnthropicContent::text);
    return s;
}
const rec::Schema<AnthropicResponse>& record_schema(const AnthropicResponse*) {
    static const auto s = rec::Schema<AnthropicResponse>("struct AnthropicResponse", rec::Missing::required)
                              .field("content", &AnthropicResponse::content);
    return s;
}

// An answer the memory there is cannot hold once parsed fails the request
// as one over the answer limit does, naming the service.
template <class R>
std::expected<R, LlmError> decode_reply(const platform::http::Response& response) {
    // Only bad_alloc from parsing or schema reading is caught here, and other exceptions
    // propagate.
    try {
        auto doc = platform::json::parse_json_text(response.body);
        if (!doc) return std::unexpected(LlmError::parse(std::move(doc.error())));
        const platform::json::ReleaseOnExit release(*doc);
        auto reply = record_schema(static_cast<const R*>(nullptr)).read(*doc);
        if (!reply) return std::unexpected(LlmError::parse(std::move(reply.error())));
        return std::move(*reply);
    } catch (const std::bad_alloc&) {
        // Reported as a network error, so the caller treats it like an answer that is too large.
        return std::unexpected(LlmError::network(platform::http::no_memory_for_answer(response.service)));
    }
}

std::string compact(const ordered_json& body) {
    // Texts from outside may hold invalid UTF-8: replaced, never a throw.
    return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The parts every failure of the two requests shares.
std::expected<platform::http::Response, LlmError> post_json(const platform::http::Client& client, std::string url,
                                                               std::vector<std::pair<std::string, std::string>> headers,
                                                               const ordered_json& body, const char* log_label) {
    platform::http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    // Content-Type is appended after the caller's headers.
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = compact(body);
    auto response = client.send(request);
    // A transport failure without a status becomes a network error.
    if (!response) return std::unexpected(LlmError::network(response.error().message));
    const bool success = response->status >= 200 && response->status <= 299;
    // A body that broke off: a success's cannot be decoded; an error
    // answer's counts as empty.
    if (response->body_error && success) return std::unexpected(LlmError::parse(response->body_error->message));
    if (!success) {
        // For example, a 500 whose body broke off gives an API error with status 500 and empty
        // text, and logs an empty text.
        std::string text = response->body_error ? std::string() : body_text(response->body);
        SV_LOG_ERROR(kTarget, "{}: {} - {}", log_label, response->status, text);
        return std::unexpected(LlmError::api(response->status, std::move(text)));
    }
    return std::move(*response);
}

// Logs the untrimmed length, then returns the text trimmed of white space at both ends.
std::string finish(const std::string& text) {
    SV_LOG_INFO(kTarget, "Chat completion done: {} chars response", text.size());
    return std::string(platform::trim_white_space(text));
}

// Per-model upper bound on max_completion_tokens, and unlisted models get the largest. The caller
// takes the minimum, so a configured 200000 for an unlisted model is sent as 131072.
std::uint32_t groq_token_cap(std::string_view model) {
    if (model == "qwen/qwen3.6-27b") return 16384;
    if (model == "openai/gpt-oss-120b" || model == "openai/gpt-oss-20b") return 65536;
    return 131072;
}

// Returns the text the model family accepts, or nullopt to leave the field out. For gpt-oss
// models, none, default and low all become "low" and other settings use their own text. For qwen3
// models, default stays "default" and anything else becomes "none".
std::optional<std::string_view> groq_reasoning_effort(std::string_view model, ReasoningEffort effort) {
    if (model.starts_with("openai/gpt-oss-")) {
        switch (effort) {
            case ReasoningEffort::none:
            case ReasoningEffort::default_:
            case ReasoningEffort::low: return "low";
            default: return to_string(effort);
        }
    }
    if (model.starts_with("qwen/qwen3")) return effort == ReasoningEffort::default_ ? "default" : "none";
    return std::nullopt;
}

}  // namespace

// The optional system prompt goes first as a system message. The Anthropic path passes none and
// sends its prompt as a top-level field instead. Any existing "messages" key is overwritten.
void serialize_chat_messages(ordered_json& body, const std::vector<ChatMessage>& messages,
                             std::optional<std::string_view> system_prompt) {
    ordered_json list = ordered_json::array();
    auto add = [&list](std::string_view role, std::string_view content) {
        ordered_json m = ordered_json::object();
        m["role"] = role;
        m["content"] = content;
        list.push_back(std::move(m));
    };
    if (system_prompt) add("system", *system_prompt);
    for (const auto& m : messages) add(m.role, m.content);
    body["messages"] = std::move(list);
}

ordered_json temperature_json(float temperature) {
    // NaN or infinity becomes JSON null rather than an invalid number.
    if (!std::isfinite(temperature)) return nullptr;
    // The shortest text of the float, read back as a double, which the JSON
    // writer prints in its own shortest form: the same digits.
    char buffer[64];
    // For example, 0.7f widened to a double is 0.699999988079071, but to_chars gives "0.7", strtod
    // reads back 0.7, and the body carries 0.7.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, temperature);
    // On a conversion error the float is widened and sent as is.
    if (ec != std::errc()) return static_cast<double>(temperature);
    *end = '\0';
    // strtod relies on the terminator written just above, because to_chars leaves the buffer
    // unterminated.
    return std::strtod(buffer, nullptr);
}

std::string body_text(const std::string& body) { return platform::to_utf8_lossy(body); }

std::expected<std::string, LlmError> openai_compatible_chat_completion(
    std::vector<ChatMessage> messages, const platform::http::Client& client, std::string_view base_url,
    std::string_view api_key, std::string_view model, std::string_view system_prompt,
    const std::optional<GroqOptions>& groq, float temperature) {
    // Trailing slashes are stripped, so "x/v1//" becomes "x/v1" before "/chat/completions" is
    // added.
    std::string_view base = base_url;
    while (base.ends_with('/')) base.remove_suffix(1);

    ordered_json body = ordered_json::object();
    body["model"] = model;
    serialize_chat_messages(body, messages, system_prompt);
    body["temperature"] = temperature_json(temperature);
    if (!groq) {
        // Non-Groq services always get a fixed limit of 4096 tokens.
        body["max_tokens"] = 4096;
    } else {
        body["max_completion_tokens"] = std::min(groq_token_cap(groq->model), groq->max_completion_tokens);
        if (auto effort = groq_reasoning_effort(groq->model, groq->reasoning_effort)) body["reasoning_effort"] = *effort;
        // Asks the service to leave reasoning text out of the reply.
        body["include_reasoning"] = false;
    }

    auto response = post_json(client, std::string(base) + "/chat/completions",
                              {{"Authorization", "Bearer " + std::string(api_key)}}, body, "Chat completion API error");
    if (!response) return std::unexpected(response.error());
    auto reply = decode_reply<ChatCompletionResponse>(*response);
    if (!reply) return std::unexpected(reply.error());
    // No choices, or a first choice without content, counts as empty, but an empty string is
    // returned as it is.
    if (reply->choices.empty() || !reply->choices.front().message.content)
        return std::unexpected(LlmError::empty_response("LLM returned an empty response"));
    return finish(*reply->choices.front().message.content);
}

std::expected<std::string, LlmError> anthropic_chat_completion(std::vector<ChatMessage> messages,
                                                                  const platform::http::Client& client,
                                                                  std::string_view api_key, std::string_view model,
                                                                  std::string_view system_prompt, float /*temperature*/) {
    ordered_json body = ordered_json::object();
    body["model"] = model;
    body["max_tokens"] = 4096;
    // No system message is added here; the prompt is sent as the separate "system" field.
    serialize_chat_messages(body, messages);
    body["system"] = system_prompt;

    auto response = post_json(client, anthropic_base_url() + "/messages",
                              {{"x-api-key", std::string(api_key)}, {"anthropic-version", "2023-06-01"}}, body,
                              "Anthropic chat API error");
    if (!response) return std::unexpected(response.error());
    auto reply = decode_reply<AnthropicResponse>(*response);
    if (!reply) return std::unexpected(reply.error());
    // An empty content list is an error, but a first block with empty text is returned as an empty
    // string.
    if (reply->content.empty()) return std::unexpected(LlmError::empty_response("No response from Anthropic"));
    return finish(reply->content.front().text);
}

}  // namespace sorvanta::llm
