#pragma once
// The Cloudflare Workers AI client: one POST to
// "{base}/client/v4/accounts/{account}/ai/run/{model}". A model id holding
// "nova" gets the raw WAV body with Deepgram-style query pairs; any other
// (a Whisper model) gets a JSON body with the audio in base64. Both answers
// come in the `{result, success, errors}` envelope.
#include "features/providers/provider.h"
#include "platform/http.h"

#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::transcription::cloud {

// The Whisper tokenizer's name for a language code ("de" -> "german"),
// matched exactly; a code outside its table is returned unchanged.
std::string whisper_language_name(const std::string& code);

class CloudflareProvider : public providers::TranscriptionProvider {
public:
    CloudflareProvider(std::string api_key, std::string account_id, std::string model,
                       std::optional<std::string> language, platform::http::ClientPtr client);
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Cloudflare; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    // "API token is required", "Account ID is required", "Model is required".
    std::expected<void, std::string> validate() const override;

private:
    providers::TranscriptionOutcome transcribe_nova(const providers::TranscriptionRequest& request,
                                                    platform::http::Payload audio, const std::string& endpoint) const;
    providers::TranscriptionOutcome transcribe_whisper(const providers::TranscriptionRequest& request,
                                                       platform::http::Payload audio, const std::string& endpoint) const;

    std::string api_key_, account_id_, model_;
    std::optional<std::string> language_;
    platform::http::ClientPtr client_;
};

}  // namespace sorvanta::transcription::cloud
