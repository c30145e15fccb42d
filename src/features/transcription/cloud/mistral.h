#pragma once
// Mistral's transcription service: the prepared WAV as a multipart upload,
// dictionary terms as one comma-separated "context_bias" field, plain text back.
#include "features/transcription/cloud/common.h"

#include <optional>
#include <string>

namespace sorvanta::transcription::cloud {

class MistralProvider : public KeyedProvider {
public:
    using KeyedProvider::KeyedProvider;
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Mistral; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
};

}  // namespace sorvanta::transcription::cloud
