/*
 * Implements one multipart upload shared by services that speak the OpenAI transcription protocol,
 * and the OpenAI and Groq providers built on it. Each provider fills an OpenAiCompatibleCall with
 * URL, key, model, response format and default language, then calls transcribe_openai_compatible.
 * That function uploads the audio, adds language and prompt fields, and sends the form with a
 * Bearer key. It reads the reply through the Answer schema and converts it with to_result. The
 * language, duration and segments members are optional in Answer, so a reply holding only text is
 * representable.
 */
#include "features/transcription/cloud/openai_compatible.h"

#include "features/providers/endpoint.h"
#include "features/providers/keyterms.h"
#include "features/providers/request_audio.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "platform/text.h"


namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::openai_compatible";

// The answer: `text`, and with "verbose_json" also `language`, `duration`
// and `segments`.
struct AnswerSegment {
    double start = 0;
    double end = 0;
    std::string text;
};
struct Answer {
    std::string text;
    std::optional<std::string> language;
    std::optional<double> duration;
    std::optional<std::vector<AnswerSegment>> segments;
};

using platform::json::Missing;
using platform::json::Schema;

const Schema<AnswerSegment>& record_schema(const AnswerSegment*) {
    static const auto s = Schema<AnswerSegment>("struct Segment", Missing::required)
                              .field("start", &AnswerSegment::start)
                              .field("end", &AnswerSegment::end)
                              .field("text", &AnswerSegment::text);
    return s;
}

const Schema<Answer>& record_schema(const Answer*) {
    static const auto s = Schema<Answer>("struct TranscriptionResponse", Missing::required)
                              .field("text", &Answer::text)
                              .field("language", &Answer::language)
                              .field("duration", &Answer::duration)
                              .field("segments", &Answer::segments);
    return s;
}

// A missing duration becomes 0.0. Each segment is copied with its text, an empty second field and
// its start and end as given. A reply without segments leaves result.segments unset rather than
// empty.
providers::TranscriptionResult to_result(Answer answer) {
    providers::TranscriptionResult result;
    result.text = std::move(answer.text);
    result.duration_s = answer.duration.value_or(0.0);
    if (answer.segments) {
        std::vector<providers::TranscriptionSegment> segments;
        segments.reserve(answer.segments->size());
        for (auto& s : *answer.segments) segments.push_back({std::move(s.text), std::nullopt, s.start, s.end});
        result.segments = std::move(segments);
    }
    return result;
}

}  // namespace

providers::TranscriptionOutcome transcribe_openai_compatible(providers::TranscriptionRequest request, const platform::http::Client& client,
                                                  const OpenAiCompatibleCall& call) {
    SV_LOG_DEBUG(kTarget, "Transcribing with {}: audio={}, model={}", call.display_name, platform::to_utf8_lossy(request.audio_path), call.model);

    // A failure while preparing the file part returns before any request is built.
    auto upload = upload_passing_ogg(request);
    if (!upload) return std::unexpected(upload.error());

    platform::http::Request http;
    http.method = "POST";
    http.url = call.url;
    http.form.push_back({"file", std::move(upload->bytes), std::move(upload->filename), std::move(upload->content_type)});
    http.form.push_back({"model", call.model, {}, {}});
    http.form.push_back({"response_format", call.response_format, {}, {}});
    // The request's language overrides the call's default. It is sent as "languages[]" for models
    // flagged with use_language_list, else as "language", and only when one of the two is set.
    std::optional<std::string> language = request.language ? request.language : call.default_language;
    if (language) http.form.push_back({call.use_language_list ? "languages[]" : "language", *language, {}, {}});
    if (request.prompt) {
        // Verbatim mode sends the whole prompt. Otherwise only single-word dictionary terms are
        // sent, multi-word entries are counted and logged, and an empty result sends no prompt at
        // all.
        if (call.send_prompt_verbatim) {
            http.form.push_back({"prompt", *request.prompt, {}, {}});
        } else {
            auto [kept, skipped] = providers::filter_single_word_terms(*request.prompt);
            if (skipped > 0)
                SV_LOG_WARN(kTarget, "{}: skipped {} multi-word dictionary entries (not supported by Whisper)", call.display_name, skipped);
            if (kept) http.form.push_back({"prompt", *kept, {}, {}});
        }
    }
    SV_LOG_DEBUG(kTarget, "{} request: url={}, model={}, language={}, has_prompt={}", call.display_name, platform::http::shown_url(call.url), call.model,
                 debug_optional(language), request.prompt.has_value());
    // Bearer authentication with the call's key; X-Session-Token is added only when the call holds
    // a token.
    http.headers.push_back({"Authorization", "Bearer " + call.api_key});
    if (call.session_token) http.headers.push_back({"X-Session-Token", *call.session_token});
    // A timeout is set on the request only when the call carries one; otherwise http.timeout keeps
    // its default. The log turns milliseconds into seconds, so 45000 shows as 45.0s.
    if (call.upload_timeout) {
        SV_LOG_DEBUG(kTarget, "{} upload timeout: {:.1f}s for {:.1f}s audio", call.display_name,
                     static_cast<double>(call.upload_timeout->count()) / 1000.0, request.audio_duration_s.value_or(0.0));
        http.timeout = call.upload_timeout;
    }

    auto response = client.send(http);
    auto answer = read_sent_answer<Answer>(std::move(response), [&](long status, const std::string& body) {
        SV_LOG_ERROR(kTarget, "{} API error: {} - {}", call.display_name, status, body);
    });
    // Any error from read_sent_answer is returned as is; a detected language is only logged.
    if (!answer) return std::unexpected(answer.error());
    if (answer->language) SV_LOG_INFO(kTarget, "{} detected language: {}", call.display_name, *answer->language);
    providers::TranscriptionResult result = to_result(std::move(*answer));
    SV_LOG_INFO(kTarget, "Transcription complete: {} chars, {:.1f}s", result.text.size(), result.duration_s);
    return result;
}

providers::TranscriptionOutcome OpenAiProvider::transcribe(providers::TranscriptionRequest request) {
    OpenAiCompatibleCall call;
    call.url = providers::openai_base_url() + std::string(providers::kAudioTranscriptionsPath);
    call.api_key = api_key_;
    call.model = model_;
    // Only whisper-1 is asked for verbose_json, the format that can bring segments and duration.
    // Other models get json, and their result keeps duration 0 and no segments unless the reply
    // includes them.
    call.response_format = model_ == "whisper-1" ? "verbose_json" : "json";
    // These two model names make the language go out as "languages[]" instead of "language".
    call.use_language_list = model_ == "gpt-transcribe" || model_ == "gpt-live-transcribe";
    call.display_name = "OpenAI";
    call.default_language = language_;
    return transcribe_openai_compatible(std::move(request), *client_, call);
}

GroqProvider::GroqProvider(std::string api_key, std::string model, std::string base_url, std::optional<std::string> language,
                           platform::http::ClientPtr client)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      base_url_(std::move(base_url)),
      language_(std::move(language)),
      client_(std::move(client)) {}

// Groq's base URL comes from configuration, so it is validated together with the key and model.
std::expected<void, std::string> GroqProvider::validate() const { return providers::validate_base_url(api_key_, model_, base_url_); }

providers::TranscriptionOutcome GroqProvider::transcribe(providers::TranscriptionRequest request) {
    OpenAiCompatibleCall call;
    // The configured base URL plus the shared transcriptions path. Groq always asks for
    // verbose_json, uses the single "language" field, filters the prompt to single words, and sets
    // no session token or timeout.
    call.url = base_url_ + std::string(providers::kAudioTranscriptionsPath);
    call.api_key = api_key_;
    call.model = model_;
    call.response_format = "verbose_json";
    call.display_name = "Groq";
    call.default_language = language_;
    return transcribe_openai_compatible(std::move(request), *client_, call);
}

}  // namespace sorvanta::transcription::cloud
