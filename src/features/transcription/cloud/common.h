#pragma once
// Pieces every cloud client shares: the audio file part of an upload, the
// debug form of an optional text, and the error of a request that could not
// be sent. Answers are read with `read_answer` (answer.h); a body is shown
// as text through platform::to_utf8_lossy.
#include "features/providers/provider.h"
#include "features/providers/result.h"
#include "platform/http.h"

#include <expected>
#include <optional>
#include <string>

namespace sorvanta::transcription::cloud {

// The audio file of an upload and the label it goes out with.
struct UploadFile {
    platform::http::Payload bytes;  // taken over by the request that sends it, never copied
    std::string filename;
    std::string content_type;
};

// The request's audio prepared as WAV (16 kHz mono, levelled, padded),
// labelled "audio.wav" / "audio/wav" whatever the request's hints say: the
// label names the bytes actually sent. A `mime_type` that is not a valid
// media type is InvalidAudio before anything is read.
std::expected<UploadFile, providers::TranscriptionError> prepared_wav_upload(const providers::TranscriptionRequest& request);

// Like `prepared_wav_upload`, except that Ogg/Opus bytes whose hints say so
// ("audio/ogg" or "audio/opus", extension "ogg" or "opus") go out unchanged
// under their own label, "audio.{extension}" / the request's type.
std::expected<UploadFile, providers::TranscriptionError> upload_passing_ogg(const providers::TranscriptionRequest& request);

// `None`, or `Some("de")` with the text's debug escapes, as log lines show
// an optional value.
std::string debug_optional(const std::optional<std::string>& value);

// An answer's body as text (invalid UTF-8 replaced); empty when it broke off.
std::string body_text(const platform::http::Response& response);
// The shape of most keyed clients: a key, a model, perhaps a configured
// language, the object's HTTP client, and the common check as `validate`.
class KeyedProvider : public providers::TranscriptionProvider {
public:
    KeyedProvider(std::string api_key, std::string model, std::optional<std::string> language,
                  platform::http::ClientPtr client)
        : api_key_(std::move(api_key)), model_(std::move(model)), language_(std::move(language)), client_(std::move(client)) {}
    // "API key is required", else "Model is required".
    std::expected<void, std::string> validate() const override;

protected:
    std::string api_key_, model_;
    std::optional<std::string> language_;
    platform::http::ClientPtr client_;
};

// A request that could not be sent, or whose answer never came: a
// NetworkError with the HTTP client's text (which names a refused header,
// never its value).
providers::TranscriptionError send_failure(const platform::http::Error& error);

}  // namespace sorvanta::transcription::cloud
