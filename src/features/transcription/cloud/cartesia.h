#pragma once
// The Cartesia client: one multipart POST to "{base}/stt" with a bearer key
// and the API-version header; word timings become segments. Its `prewarm`
// opens a connection with a HEAD request to the base.
#include "features/providers/provider.h"
#include "platform/http.h"

#include <optional>
#include <string>

namespace sorvanta::transcription::cloud {

class CartesiaProvider : public providers::TranscriptionProvider {
public:
    CartesiaProvider(std::string api_key, std::string batch_model, std::string realtime_model,
                     std::optional<std::string> language, bool stt_mode_batch, platform::http::ClientPtr client);
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Cartesia; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    // Blank key or models (after trimming) are refused.
    std::expected<void, std::string> validate() const override;
    // Never fails; only logs at debug level how it went.
    void prewarm() override;

private:
    std::string api_key_, batch_model_, realtime_model_;
    std::optional<std::string> language_;
    bool stt_mode_batch_;  // the configured mode; transcription is always batch
    platform::http::ClientPtr client_;
};

}  // namespace sorvanta::transcription::cloud
