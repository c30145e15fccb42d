/*
 * Sends one request's audio to Deepgram and turns the JSON answer into a TranscriptionResult.
 * transcribe prepares the WAV upload, picks the language with chosen_language, and builds the
 * query with request_url and the prompt's keyterms. It then POSTs the audio as the raw body
 * through the HTTP client. A 2xx answer is read through the record schemas into DeepgramResponse:
 * the metadata duration becomes the result's duration, and take_first_alternative fills in the
 * text and segments.
 */
#include "features/transcription/cloud/deepgram.h"

#include "features/providers/endpoint.h"
#include "features/providers/keyterms.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "platform/form_encoding.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::deepgram";

using platform::json::Missing;
using platform::json::Schema;

// Only the duration is read from the answer's metadata. transcribe copies it straight into
// result.duration_s, so the duration is the service's own figure, not one worked out from word
// timings.
struct DeepgramMetadata {
    double duration = 0;
};
struct DeepgramResponse {
    DeepgramMetadata metadata;
    DeepgramResults results;
};

// The unnamed pointer argument only selects the overload by record type. Each schema is built
// once, on first use, as a function-local static and returned by reference.
const Schema<DeepgramMetadata>& record_schema(const DeepgramMetadata*) {
    static const auto s = Schema<DeepgramMetadata>("struct DeepgramMetadata", Missing::required)
                              .field("duration", &DeepgramMetadata::duration);
    return s;
}

const Schema<DeepgramResponse>& record_schema(const DeepgramResponse*) {
    static const auto s = Schema<DeepgramResponse>("struct DeepgramResponse", Missing::required)
                              .field("metadata", &DeepgramResponse::metadata)
                              .field("results", &DeepgramResponse::results);
    return s;
}

}  // namespace

const Schema<DeepgramWord>& record_schema(const DeepgramWord*) {
    static const auto s = Schema<DeepgramWord>("struct DeepgramWord", Missing::required)
                              .field("word", &DeepgramWord::word)
                              .field("start", &DeepgramWord::start)
                              .field("end", &DeepgramWord::end);
    return s;
}

const Schema<DeepgramAlternative>& record_schema(const DeepgramAlternative*) {
    static const auto s = Schema<DeepgramAlternative>("struct DeepgramAlternative", Missing::required)
                              .field("transcript", &DeepgramAlternative::transcript)
                              .field("words", &DeepgramAlternative::words);
    return s;
}

const Schema<DeepgramChannel>& record_schema(const DeepgramChannel*) {
    static const auto s = Schema<DeepgramChannel>("struct DeepgramChannel", Missing::required)
                              .field("alternatives", &DeepgramChannel::alternatives);
    return s;
}

const Schema<DeepgramResults>& record_schema(const DeepgramResults*) {
    static const auto s = Schema<DeepgramResults>("struct DeepgramResults", Missing::required)
                              .field("channels", &DeepgramResults::channels);
    return s;
}

// results is taken by value so the transcript and words can be moved out of it; transcribe moves
// the parsed answer in. With no channel, or no alternative in the first channel, result is left as
// it was, so text stays empty on a fresh result.
void take_first_alternative(DeepgramResults results, providers::TranscriptionResult& result) {
    if (results.channels.empty() || results.channels.front().alternatives.empty()) return;
    DeepgramAlternative& first = results.channels.front().alternatives.front();
    result.text = std::move(first.transcript);
    // If there are no words, result.segments is left untouched, but a present, empty list still
    // sets an empty segment vector. Each word becomes a segment with no speaker.
    if (!first.words) return;
    std::vector<providers::TranscriptionSegment> segments;
    segments.reserve(first.words->size());
    for (auto& w : *first.words) segments.push_back({std::move(w.word), std::nullopt, w.start, w.end});
    result.segments = std::move(segments);
}

DeepgramProvider::DeepgramProvider(std::string api_key, std::string model, std::optional<std::string> language,
                                   bool smart_format, platform::http::ClientPtr client)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      language_(std::move(language)),
      smart_format_(smart_format),
      client_(std::move(client)) {}

std::expected<void, std::string> DeepgramProvider::validate() const {
    return providers::validate_api_key_and_model(api_key_, model_);
}

// A requested language wins outright, even an empty string. Example: with nothing requested and
// nothing configured, model "nova-2" gives "multi", while any other model gives nullopt and no
// language parameter is sent.
std::optional<std::string> DeepgramProvider::chosen_language(const std::optional<std::string>& requested) const {
    if (requested) return requested;
    if (language_) return language_;
    if (model_ == "nova-3" || model_ == "nova-2") return std::string("multi");
    return std::nullopt;
}

// Example: model "nova-3", smart_format off, language "multi" and no keyterms give
// "{endpoint}/v1/listen?model=nova-3&mip_opt_out=true&punctuate=true&language=multi".
std::string DeepgramProvider::request_url(const std::optional<std::string>& language,
                                          const std::vector<std::string>& keyterms) const {
    // Form-encoded values: a model or language holding "&", "#" or "=" cannot
    // add parameters to the authenticated request.
    std::string url = providers::endpoint(providers::TranscriptionProviderId::Deepgram) + "/v1/listen?model=" +
                      platform::form_encode(model_) + "&mip_opt_out=true" +
                      (smart_format_ ? "&smart_format=true" : "&punctuate=true");
    if (language) url += "&language=" + platform::form_encode(*language);
    // Terms are appended in the order given, one parameter each, and duplicates are not filtered
    // here.
    for (const auto& term : keyterms) url += "&keyterm=" + platform::form_encode(term);
    return url;
}

providers::TranscriptionOutcome DeepgramProvider::transcribe(providers::TranscriptionRequest request) {
    // If upload preparation fails, its error is returned unchanged before any network work.
    auto upload = prepared_wav_upload(request);
    if (!upload) return std::unexpected(upload.error());

    const std::optional<std::string> language = chosen_language(request.language);
    const std::vector<std::string> keyterms = providers::build_deepgram_keyterms(request.prompt);
    platform::http::Request http;
    http.method = "POST";
    http.url = request_url(language, keyterms);
    SV_LOG_DEBUG(kTarget, "Deepgram request: url={}, language={}, keyterm_count={}", platform::http::shown_url(http.url), debug_optional(language),
                 keyterms.size());
    http.headers.push_back({"Authorization", "Token " + api_key_});
    http.headers.push_back({"Content-Type", upload->content_type});
    // The upload's bytes are moved into the body, so upload no longer holds them after this line.
    http.body = std::move(upload->bytes);

    auto response = client_->send(http);
    if (!response) return std::unexpected(send_failure(response.error()));
    // Any status outside 200 to 299 becomes an api_answer error that carries the status and the
    // full body text. The log gets only a UTF-8 excerpt of the body.
    if (response->status < 200 || response->status > 299) {
        const std::string body = body_text(*response);
        SV_LOG_ERROR(kTarget, "Deepgram API error: {} {} - {}", http.url, response->status, platform::utf8_excerpt(body));
        return std::unexpected(providers::TranscriptionError::api_answer(static_cast<uint16_t>(response->status), body));
    }
    // Only a 2xx response is parsed, and any error from read_success is passed on unchanged.
    auto answer = read_success<DeepgramResponse>(std::move(*response));
    if (!answer) return std::unexpected(answer.error());

    providers::TranscriptionResult result;
    result.duration_s = answer->metadata.duration;
    take_first_alternative(std::move(answer->results), result);
    // The char count is the byte length of the UTF-8 text.
    SV_LOG_INFO(kTarget, "Transcription complete: {} chars, {:.1f}s", result.text.size(), result.duration_s);
    return result;
}

}  // namespace sorvanta::transcription::cloud
