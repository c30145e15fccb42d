/*
 * Sends one request's audio to the ElevenLabs speech-to-text endpoint as a multipart form and maps
 * the JSON answer's words into segments. transcribe maps the configured model to its batch model
 * and adds keyterms only for scribe_v2. The request's language is preferred over the configured
 * one, and the file is posted with fixed option fields. A 2xx answer is read into Response. The
 * duration is the end time of the last word, and the batch model is named on the result only when
 * it differs from the normalized configured model.
 */
#include "features/transcription/cloud/elevenlabs.h"

#include "features/providers/endpoint.h"
#include "features/providers/keyterms.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "features/transcription/provider_config.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::elevenlabs";
// The one batch model that takes dictionary keyterms.
constexpr const char* kKeytermModel = "scribe_v2";

using platform::json::Missing;
using platform::json::Schema;

// speaker_id is optional for each word and is carried into the segment's speaker field.
struct Word {
    std::string text;
    double start = 0;
    double end = 0;
    std::optional<std::string> speaker_id;
};
// words is optional; without it the result gets text only and keeps its default duration.
struct Response {
    std::string text;
    std::optional<std::vector<Word>> words;
};

const Schema<Word>& record_schema(const Word*) {
    static const auto s = Schema<Word>("struct ElevenLabsWord", Missing::required)
                              .field("text", &Word::text)
                              .field("start", &Word::start)
                              .field("end", &Word::end)
                              .field("speaker_id", &Word::speaker_id);
    return s;
}
const Schema<Response>& record_schema(const Response*) {
    static const auto s = Schema<Response>("struct ElevenLabsResponse", Missing::required)
                              .field("text", &Response::text)
                              .field("words", &Response::words);
    return s;
}

}  // namespace

// batch_ is never sent. It only rebuilds the configuration that decides whether result.model is
// set.
ElevenLabsProvider::ElevenLabsProvider(std::string api_key, std::string model, std::optional<std::string> language,
                                       bool batch, bool no_verbatim, platform::http::ClientPtr client)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      language_(std::move(language)),
      batch_(batch),
      no_verbatim_(no_verbatim),
      client_(std::move(client)) {}

std::expected<void, std::string> ElevenLabsProvider::validate() const {
    return providers::validate_api_key_and_model(api_key_, model_);
}

providers::TranscriptionOutcome ElevenLabsProvider::transcribe(providers::TranscriptionRequest request) {
    auto upload = prepared_wav_upload(request);
    if (!upload) return std::unexpected(upload.error());

    // Keyterms depend on the mapped batch model, not on model_. Any model other than scribe_v2
    // sends none.
    const std::string batch_model = elevenlabs_batch_model(model_);
    const std::vector<std::string> keyterms =
        batch_model == kKeytermModel ? providers::build_elevenlabs_keyterms(request.prompt) : std::vector<std::string>{};
    // An empty language is still a language: it is sent as it is.
    const std::optional<std::string>& language = request.language ? request.language : language_;

    platform::http::Request http;
    http.method = "POST";
    http.url = providers::endpoint(providers::TranscriptionProviderId::ElevenLabs) + "/v1/speech-to-text";
    http.headers.push_back({"xi-api-key", api_key_});
    // The upload's bytes, file name and content type are all moved into the file part.
    http.form.push_back({"file", std::move(upload->bytes), std::move(upload->filename), std::move(upload->content_type)});
    http.form.push_back({"model_id", batch_model, {}, {}});
    http.form.push_back({"timestamps_granularity", "none", {}, {}});
    http.form.push_back({"no_verbatim", no_verbatim_ ? "true" : "false", {}, {}});
    http.form.push_back({"tag_audio_events", "false", {}, {}});
    // No language_code field is sent when neither the request nor the configuration gives a
    // language.
    if (language) http.form.push_back({"language_code", *language, {}, {}});
    // Each term is sent as its own repeated keyterms field, in the order given.
    for (const auto& term : keyterms) http.form.push_back({"keyterms", term, {}, {}});
    SV_LOG_DEBUG(kTarget, "ElevenLabs request: model={}, language={}, keyterms={}", batch_model, debug_optional(language),
                 keyterms.size());

    auto response = client_->send(http);
    if (!response) return std::unexpected(send_failure(response.error()));
    // Any status outside 200 to 299 becomes an api_answer error carrying the status and the full
    // body. The log gets only a UTF-8 excerpt.
    if (response->status < 200 || response->status > 299) {
        const std::string body = body_text(*response);
        SV_LOG_ERROR(kTarget, "ElevenLabs API error: {} - {}", response->status, platform::utf8_excerpt(body));
        return std::unexpected(providers::TranscriptionError::api_answer(static_cast<uint16_t>(response->status), body));
    }
    auto answer = read_success<Response>(std::move(*response));
    if (!answer) return std::unexpected(answer.error());

    providers::TranscriptionResult result;
    result.text = std::move(answer->text);
    // The duration is the end of the last listed word. For example, words ending at 0.4 s and 2.7
    // s give 2.7 s. A missing or empty word list sets neither the duration nor the segments.
    if (answer->words && !answer->words->empty()) {
        result.duration_s = answer->words->back().end;
        std::vector<providers::TranscriptionSegment> segments;
        segments.reserve(answer->words->size());
        for (auto& w : *answer->words) segments.push_back({std::move(w.text), std::move(w.speaker_id), w.start, w.end});
        result.segments = std::move(segments);
    }
    // The batch model is named only where it differs from the model the
    // configuration is recorded under.
    const provider_config::ElevenLabs config{.api_key = {}, .model = model_, .language = {}, .batch = batch_, .no_verbatim = no_verbatim_};
    // When normalizing the configuration yields the same batch model that was sent, result.model
    // stays unset.
    if (normalize_elevenlabs_model(config) != batch_model) result.model = batch_model;
    SV_LOG_INFO(kTarget, "Transcription complete: {} chars, {:.1f}s", result.text.size(), result.duration_s);
    return result;
}

}  // namespace sorvanta::transcription::cloud
