#pragma once
// The Azure AI Speech client: one multipart POST to the customer's own
// resource (the audio and a JSON definition) with the MAI-Transcribe-2
// model. It owns an HTTP client of its own with no client-wide time-outs,
// sets one per request, and answers with fixed sentences chosen by status.
// The subscription key is only ever sent to a host that passed the endpoint
// check, and the address is built from that host, never from the user's text.
#include "features/providers/provider.h"
#include "features/settings/provider_settings.h"
#include "platform/http.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::transcription::cloud {

// The fixed limits of the client: the time-out of a transcription, of the
// warm-up, and the largest prepared audio sent (in bytes).
struct AzureLimits {
    std::chrono::milliseconds request_timeout{std::chrono::seconds(300)};
    std::chrono::milliseconds warmup_timeout{std::chrono::seconds(15)};
    std::uint64_t upload_limit = 290'000'000;
};

// The transcription address of a resource endpoint, or the endpoint error
// text. Accepted: https, one label under one of Azure's two speech domains,
// no port (443 aside), no user, password, query or fragment, path "" or "/".
std::expected<std::string, std::string> azure_transcribe_url(std::string_view endpoint);

// No locale (the service detects the language), a supported locale code, or
// the language error text.
std::expected<std::optional<std::string>, std::string> azure_check_language(const std::optional<std::string>& language);

// The error text for a status outside 200-299.
std::string azure_status_text(long status);

// The definition part of a transcription: compact JSON, keys sorted.
std::string azure_definition(const std::optional<std::string>& locale, const std::optional<std::string>& prompt,
                             settings::AzureTranscriptStyle style, bool diarization);

class AzureSpeechProvider : public providers::TranscriptionProvider {
public:
    AzureSpeechProvider(settings::AzureSpeechConfig config, platform::http::ClientPtr client, AzureLimits limits = {});
    // A provider whose HTTP client could not be built: it keeps the
    // configuration and fails every transcription with the reason.
    explicit AzureSpeechProvider(settings::AzureSpeechConfig config, AzureLimits limits = {});

    // The client the provider owns: no redirects, no client-wide time-outs.
    static platform::http::ClientPtr build_client();

    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::AzureSpeech; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    std::shared_ptr<providers::TranscriptionProvider> with_diarization(bool enabled) const override;
    std::expected<void, std::string> validate() const override;
    void prewarm() override;

private:
    settings::AzureSpeechConfig config_;
    platform::http::ClientPtr client_;  // null when it could not be built
    AzureLimits limits_;
};

}  // namespace sorvanta::transcription::cloud
