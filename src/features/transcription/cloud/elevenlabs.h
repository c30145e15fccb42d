#pragma once
// The ElevenLabs client: one multipart POST to "{base}/v1/speech-to-text"
// with the `xi-api-key` header. A realtime model id is mapped to the batch
// model it stands for; dictionary terms go as repeated `keyterms` fields, to
// the one model that takes them.
#include "features/providers/provider.h"
#include "platform/http.h"

#include <optional>
#include <string>

namespace sorvanta::transcription::cloud {

class ElevenLabsProvider : public providers::TranscriptionProvider {
public:
    ElevenLabsProvider(std::string api_key, std::string model, std::optional<std::string> language, bool batch,
                       bool no_verbatim, platform::http::ClientPtr client);
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::ElevenLabs; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    std::expected<void, std::string> validate() const override;

private:
    std::string api_key_, model_;
    std::optional<std::string> language_;
    bool batch_, no_verbatim_;
    platform::http::ClientPtr client_;
};

}  // namespace sorvanta::transcription::cloud
