#pragma once
// The one piece of blocking work behind every local transcription: make sure
// an engine is loaded, run it once over the whole audio, and hand the text
// back together with the engine so the caller can keep it. Also the warm-up's
// blocking load. Both write the [local-perf] timing lines.
#include "features/local_model/accelerators.h"
#include "features/local_model/catalogue.h"
#include "features/local_model/engine.h"
#include "features/local_model/local_model_error.h"
#include "features/local_model/model_manager.h"
#include "speech_models/error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::local_model {

// What the job reaches outside itself: the engine loaders, the accelerator
// facts behind the process-wide choices, and the monotonic clock.
struct InferenceContext {
    const EngineLoaders* loaders = &EngineLoaders::builtin();
    const AcceleratorFacts* accelerators = &AcceleratorFacts::system();
    std::function<LocalClock::Instant()> now = [] { return std::chrono::steady_clock::now(); };
};

struct LocalInferenceJob {
    std::filesystem::path model_dir;
    std::vector<float> samples;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    EnginePtr engine;  // from the cache; empty after a miss
    LocalClock::Instant queued_at;
    std::string model_id;
    std::string effective_accelerator;
    double audio_seconds = 0;
    int threads = 0;
    LocalEngineKind kind = LocalEngineKind::Whisper;
    LocalModelAccelerator accelerator = LocalModelAccelerator::Auto;
    LocalModelVariant variant = LocalModelVariant::WhisperTinyEn;
};

struct LocalInferenceSuccess {
    std::string text;  // trimmed of white space
    EnginePtr engine;
    std::optional<uint64_t> load_ms;  // when this job loaded the engine
};
// Failure: a Load or Inference error; no engine comes back.
using LocalInferenceOutcome = std::expected<LocalInferenceSuccess, LocalModelError>;

LocalInferenceOutcome run_local_inference(LocalInferenceJob job, const InferenceContext& context = {});

// The warm-up's load.
struct LocalLoadJob {
    std::filesystem::path model_dir;
    LocalEngineKind kind = LocalEngineKind::Whisper;
    LocalModelAccelerator accelerator = LocalModelAccelerator::Auto;
    std::string effective_accelerator;
    LocalModelVariant variant = LocalModelVariant::WhisperTinyEn;
    std::string model_id;
    LocalClock::Instant queued_at;
};
struct LocalLoadSuccess {
    EnginePtr engine;
    uint64_t load_ms = 0;
};
std::expected<LocalLoadSuccess, LocalModelError> load_local_engine_blocking(LocalLoadJob job,
                                                                         const InferenceContext& context = {});

// Load-failure texts for the user.
std::string whisper_load_error(LocalModelAccelerator accelerator, const speech_models::SpeechModelError& error);
// `engine` is "Parakeet", "SenseVoice" or "Cohere".
std::string onnx_load_error(std::string_view engine, LocalModelAccelerator accelerator,
                            std::string_view effective_accelerator, const speech_models::SpeechModelError& error);

}  // namespace sorvanta::local_model
