#pragma once
// The `apple_speech` provider. Apple's speech recognition exists only in the
// macOS builds; here the provider keeps the interface and refuses every use:
// its validation always fails (so the provider factory never hands one out)
// and a transcription, reached only through the offline fallback, checks its
// audio and then fails at the recognition step.
#include "features/providers/provider.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace sorvanta::local_model {

// A request's audio as WAV bytes (the common audio preparation).
using AudioPreparer = std::function<std::expected<std::vector<unsigned char>, providers::TranscriptionError>(
    const providers::TranscriptionRequest&)>;
AudioPreparer default_audio_preparer();

// The 16-bit samples of mono 16 kHz WAV bytes, or why they cannot be used:
// FileReadError "Failed to read Apple Speech WAV: {}" for a header the reader
// refuses, InvalidAudio for another channel count, rate or sample format,
// FileReadError with the reader's text for a sample that cannot be read.
std::expected<std::vector<int16_t>, providers::TranscriptionError> read_apple_speech_wav(
    const std::vector<unsigned char>& wav);

class AppleSpeechProvider final : public providers::TranscriptionProvider {
public:
    explicit AppleSpeechProvider(std::string language, AudioPreparer prepare = default_audio_preparer());

    providers::TranscriptionProviderId id() const override {
        return providers::TranscriptionProviderId::AppleSpeech;
    }
    // Always an error on this platform.
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    // "Apple Speech language is required" for a blank language, else
    // "Apple Speech is available in the macOS build of Sorvanta.".
    std::expected<void, std::string> validate() const override;
    void prewarm() override {}

    const std::string& language() const { return language_; }

private:
    std::string language_;
    AudioPreparer prepare_;
};

}  // namespace sorvanta::local_model
