#pragma once
// The Whisper engine on whisper.cpp: opening a ggml model file (on the GPU
// device ggml offers, unless the accelerator choice turned the GPU off) and
// one full transcription per request.
//
// whisper.h stays out of this header; params.h has the parameter builders
// for code that needs whisper.cpp's own types.
#include "speech_models/error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace sorvanta::speech_models::whisper_cpp {

// Routes whisper.cpp's and ggml's own log lines into the program's log
// (target "whisper_cpp"). Idempotent; every load calls it first.
void install_whisper_log_hook();

// One GPU-type device of ggml's device registry.
struct GpuDeviceInfo {
    std::string name;           // ggml's description, or "GPU <ordinal>"
    uint64_t total_memory = 0;  // bytes
    uint64_t free_memory = 0;   // bytes (not used in the choice)
    int32_t ordinal = 0;        // position among the GPU-type devices
    bool integrated = false;
};

// The GPU and integrated-GPU devices of ggml's registry, in registry order.
std::vector<GpuDeviceInfo> list_gpu_devices();

// The index of the best device: dedicated beats integrated, then more total
// memory; on a full tie the later device. nullopt for an empty list.
std::optional<std::size_t> choose_gpu_device(std::span<const GpuDeviceInfo> devices);

// "Auto-selected GPU device {} '{}' ({}, {} MB VRAM)".
std::string gpu_choice_line(const GpuDeviceInfo& device);

class WhisperCppModel {
public:
    // Opens the model file with the GPU mode of whisper_gpu_mode_choice().
    static std::expected<WhisperCppModel, SpeechModelError> load_with_gpu(const std::filesystem::path& path);

    // Transcribes 16 kHz mono samples in [-1, 1]. `language` is passed to
    // whisper.cpp unchanged (absent: detected); `prompt` is the initial
    // prompt; `threads` > 0 sets the thread count.
    std::expected<EngineTranscription, SpeechModelError> transcribe(std::span<const float> samples,
                                                                    const std::optional<std::string>& language,
                                                                    const std::optional<std::string>& prompt, int threads);
    // The same for signed 16-bit samples.
    std::expected<EngineTranscription, SpeechModelError> transcribe(std::span<const int16_t> samples,
                                                                    const std::optional<std::string>& language,
                                                                    const std::optional<std::string>& prompt, int threads);

    // The GPU settings the context was opened with (for logs and tests).
    bool uses_gpu() const { return use_gpu_; }
    bool flash_attention() const { return flash_attn_; }
    int gpu_device() const { return gpu_device_; }

    whisper_context* context() const { return context_.get(); }
    whisper_state* state() const { return state_.get(); }

private:
    struct StateDeleter {
        void operator()(whisper_state* s) const;
    };
    WhisperCppModel() = default;

    // Declared before the state so that the state is released first.
    std::shared_ptr<whisper_context> context_;
    std::unique_ptr<whisper_state, StateDeleter> state_;
    bool use_gpu_ = false;
    bool flash_attn_ = true;
    int gpu_device_ = 0;
};

}  // namespace sorvanta::speech_models::whisper_cpp
