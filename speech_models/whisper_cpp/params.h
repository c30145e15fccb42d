#pragma once
// whisper.cpp parameter records as the Whisper engine fills them, and the
// run that turns a full transcription into the engine's result. Includes
// whisper.h: only for the engine itself, its tests and benchmarks.
#include "speech_models/error.h"
#include "speech_models/whisper_cpp/whisper_cpp.h"

#include <whisper.h>

#include <expected>
#include <optional>
#include <span>
#include <string>

namespace sorvanta::speech_models::whisper_cpp {

// Context parameters: GPU on unless `gpu_mode` is 1, the given device and
// flash attention setting, no DTW token timestamps (128 MiB DTW memory).
whisper_context_params context_params(uint8_t gpu_mode, int gpu_device, bool flash_attn);

// Full-transcription parameters: beam search with 3 beams and no patience,
// `threads` when above 0, no translation or printing, blank and non-speech
// tokens suppressed, no-speech threshold 0.2, the prompt and language when
// given (absent language: detected). The pointers refer into `language` and
// `prompt`, which must outlive the record. Language or prompt with a zero
// byte fail with the engine's error.
std::expected<whisper_full_params, SpeechModelError> full_params(const std::optional<std::string>& language,
                                                                 const std::optional<std::string>& prompt, int threads);

// Runs whisper.cpp's full transcription on the model's state with `params`
// and collects the segments (times in seconds) and the joined, trimmed text.
std::expected<EngineTranscription, SpeechModelError> run_full(WhisperCppModel& model, const whisper_full_params& params,
                                                              std::span<const float> samples);

// The error text of a non-zero result of whisper_full.
std::string whisper_full_error_text(int code);

}  // namespace sorvanta::speech_models::whisper_cpp
