#pragma once
// Brings a request's audio into the form every provider takes: WAV bytes in
// memory, quiet recordings raised to a peak of 23000, 200 ms of silence
// appended.
#include "features/transcription/provider.h"

#include <expected>
#include <vector>

namespace sorvanta::transcription {

std::expected<std::vector<unsigned char>, TranscriptionError> prepare_audio_for_provider(const TranscriptionRequest& request);
// WAV bytes to mono 16 kHz float samples for the local engines.
std::expected<std::vector<float>, TranscriptionError> read_wav_for_provider_blocking(const std::vector<unsigned char>& wav);

}  // namespace sorvanta::transcription
