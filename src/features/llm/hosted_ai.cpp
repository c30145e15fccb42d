/*
 * Sends a chat completion to the account service's hosted model and reads back its streamed reply.
 * The stored session is checked first. A missing session token fails at once, and an expired
 * signed token is renewed before anything is sent. The body is built with the shared message and
 * temperature serializers and posted with both tokens as headers. Each received piece goes through
 * a fresh HostedStreamReader, which splits lines, decodes the "data: " chunks and gathers their
 * text and the first model name. A 401 answer causes one renewal and one resend, and other non-2xx
 * statuses become user-facing messages through map_hosted_ai_error.
 */
#include "features/llm/hosted_ai.h"

#include "features/auth/session.h"
#include "features/settings/account_settings.h"
#include "platform/json/json.h"
#include "platform/json/record.h"
#include "platform/utf8.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

namespace sorvanta::llm {
namespace {

constexpr const char* kTarget = "sorvanta::llm::hosted_ai";
namespace rec = platform::json;

// ---------------------------------------------------------------- chunks

struct StreamDelta {
    // Optional, so a delta without text still decodes, and take_line then appends nothing for that
    // chunk.
    std::optional<std::string> content;
};
struct StreamChoice {
    StreamDelta delta;
};
struct StreamChunkResponse {
    // Only the first chunk that names a model sets the reply's model, and later names are ignored.
    std::optional<std::string> model;
    std::vector<StreamChoice> choices;
};

// Schemas are chosen by overload on a null pointer of the record type, as take_line does, and each
// static schema is built once on its first call.
const rec::Schema<StreamDelta>& record_schema(const StreamDelta*) {
    static const auto s = rec::Schema<StreamDelta>("struct StreamDelta", rec::Missing::required)
                              .field("content", &StreamDelta::content);
    return s;
}
const rec::Schema<StreamChoice>& record_schema(const StreamChoice*) {
    static const auto s =
        rec::Schema<StreamChoice>("struct StreamChoice", rec::Missing::required).field("delta", &StreamChoice::delta);
    return s;
}
const rec::Schema<StreamChunkResponse>& record_schema(const StreamChunkResponse*) {
    static const auto s = rec::Schema<StreamChunkResponse>("struct StreamChunkResponse", rec::Missing::required)
                              .field("model", &StreamChunkResponse::model)
                              .field("choices", &StreamChunkResponse::choices);
    return s;
}

}  // namespace

// Any intent other than Skills maps to "dictation-style", and the result is sent as the X-Intent
// header.
std::string_view to_string(LlmIntent intent) { return intent == LlmIntent::Skills ? "skills" : "dictation-style"; }

void HostedStreamReader::feed(std::string_view piece) {
    buffer_.append(piece);
    for (;;) {
        // The search resumes after the bytes already scanned, so a long partial line is not
        // searched again each time a small piece arrives.
        auto newline = buffer_.find('\n', offset_ + scanned_);
        if (newline == std::string::npos) {
            // Records how far the partial line has been searched. For example, with offset_ 10 and
            // a 25-byte buffer, scanned_ becomes 15 and the next search starts at byte 25.
            scanned_ = buffer_.size() - offset_;
            break;
        }
        // The view excludes the line feed, and the trailing trim in take_line removes the carriage
        // return of CRLF lines.
        take_line(std::string_view(buffer_).substr(offset_, newline - offset_));
        offset_ = newline + 1;
        scanned_ = 0;
    }
    // Drop the consumed bytes once they are at least half the buffer: each
    // byte is moved a bounded number of times, so the whole read stays linear.
    if (offset_ > 0 && offset_ * 2 >= buffer_.size()) {
        // For example, 100 bytes buffered with offset_ 60 gives 120 >= 100, so 60 bytes are
        // erased; with offset_ 40, 80 < 100 and nothing moves.
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
}

void HostedStreamReader::take_line(std::string_view bytes) {
    std::string decoded = platform::to_utf8_lossy(bytes);
    // Only the end is trimmed, so the "data: " prefix must start the line exactly.
    std::string_view line = platform::trim_white_space_end(decoded);
    if (!line.starts_with("data: ")) return;
    // 6 is the length of "data: ", the space included.
    std::string_view data = line.substr(6);
    // The end marker carries no JSON and is skipped. Reading does not stop, so any later lines
    // would still be taken.
    if (data == "[DONE]") return;
    auto doc = platform::json::parse_json_text(data);
    // Chunks that fail to parse or do not match the schema are dropped without an error, and the
    // stream goes on.
    if (!doc) return;
    auto chunk = record_schema(static_cast<const StreamChunkResponse*>(nullptr)).read(*doc);
    if (!chunk) return;
    if (!model_ && chunk->model) model_ = std::move(chunk->model);
    // Only the first choice is read, and a chunk with no choices adds nothing.
    if (!chunk->choices.empty() && chunk->choices.front().delta.content) text_ += *chunk->choices.front().delta.content;
}

// The checks run in order and the first match wins. A 403 without a known code, a 413 without its
// code and any other status fall through to the logged generic message.
std::string map_hosted_ai_error(std::uint16_t status, std::string_view body) {
    // This is a plain substring search, so a code matches anywhere in the body, whether or not the
    // body is JSON.
    auto has = [body](std::string_view code) { return body.find(code) != std::string_view::npos; };
    if (status == 401)
        return "Sorvanta Cloud couldn't refresh your session right now. You're still signed in. Try again in a moment.";
    if (status == 403 && has("usage_limit_exceeded"))
        return "Sorvanta Cloud managed cloud word allowance is exhausted. Upgrade in Settings > Account, or choose a "
               "different AI provider.";
    if (status == 403 && has("pro_required"))
        return "Sorvanta Cloud requires a Pro subscription. Upgrade in Settings > Account, or choose a different AI "
               "provider.";
    if (status == 403 && has("email_not_verified")) return "Please verify your email to use Sorvanta Cloud.";
    if (status == 413 && has("input_too_large"))
        return "This hosted AI request is too large. Try a shorter dictation, split the transcript, or switch Default "
               "AI to a local or BYOK provider.";
    if (status == 429) return "Too many requests. Please wait a moment and try again.";
    SV_LOG_ERROR(kTarget, "Sorvanta Cloud API error: {} - {}", status, body);
    // For example, status 500 with body "oops" ends with "(500): oops".
    return "Sorvanta Cloud error (" + std::to_string(status) + "): " + std::string(body);
}

namespace {
constexpr const char* kSignInMessage = "Please sign in to use Sorvanta Cloud. Go to Settings > Account.";
// Same text as the 401 message of map_hosted_ai_error, so a failed renewal and a refused session
// read alike to the user.
constexpr const char* kRefreshMessage =
    "Sorvanta Cloud couldn't refresh your session right now. You're still signed in. Try again in a moment.";

// Renews the signed token and reads it back from the settings.
std::expected<std::string, LlmError> refreshed_signed_token(const platform::http::Client& client) {
    // Only Refreshed goes on; the renewed token is not returned by the call and has to be read
    // back from the settings.
    switch (auth::refresh_signed_session_token(client)) {
        case auth::RefreshOutcome::Refreshed: break;
        case auth::RefreshOutcome::SessionInvalid: return std::unexpected(LlmError::hosted(kSignInMessage));
        case auth::RefreshOutcome::Unavailable: return std::unexpected(LlmError::hosted(kRefreshMessage));
    }
    auto session = settings::load_auth_settings();
    // A refresh reported as done that still leaves no usable token fails with the retry message,
    // not the sign-in one.
    if (!session.signed_session_token || session.signed_session_token->empty())
        return std::unexpected(LlmError::hosted(kRefreshMessage));
    return *session.signed_session_token;
}
}  // namespace

std::expected<HostedReply, LlmError> sorvanta_cloud_chat_completion(
    const platform::http::Client& client, std::vector<ChatMessage> messages, std::string_view system_prompt,
    float temperature, std::optional<std::uint32_t> max_tokens, std::optional<std::uint64_t> source_word_count,
    LlmIntent intent) {
    auto session = settings::load_auth_settings();
    // Without the plain session token the user is asked to sign in and no request is made.
    if (!session.session_token || session.session_token->empty()) return std::unexpected(LlmError::hosted(kSignInMessage));
    std::string signed_token = session.signed_session_token.value_or("");
    // An absent signed token becomes empty text here. If session_token_expired does not treat it
    // as expired, the empty check below fails with the refresh message.
    if (auth::session_token_expired(signed_token)) {
        auto renewed = refreshed_signed_token(client);
        if (!renewed) return std::unexpected(std::move(renewed.error()));
        signed_token = std::move(*renewed);
    }
    if (signed_token.empty()) return std::unexpected(LlmError::hosted(kRefreshMessage));

    // ordered_json keeps insertion order, so the body holds messages, then temperature, then the
    // optional fields.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    serialize_chat_messages(body, messages, system_prompt);
    body["temperature"] = temperature_json(temperature);
    if (max_tokens) body["max_tokens"] = *max_tokens;
    // Absent optional fields are left out of the body rather than sent as null.
    if (source_word_count) body["sourceWordCount"] = *source_word_count;

    platform::http::Request request;
    request.method = "POST";
    request.url = settings::api_base_url(settings::load_api_environment()) + "/api/llm/chat";
    request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Captures by reference, so calling it again after a renewal picks up the new signed_token. It
    // replaces the whole header list rather than appending to it.
    auto set_headers = [&] {
        request.headers = {{"Authorization", "Bearer " + *session.session_token},
                           {"X-Session-Token", signed_token},
                           {"Content-Type", "application/json"},
                           {"X-Intent", std::string(to_string(intent))}};
    };
    set_headers();
    for (bool retried = false;;) {
        // A fresh reader per attempt keeps text from a refused first attempt out of the resend's
        // reply.
        HostedStreamReader reader;
        auto response = client.send_streamed(request, [&reader](std::string_view piece) { reader.feed(piece); });
        if (!response) {
            const auto& failure = response.error();
            // Only a failure after a non-2xx status arrived is treated as an answer. A failure
            // before any status, or during a 2xx body, is a transport error.
            const bool error_answer =
                failure.during_body && failure.status != 0 && (failure.status < 200 || failure.status > 299);
            if (!error_answer)
                return std::unexpected(failure.during_body ? LlmError::stream(failure.error.message)
                                                           : LlmError::network(failure.error.message));
            // An error answer whose body broke off is that status with an empty body.
            response = platform::http::Response{.status = failure.status};
        }
        if (response->status >= 200 && response->status <= 299) {
            SV_LOG_INFO(kTarget, "Sorvanta Cloud streaming done: {} chars response", reader.text().size());
            // A 2xx stream that had no content chunks returns empty text rather than an error.
            return HostedReply{std::string(platform::trim_white_space(reader.text())),
                               reader.model().value_or("server-managed")};
        }
        // At most one renewal and resend per call; after that, a second 401 goes to
        // map_hosted_ai_error.
        if (response->status == 401 && !retried) {
            auto renewed = refreshed_signed_token(client);
            if (!renewed) return std::unexpected(std::move(renewed.error()));
            signed_token = std::move(*renewed);
            set_headers();
            retried = true;
            continue;
        }
        return std::unexpected(
            LlmError::hosted(map_hosted_ai_error(static_cast<std::uint16_t>(response->status), body_text(response->body))));
    }
}

}  // namespace sorvanta::llm
