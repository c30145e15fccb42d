#pragma once
// A transcription request as the transcribe command makes it: WAV bytes in
// memory under a file name, with no type hints and no duration.
#include "features/providers/provider.h"
#include "support/fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvanta::test {

// `samples` as a 16 kHz mono WAV named `audio_path` ("" for a request that
// names no file).
inline providers::TranscriptionRequest wav_request(const std::vector<int16_t>& samples,
                                                   std::string audio_path = "clip.wav") {
    const std::string wav = wav_bytes(samples);
    providers::TranscriptionRequest request;
    request.audio_path = std::move(audio_path);
    request.audio_data = std::vector<unsigned char>(wav.begin(), wav.end());
    return request;
}

// A 440 Hz tone `seconds` long with peak `amplitude` (quiet by default).
inline providers::TranscriptionRequest wav_request(double seconds = 0.25, double amplitude = 3000) {
    return wav_request(sine(440, seconds, amplitude));
}

}  // namespace sorvanta::test
