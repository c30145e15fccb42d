/*
 * Sends the request's audio, prepared as WAV, to Cartesia's batch speech-to-text endpoint and
 * turns the JSON answer into a TranscriptionResult. `transcribe` prepares the upload first, builds
 * a multipart POST carrying the bearer key and the API-version header, and sends it through the
 * shared HTTP client. Send failures, broken-off bodies and non-2xx statuses become errors; a 2xx
 * body is parsed through the schemas below and mapped by `to_result`. `prewarm` sends only a HEAD
 * to the base and logs the outcome.
 */
#include "features/transcription/cloud/cartesia.h"

#include "features/providers/endpoint.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::cartesia";
constexpr const char* kApiVersion = "2026-03-01";

using platform::json::Missing;
using platform::json::Schema;

// One timed word of the answer; `start` and `end` are in seconds and are copied straight into a
// segment.
struct BatchWord {
    std::string word;
    double start = 0;
    double end = 0;
};
struct BatchSttResponse {
    std::string text;
    std::optional<double> duration;
    std::optional<std::vector<BatchWord>> words;
};

// These schemas use Missing::record_default, while the Cloudflare schemas use Missing::required.
// Each function-local static is built once, on first use, and that initialization is thread-safe
// in C++.
const Schema<BatchWord>& record_schema(const BatchWord*) {
    static const auto s = Schema<BatchWord>("struct CartesiaBatchWord", Missing::record_default)
                              .field("word", &BatchWord::word)
                              .field("start", &BatchWord::start)
                              .field("end", &BatchWord::end);
    return s;
}
const Schema<BatchSttResponse>& record_schema(const BatchSttResponse*) {
    static const auto s = Schema<BatchSttResponse>("struct CartesiaBatchSttResponse", Missing::record_default)
                              .field("text", &BatchSttResponse::text)
                              .field("duration", &BatchSttResponse::duration)
                              .field("words", &BatchSttResponse::words);
    return s;
}

std::string api_base() { return providers::endpoint(providers::TranscriptionProviderId::Cartesia); }

// Blank words are dropped from the segments, but the fallback duration still reads the last word,
// blank or not. With no `duration` and words [{"hi",0,0.4},{" ",0.4,0.9}], there is one segment
// and a duration of 0.9. A present but empty list gives an empty segment vector and leaves
// `duration_s` at its default.
providers::TranscriptionResult to_result(BatchSttResponse answer, const std::string& batch_model) {
    providers::TranscriptionResult result;
    result.text = std::string(platform::trim_white_space(answer.text));
    if (answer.words) {
        std::vector<providers::TranscriptionSegment> segments;
        // Only `w.word` is moved, so the later read of `words->back().end` still sees valid
        // numbers.
        for (auto& w : *answer.words)
            if (!platform::trim_white_space(w.word).empty()) segments.push_back({std::move(w.word), std::nullopt, w.start, w.end});
        result.segments = std::move(segments);
    }
    if (answer.duration) result.duration_s = *answer.duration;
    else if (answer.words && !answer.words->empty()) result.duration_s = answer.words->back().end;
    result.model = batch_model;
    return result;
}

}  // namespace

CartesiaProvider::CartesiaProvider(std::string api_key, std::string batch_model, std::string realtime_model,
                                   std::optional<std::string> language, bool stt_mode_batch,
                                   platform::http::ClientPtr client)
    : api_key_(std::move(api_key)),
      batch_model_(std::move(batch_model)),
      realtime_model_(std::move(realtime_model)),
      language_(std::move(language)),
      stt_mode_batch_(stt_mode_batch),
      client_(std::move(client)) {}

// Checks run in order (key, batch model, realtime model), and only the first failure is reported.
// Whitespace-only values count as blank.
std::expected<void, std::string> CartesiaProvider::validate() const {
    if (platform::trim_white_space(api_key_).empty()) return std::unexpected(std::string("Cartesia API key is required"));
    if (platform::trim_white_space(batch_model_).empty())
        return std::unexpected(std::string("Cartesia batch model is required"));
    if (platform::trim_white_space(realtime_model_).empty())
        return std::unexpected(std::string("Cartesia realtime model is required"));
    return {};
}

providers::TranscriptionOutcome CartesiaProvider::transcribe(providers::TranscriptionRequest request) {
    // A bad media type or failed audio preparation ends the call before any network traffic.
    auto upload = prepared_wav_upload(request);
    if (!upload) return std::unexpected(upload.error());

    platform::http::Request http;
    http.method = "POST";
    http.url = api_base() + "/stt";
    http.headers.push_back({"Authorization", "Bearer " + api_key_});
    http.headers.push_back({"Cartesia-Version", kApiVersion});
    // The file part takes the upload's bytes, name and type by move, so `upload` must not be read
    // after this.
    http.form.push_back({"file", std::move(upload->bytes), std::move(upload->filename), std::move(upload->content_type)});
    http.form.push_back({"model", batch_model_, {}, {}});
    // A request's language, even an empty one, replaces the configured one.
    const std::optional<std::string>& language = request.language ? request.language : language_;
    // An empty language sends no `language` field, so the service's own default applies.
    if (language && !language->empty()) http.form.push_back({"language", *language, {}, {}});

    auto response = client_->send(http);
    if (!response) return std::unexpected(send_failure(response.error()));
    // A status line arrived but the body broke off, so this is reported as a network failure
    // rather than an API answer.
    if (response->body_error) return std::unexpected(send_failure(*response->body_error));
    if (response->status < 200 || response->status > 299)
        return std::unexpected(providers::TranscriptionError::api_answer(static_cast<uint16_t>(response->status),
                                                                         platform::to_utf8_lossy(response->body)));
    // A parse failure carries this prefix in front of the parser's message.
    auto answer = read_success<BatchSttResponse>(std::move(*response), "Failed to parse Cartesia STT response: ");
    if (!answer) return std::unexpected(answer.error());
    return to_result(std::move(*answer), batch_model_);
}

// Any answer, whatever its status, counts as warmed; only a send failure is logged as failed.
void CartesiaProvider::prewarm() {
    platform::http::Request http;
    http.method = "HEAD";
    http.url = api_base();
    auto response = client_->send(http);
    if (response) SV_LOG_DEBUG(kTarget, "Cartesia connection pre-warmed (status {})", response->status);
    else SV_LOG_DEBUG(kTarget, "Cartesia connection pre-warm failed (non-fatal): {}", response.error().message);
}

}  // namespace sorvanta::transcription::cloud
