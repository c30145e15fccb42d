#pragma once
// The seam between the local-model machinery (cache, lifecycle lock,
// inference job) and the speech engines of the speech_models library.
//
// A loaded model of any family is a `LoadedEngine`: an object that owns the
// engine's model (contexts, sessions, vocabularies, buffers; released with
// it), says which family it is, and transcribes one whole audio at a time.
// It is moved, never copied: out of the manager's cache into the blocking
// job and back. Engines are never used by two threads at once (the manager's
// lifecycle lock serialises every load and run), so implementations need no
// locking of their own.
//
// How an engine plugs in (engine.cpp, `EngineLoaders::builtin`):
//  1. Wrap the engine's model class in a small adapter deriving from
//     LoadedEngine: `kind()` returns its family, `transcribe(input)` calls
//     the model's own transcribe with the fields of `EngineInput` it uses
//     (Whisper: samples, language, prompt, threads; SenseVoice: samples,
//     language — always present for it, "auto" when the request had none —
//     and use_itn = true; Parakeet: samples as one row [1, N] with its
//     length [N], taking the text of the first result and failing with
//     SpeechModelError::inference("No transcription result returned") on an
//     empty list; Cohere: samples, language).
//  2. Set the family's entry of the loader table to a function that opens
//     the model from the given path and returns the adapter. Whisper gets the
//     path of its ggml file (`<variant folder>/<ggml_filename>`), the ONNX
//     engines get the variant's folder. Before calling a loader the job has
//     already stored the process-wide choice the engine reads
//     (whisper_gpu_mode_choice or onnx_execution_provider_choice).
//  Loader failures and transcription failures are SpeechModelError values;
//  the job words them for the user. An exception escaping an adapter is
//  caught by the job's caller and reported as "Task panicked: {}".
#include "features/local_model/catalogue.h"
#include "speech_models/error.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sorvanta::local_model {

// What one run of an engine is given.
struct EngineInput {
    // 16 kHz mono samples of the whole audio. For Parakeet they already
    // begin with a quarter of a second of silence (the job adds it).
    std::span<const float> samples;
    std::optional<std::string> language;  // as the request or the provider gave it
    std::optional<std::string> prompt;    // Whisper only: dictionary terms joined by ", "
    int threads = 0;                      // Whisper only; 0 or less: not set
};

class LoadedEngine {
public:
    virtual ~LoadedEngine() = default;
    virtual LocalEngineKind kind() const = 0;
    virtual std::expected<speech_models::EngineTranscription, speech_models::SpeechModelError> transcribe(
        const EngineInput& input) = 0;
};

using EnginePtr = std::unique_ptr<LoadedEngine>;

// Opens a model: the ggml file for Whisper, the variant's folder otherwise.
using EngineLoader =
    std::function<std::expected<EnginePtr, speech_models::SpeechModelError>(const std::filesystem::path& model_path)>;

// One loader per engine family.
struct EngineLoaders {
    EngineLoader whisper;
    EngineLoader parakeet;
    EngineLoader cohere;
    EngineLoader sense_voice;

    const EngineLoader& for_kind(LocalEngineKind kind) const;
    // The engines built into this program.
    static const EngineLoaders& builtin();
};

}  // namespace sorvanta::local_model
