/*
 * Keeps two process-wide accelerator choices as function-local static atomics, zero until a model
 * load stores one.
 */
#include "speech_models/accelerator_choice.h"

namespace sorvanta::speech_models {

std::atomic<uint8_t>& onnx_execution_provider_choice() {
    static std::atomic<uint8_t> value{0};
    return value;
}

std::atomic<uint8_t>& whisper_gpu_mode_choice() {
    static std::atomic<uint8_t> value{0};
    return value;
}

}  // namespace sorvanta::speech_models
