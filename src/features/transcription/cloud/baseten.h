#pragma once
// A Whisper deployment on Baseten: one JSON call to the deployment's
// production prediction endpoint with the prepared WAV in base64; timed
// segments come back.
#include "features/providers/provider.h"
#include "platform/http.h"

#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::transcription::cloud {

// The deployment's address: the service's host template with "{}" replaced
// by the model id, followed by the prediction path. The id becomes part of a
// host name, so it must be one DNS label of ASCII letters, digits and
// hyphens; anything else (a dot, a slash, a colon) would move the request,
// and its key, to another host: nullopt.
std::optional<std::string> baseten_predict_url(std::string_view model_id);

class BasetenProvider : public providers::TranscriptionProvider {
public:
    BasetenProvider(std::string api_key, std::string model_id, std::optional<std::string> language,
                    platform::http::ClientPtr client);
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Baseten; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    // "API key is required", else "Model ID is required".
    std::expected<void, std::string> validate() const override;

private:
    std::string api_key_, model_id_;
    std::optional<std::string> language_;
    platform::http::ClientPtr client_;
};

}  // namespace sorvanta::transcription::cloud
