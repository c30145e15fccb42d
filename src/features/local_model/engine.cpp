#include "features/local_model/engine.h"

#include <fmt/format.h>

namespace sorvanta::local_model {
namespace {

// A family whose engine is not part of this build fails every load.
EngineLoader unavailable(std::string_view family) {
    return [name = std::string(family)](const std::filesystem::path&)
               -> std::expected<EnginePtr, speech_models::SpeechModelError> {
        return std::unexpected(
            speech_models::SpeechModelError::other(fmt::format("the {} engine is not available in this build", name)));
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
    return whisper;
}

const EngineLoaders& EngineLoaders::builtin() {
    static const EngineLoaders loaders{
        .whisper = unavailable("Whisper"),
        .parakeet = unavailable("Parakeet"),
        .cohere = unavailable("Cohere"),
        .sense_voice = unavailable("SenseVoice"),
    };
    return loaders;
}

}  // namespace sorvanta::local_model
