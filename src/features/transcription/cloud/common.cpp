/*
 * Builds the audio part for cloud uploads and holds small helpers shared by the clients.
 * `prepared_wav_upload` checks the media-type hint, then converts the audio with
 * `prepare_audio_for_provider`. `upload_passing_ogg` sends Ogg/Opus bytes unchanged only when
 * every hint agrees and the bytes are not WAV; otherwise it uses the WAV path. The rest covers
 * debug text, body text, the shared key-and-model check and the mapping of send failures.
 */
#include "features/transcription/cloud/common.h"

#include "features/providers/request_audio.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace sorvanta::transcription::cloud {
namespace {

// A missing `mime_type` passes; only a present, invalid one is refused.
std::expected<void, providers::TranscriptionError> check_media_type(const providers::TranscriptionRequest& request) {
    if (request.mime_type && !platform::http::valid_media_type(*request.mime_type))
        return std::unexpected(providers::TranscriptionError::invalid_audio("invalid media type: `" + *request.mime_type + "`"));
    return {};
}

// Needs in-memory bytes plus both hints. The extension is compared lowercased, but the MIME type
// must match exactly. Type "audio/ogg", extension "OPUS" and non-WAV bytes give true.
bool hints_say_ogg(const providers::TranscriptionRequest& request) {
    if (!request.audio_data || !request.mime_type || !request.file_extension) return false;
    const std::string extension = platform::ascii_lower(*request.file_extension);
    return (*request.mime_type == "audio/ogg" || *request.mime_type == "audio/opus") &&
           (extension == "ogg" || extension == "opus") && !platform::is_wav(*request.audio_data);
}

}  // namespace

std::expected<UploadFile, providers::TranscriptionError> prepared_wav_upload(const providers::TranscriptionRequest& request) {
    if (auto checked = check_media_type(request); !checked) return std::unexpected(checked.error());
    auto wav = providers::prepare_audio_for_provider(request);
    if (!wav) return std::unexpected(wav.error());
    return UploadFile{std::move(*wav), "audio.wav", "audio/wav"};
}

std::expected<UploadFile, providers::TranscriptionError> upload_passing_ogg(const providers::TranscriptionRequest& request) {
    if (!hints_say_ogg(request)) return prepared_wav_upload(request);
    // The pass-through path skips `prepared_wav_upload`, so the media-type check is repeated here.
    if (auto checked = check_media_type(request); !checked) return std::unexpected(checked.error());
    // The filename keeps the extension's original case, for example "audio.OPUS".
    return UploadFile{*request.audio_data, "audio." + *request.file_extension,
                      *request.mime_type};
}

std::string debug_optional(const std::optional<std::string>& value) {
    return value ? "Some(" + platform::debug_quoted(*value) + ")" : std::string("None");
}

std::string body_text(const platform::http::Response& response) {
    return response.body_error ? std::string() : platform::to_utf8_lossy(response.body);
}

// Delegates to the providers' shared key-and-model check.
std::expected<void, std::string> KeyedProvider::validate() const {
    return providers::validate_api_key_and_model(api_key_, model_);
}

providers::TranscriptionError send_failure(const platform::http::Error& error) {
    return providers::TranscriptionError::network(error.message);
}

}  // namespace sorvanta::transcription::cloud
