#pragma once
// Sarvam's speech-to-text service: the prepared WAV as a multipart upload,
// without language or dictionary terms; the service may report the language
// it heard, which is only logged.
#include "features/transcription/cloud/common.h"

#include <optional>
#include <string>

namespace sorvanta::transcription::cloud {

// The configured language is kept with the configuration; the service is
// not told it.
class SarvamProvider : public KeyedProvider {
public:
    using KeyedProvider::KeyedProvider;
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Sarvam; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
};

}  // namespace sorvanta::transcription::cloud
