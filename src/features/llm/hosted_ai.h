#pragma once
// The product's hosted AI: a chat completion on the account service, sent
// with the signed-in session (checked and refreshed first, resent once after
// a refused session) and answered as server-sent events in the OpenAI chunk
// form.
#include "features/llm/llm_client.h"
#include "platform/http.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::llm {

enum class LlmIntent { Skills, DictationStyle };

// "skills", "dictation-style".
std::string_view to_string(LlmIntent intent);

// Collects the reply of an event stream fed in pieces of any size: lines
// split at line feeds over one buffer with a read offset (linear in the
// stream), "data: " lines decoded as chunks, the first model named kept and
// the contents appended. Undecodable chunks and other lines are skipped.
class HostedStreamReader {
public:
    void feed(std::string_view piece);
    const std::string& text() const { return text_; }
    const std::optional<std::string>& model() const { return model_; }

private:
    void take_line(std::string_view line);
    std::string buffer_;
    std::size_t offset_ = 0;  // start of the unread bytes
    std::size_t scanned_ = 0;  // bytes from offset_ known to hold no line feed
    std::string text_;
    std::optional<std::string> model_;
};

// The message for a refused hosted call (status and body text).
std::string map_hosted_ai_error(std::uint16_t status, std::string_view body);

struct HostedReply {
    std::string text;
    std::string model;  // "server-managed" when no chunk named one
};

std::expected<HostedReply, LlmError> sorvanta_cloud_chat_completion(
    const platform::http::Client& client, std::vector<ChatMessage> messages, std::string_view system_prompt,
    float temperature, std::optional<std::uint32_t> max_tokens, std::optional<std::uint64_t> source_word_count,
    LlmIntent intent);

}  // namespace sorvanta::llm
