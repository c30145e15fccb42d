/*
 * Sends one recording to Sarvam's speech-to-text endpoint and returns its transcript. transcribe
 * prepares the WAV upload and posts it as multipart with the model and mode "transcribe". It
 * authenticates with an api-subscription-key header. The reply is read through the Answer schema,
 * and its transcript becomes the result text.
 */
#include "features/transcription/cloud/sarvam.h"

#include "features/providers/endpoint.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::sarvam";

struct Answer {
    std::string transcript;
    std::optional<std::string> request_id;
    std::optional<std::string> language_code;
};

// The schema lists three fields; request_id and language_code are optional members and are used
// below only for logging.
const platform::json::Schema<Answer>& record_schema(const Answer*) {
    static const auto s = platform::json::Schema<Answer>("struct SarvamTranscriptionResponse", platform::json::Missing::required)
                              .field("transcript", &Answer::transcript)
                              .field("request_id", &Answer::request_id)
                              .field("language_code", &Answer::language_code);
    return s;
}

}  // namespace

providers::TranscriptionOutcome SarvamProvider::transcribe(providers::TranscriptionRequest request) {
    SV_LOG_DEBUG(kTarget, "Transcribing with Sarvam: audio={}, model={}", platform::to_utf8_lossy(request.audio_path), model_);
    auto upload = prepared_wav_upload(request);
    if (!upload) return std::unexpected(upload.error());

    platform::http::Request http;
    http.method = "POST";
    http.url = providers::endpoint(providers::TranscriptionProviderId::Sarvam) + "/speech-to-text";
    http.headers.push_back({"api-subscription-key", api_key_});
    http.form.push_back({"file", std::move(upload->bytes), std::move(upload->filename), std::move(upload->content_type)});
    http.form.push_back({"model", model_, {}, {}});
    // No language or prompt field is sent, even when the request carries one.
    http.form.push_back({"mode", "transcribe", {}, {}});

    auto answer = read_sent_answer<Answer>(client_->send(http), [&](long status, const std::string& body) {
        SV_LOG_ERROR(kTarget, "Sarvam API error: {} {} - {}", http.url, status, body);
    });
    if (!answer) return std::unexpected(answer.error());
    if (answer->language_code) SV_LOG_INFO(kTarget, "Sarvam detected language: {}", *answer->language_code);
    if (answer->request_id) SV_LOG_DEBUG(kTarget, "Sarvam request_id: {}", *answer->request_id);
    // The count is std::string::size, so it counts UTF-8 bytes, not characters.
    SV_LOG_INFO(kTarget, "Sarvam transcription complete: {} chars", answer->transcript.size());
    providers::TranscriptionResult result;
    result.text = std::move(answer->transcript);
    return result;
}

}  // namespace sorvanta::transcription::cloud
