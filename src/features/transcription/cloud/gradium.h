#pragma once
// Gradium: the whole request audio goes to the service's speech-recognition
// WebSocket as base64 PCM (mono, 16-bit, 24 kHz) in JSON messages, and the
// text messages it streams back are joined until it marks the end.
#include "features/providers/provider.h"
#include "features/transcription/cloud/streaming.h"

#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::transcription::cloud {

// The transcript as it is gathered: pieces joined with one space unless one
// side already has it; `last_start` is the start of the last non-empty piece.
struct GradiumTranscript {
    std::string text;
    double last_start = 0.0;
    void add(std::string_view piece, double start_s);
};

class GradiumProvider : public providers::TranscriptionProvider {
public:
    GradiumProvider(std::string api_key, std::string model, std::optional<std::string> language, StreamTimings timings = {});
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Gradium; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    // "Gradium API key is required" when the key is blank; the model may be empty.
    std::expected<void, std::string> validate() const override;

private:
    std::string api_key_, model_;
    std::optional<std::string> language_;  // the service takes none
    StreamTimings timings_;
};

}  // namespace sorvanta::transcription::cloud
