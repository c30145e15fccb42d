#pragma once
// A transcription request as the transcribe command makes it: a short WAV in
// memory with no type hints.
#include "features/providers/provider.h"
#include "support/fixtures.h"

namespace sorvanta::test {

inline providers::TranscriptionRequest wav_request(double seconds = 0.1) {
    const std::string wav = wav_bytes(sine(440, seconds, 8000));
    providers::TranscriptionRequest request;
    request.audio_path = "clip.wav";
    request.audio_data = std::vector<unsigned char>(wav.begin(), wav.end());
    return request;
}

}  // namespace sorvanta::test
