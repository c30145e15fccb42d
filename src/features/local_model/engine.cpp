/*
 * Adapts each speech_models model class to LoadedEngine and builds the program's loader table.
 * Each adapter owns its model and forwards transcribe with only the EngineInput fields its family
 * reads. Each loader opens a model from a path, wraps the result in its adapter, and passes a load
 * error through unchanged.
 */
#include "features/local_model/engine.h"

#include "speech_models/onnx/cohere.h"
#include "speech_models/onnx/parakeet.h"
#include "speech_models/onnx/sense_voice.h"
#include "speech_models/whisper_cpp/whisper_cpp.h"

namespace sorvanta::local_model {
namespace {

using speech_models::EngineTranscription;
using speech_models::SpeechModelError;
using Transcribed = std::expected<EngineTranscription, SpeechModelError>;

class WhisperEngine final : public LoadedEngine {
public:
    explicit WhisperEngine(speech_models::whisper_cpp::WhisperCppModel model) : model_(std::move(model)) {}
    LocalEngineKind kind() const override { return LocalEngineKind::Whisper; }
    // All four Whisper fields go through; threads of 0 or less are passed on as they are.
    Transcribed transcribe(const EngineInput& in) override {
        return model_.transcribe(in.samples, in.language, in.prompt, in.threads);
    }

private:
    speech_models::whisper_cpp::WhisperCppModel model_;
};

// Only the samples reach Parakeet; language, prompt and threads are ignored.
class ParakeetEngine final : public LoadedEngine {
public:
    explicit ParakeetEngine(speech_models::onnx::ParakeetModel model) : model_(std::move(model)) {}
    LocalEngineKind kind() const override { return LocalEngineKind::Parakeet; }
    // One row [1, N] with its length [N] (the samples already lead with the
    // quarter second of silence); the text of the first result.
    Transcribed transcribe(const EngineInput& in) override { return model_.transcribe_one(in.samples); }

private:
    speech_models::onnx::ParakeetModel model_;
};

class CohereEngine final : public LoadedEngine {
public:
    explicit CohereEngine(speech_models::onnx::CohereModel model) : model_(std::move(model)) {}
    LocalEngineKind kind() const override { return LocalEngineKind::Cohere; }
    // Cohere takes an optional view into in.language, which stays valid for the call because in
    // outlives it.
    Transcribed transcribe(const EngineInput& in) override {
        std::optional<std::string_view> language;
        if (in.language) language = *in.language;
        return model_.transcribe(in.samples, language);
    }

private:
    speech_models::onnx::CohereModel model_;
};

class SenseVoiceEngine final : public LoadedEngine {
public:
    explicit SenseVoiceEngine(speech_models::onnx::SenseVoiceModel model) : model_(std::move(model)) {}
    LocalEngineKind kind() const override { return LocalEngineKind::SenseVoice; }
    // The job always gives SenseVoice a language ("auto" when none was asked
    // for); text normalisation is always on.
    Transcribed transcribe(const EngineInput& in) override {
        return model_.transcribe(in.samples, in.language.value_or("auto"), /*use_itn=*/true);
    }

private:
    speech_models::onnx::SenseVoiceModel model_;
};

// Opens a model with `load` and wraps it in `Adapter`.
template <typename Adapter, typename Load>
EngineLoader loader(Load load) {
    // The lambda keeps its own copy of load, so the returned loader outlives the argument.
    return [load](const std::filesystem::path& path) -> std::expected<EnginePtr, SpeechModelError> {
        auto model = load(path);
        if (!model) return std::unexpected(std::move(model.error()));
        // The unique_ptr to the adapter converts to EnginePtr through the LoadedEngine base.
        return std::make_unique<Adapter>(std::move(*model));
    };
}

}  // namespace

const EngineLoader& EngineLoaders::for_kind(LocalEngineKind kind) const {
    switch (kind) {
        case LocalEngineKind::Whisper: return whisper;
        case LocalEngineKind::Parakeet: return parakeet;
        case LocalEngineKind::Cohere: return cohere;
        case LocalEngineKind::SenseVoice: return sense_voice;
    }
    // Reached only for a value outside the four enumerators, which then falls back to the Whisper
    // loader.
    return whisper;
}

const EngineLoaders& EngineLoaders::builtin() {
    // A function-local static is built once, on first call, and the returned reference stays valid
    // for the program's life.
    static const EngineLoaders loaders{
        .whisper = loader<WhisperEngine>([](const std::filesystem::path& p) {
            // Whisper opens through load_with_gpu, the ONNX families through their plain load.
            return speech_models::whisper_cpp::WhisperCppModel::load_with_gpu(p);
        }),
        .parakeet = loader<ParakeetEngine>(
            [](const std::filesystem::path& p) { return speech_models::onnx::ParakeetModel::load(p); }),
        .cohere = loader<CohereEngine>(
            [](const std::filesystem::path& p) { return speech_models::onnx::CohereModel::load(p); }),
        .sense_voice = loader<SenseVoiceEngine>(
            [](const std::filesystem::path& p) { return speech_models::onnx::SenseVoiceModel::load(p); }),
    };
    return loaders;
}

}  // namespace sorvanta::local_model
