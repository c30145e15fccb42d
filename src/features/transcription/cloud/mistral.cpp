/*
 * Sends one recording to Mistral's transcription endpoint and returns the text it hears.
 * transcribe prepares the WAV upload and builds a multipart POST. The POST carries the key in an
 * x-api-key header, the model, an optional language, and a context_bias field joined from
 * single-word dictionary terms. The reply is read through the Answer schema, and its text becomes
 * the result.
 */
#include "features/transcription/cloud/mistral.h"

#include "features/providers/endpoint.h"
#include "features/providers/keyterms.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::mistral";

struct Answer {
    std::string text;
};

// The record reader finds this schema through the pointer overload; the schema names `text` as its
// one field, marked Missing::required.
const platform::json::Schema<Answer>& record_schema(const Answer*) {
    static const auto s = platform::json::Schema<Answer>("struct MistralTranscriptionResponse", platform::json::Missing::required)
                              .field("text", &Answer::text);
    return s;
}

// The service takes its bias terms separated by a bare comma. The kept
// entries hold no space, so every ", " left is a separator.
std::string bare_commas(const std::string& joined) {
    std::string out;
    out.reserve(joined.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        out += joined[i];
        // The space after a comma is skipped, so "alpha, beta" becomes "alpha,beta"; a comma at
        // the very end or followed by anything else is copied unchanged.
        if (joined[i] == ',' && i + 1 < joined.size() && joined[i + 1] == ' ') ++i;
    }
    return out;
}

}  // namespace

providers::TranscriptionOutcome MistralProvider::transcribe(providers::TranscriptionRequest request) {
    SV_LOG_DEBUG(kTarget, "Transcribing with Mistral: audio={}, model={}", platform::to_utf8_lossy(request.audio_path), model_);
    auto upload = prepared_wav_upload(request);
    if (!upload) return std::unexpected(upload.error());

    platform::http::Request http;
    http.method = "POST";
    http.url = providers::endpoint(providers::TranscriptionProviderId::Mistral) + "/v1/audio/transcriptions";
    http.headers.push_back({"x-api-key", api_key_});
    http.form.push_back({"file", std::move(upload->bytes), std::move(upload->filename), std::move(upload->content_type)});
    http.form.push_back({"model", model_, {}, {}});
    // A language on the request wins over the provider's configured one; with neither set, no
    // language field is sent.
    const std::optional<std::string> language = request.language ? request.language : language_;
    if (language) http.form.push_back({"language", *language, {}, {}});
    if (request.prompt) {
        // Multi-word entries are dropped and only counted, since the field takes bare
        // comma-separated words; when nothing is kept, no context_bias field goes out.
        auto [kept, skipped] = providers::filter_single_word_terms(*request.prompt);
        if (skipped > 0) SV_LOG_WARN(kTarget, "Mistral: skipped {} multi-word dictionary entries (not supported)", skipped);
        if (kept) http.form.push_back({"context_bias", bare_commas(*kept), {}, {}});
    }
    SV_LOG_DEBUG(kTarget, "Mistral request: url={}, model={}, language={}, has_prompt={}", platform::http::shown_url(http.url), model_,
                 debug_optional(language), request.prompt.has_value());

    // The callback only logs a refused request's URL, status and body; the outcome itself comes
    // from read_sent_answer and is passed on unchanged below.
    auto answer = read_sent_answer<Answer>(client_->send(http), [&](long status, const std::string& body) {
        SV_LOG_ERROR(kTarget, "Mistral API error: {} {} - {}", http.url, status, body);
    });
    if (!answer) return std::unexpected(answer.error());
    SV_LOG_INFO(kTarget, "Transcription complete: {} chars", answer->text.size());
    providers::TranscriptionResult result;
    result.text = std::move(answer->text);
    return result;
}

}  // namespace sorvanta::transcription::cloud
