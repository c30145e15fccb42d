#pragma once
// Process-wide choices that a model load stores just before it opens a model
// and the engines read while opening it (loads never overlap).
#include <atomic>
#include <cstdint>

namespace sorvanta::speech_models {

// 0 never set, 1 CPU only, 2 CUDA (before CPU).
std::atomic<uint8_t>& onnx_execution_provider_choice();
// 0 automatic (probe passed), 1 GPU off, 2 GPU on (asked for).
std::atomic<uint8_t>& whisper_gpu_mode_choice();

}  // namespace sorvanta::speech_models
