/*
 * Transcribes through a Baseten-hosted model with one JSON POST. baseten_predict_url checks that
 * the model id is a host-name label and splices it into the endpoint template. transcribe sends
 * the prepared WAV, base64-encoded, inside the body built by request_body, and reads the answer's
 * segment list through the record_schema overloads. to_result then builds the text, segments and
 * duration from that list.
 */
#include "features/transcription/cloud/baseten.h"

#include "features/providers/endpoint.h"
#include "features/providers/request_audio.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "platform/hashes.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace sorvanta::transcription::cloud {
namespace {

// Log target for every log line in this file.
constexpr const char* kTarget = "sorvanta::transcription::baseten";
// The longest DNS label is 63 bytes, "model-" included.
constexpr size_t kMaxModelId = 63 - 6;

struct Segment {
    double start_time = 0;
    double end_time = 0;
    std::string text;
};
struct Answer {
    std::vector<Segment> segments;
};

using platform::json::Missing;
using platform::json::Schema;

const Schema<Segment>& record_schema(const Segment*) {
    static const auto s = Schema<Segment>("struct BasetenSegment", Missing::required)
                              .field("start_time", &Segment::start_time)
                              .field("end_time", &Segment::end_time)
                              .field("text", &Segment::text);
    return s;
}

const Schema<Answer>& record_schema(const Answer*) {
    static const auto s = Schema<Answer>("struct BasetenResponse", Missing::required).field("segments", &Answer::segments);
    return s;
}

// The id must be 1 to 57 ASCII letters, digits or hyphens, in either case. For example "Abc-123"
// passes, while "a.b", "a_b" and "" fail.
bool is_host_label(std::string_view id) {
    return !id.empty() && id.size() <= kMaxModelId && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
           });
}

// ordered_json keeps insertion order, so the output is
// {"whisper_input":{"audio":{"audio_b64":...},"language":...}}. The language key is left out when
// there is none.
std::string request_body(const std::string& audio_b64, const std::optional<std::string>& language) {
    nlohmann::ordered_json input;
    input["audio"]["audio_b64"] = audio_b64;
    if (language) input["language"] = *language;
    nlohmann::ordered_json body;
    body["whisper_input"] = std::move(input);
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Segment texts are concatenated with no separator added. Times are copied unchanged. The duration
// is the last segment's end, not the largest one, and is 0 with no segments. segments is always
// set, even when it is empty.
providers::TranscriptionResult to_result(Answer answer) {
    providers::TranscriptionResult result;
    std::vector<providers::TranscriptionSegment> segments;
    segments.reserve(answer.segments.size());
    for (auto& s : answer.segments) {
        result.text += s.text;
        segments.push_back({std::move(s.text), std::nullopt, s.start_time, s.end_time});
    }
    result.duration_s = segments.empty() ? 0.0 : segments.back().end_s;
    result.segments = std::move(segments);
    return result;
}

}  // namespace

// Each "{}" in the endpoint template becomes the id, and the search resumes after the inserted
// text. A template with no "{}" is used unchanged. For example, one "{}" and id "abc" give the
// template with "abc" in its place, followed by "/environments/production/predict".
std::optional<std::string> baseten_predict_url(std::string_view model_id) {
    if (!is_host_label(model_id)) return std::nullopt;
    std::string host = providers::endpoint(providers::TranscriptionProviderId::Baseten);
    for (size_t at = host.find("{}"); at != std::string::npos; at = host.find("{}", at + model_id.size()))
        host.replace(at, 2, model_id);
    return host + "/environments/production/predict";
}

BasetenProvider::BasetenProvider(std::string api_key, std::string model_id, std::optional<std::string> language,
                                 platform::http::ClientPtr client)
    : api_key_(std::move(api_key)), model_id_(std::move(model_id)), language_(std::move(language)), client_(std::move(client)) {}

// Only emptiness is checked here. The id's shape is first checked in transcribe, through
// baseten_predict_url.
std::expected<void, std::string> BasetenProvider::validate() const {
    if (api_key_.empty()) return std::unexpected(std::string("API key is required"));
    if (model_id_.empty()) return std::unexpected(std::string("Model ID is required"));
    return {};
}

providers::TranscriptionOutcome BasetenProvider::transcribe(providers::TranscriptionRequest request) {
    SV_LOG_DEBUG(kTarget, "Transcribing with Baseten: audio={}, model_id={}", platform::to_utf8_lossy(request.audio_path),
                 model_id_);
    auto wav = providers::prepare_audio_for_provider(request);
    if (!wav) return std::unexpected(wav.error());
    // A language in the request overrides the provider's own.
    const std::optional<std::string> language = request.language ? request.language : language_;

    auto url = baseten_predict_url(model_id_);
    // A malformed id stops the call before any request is sent.
    if (!url)
        return std::unexpected(providers::TranscriptionError::network(
            "invalid model id: it must be one host-name label of letters, digits and hyphens"));
    SV_LOG_DEBUG(kTarget, "Baseten request: url={}, language={}", platform::http::shown_url(*url), debug_optional(language));

    platform::http::Request http;
    http.method = "POST";
    http.url = std::move(*url);
    http.headers.push_back({"Api-Key", api_key_});
    http.headers.push_back({"Content-Type", "application/json"});
    // The whole prepared WAV travels base64-encoded inside the JSON body.
    http.body = request_body(platform::base64_encode(*wav), language);

    // The callback only logs the status and body it is given; read_sent_answer produces the
    // outcome.
    auto answer = read_sent_answer<Answer>(client_->send(http), [](long status, const std::string& body) {
        SV_LOG_ERROR(kTarget, "Baseten API error: {} - {}", status, body);
    });
    if (!answer) return std::unexpected(answer.error());
    providers::TranscriptionResult result = to_result(std::move(*answer));
    SV_LOG_INFO(kTarget, "Transcription complete: {} chars, {:.1f}s", result.text.size(), result.duration_s);
    return result;
}

}  // namespace sorvanta::transcription::cloud
