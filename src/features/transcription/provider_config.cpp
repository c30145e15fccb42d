/*
 * Maps a provider configuration to its provider id and to the model id recorded with a
 * transcription by visiting the configuration variant; the ElevenLabs helpers fold its model names
 * into a batch or realtime id.
 */
#include "features/transcription/provider_config.h"

#include <type_traits>

namespace sorvanta::transcription {

providers::TranscriptionProviderId provider_id_of(const TranscriptionProviderConfig& config) {
    // Every alternative declares a static kId, so the visited type alone gives the id, without
    // reading any field.
    return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kId; }, config);
}

std::string elevenlabs_batch_model(std::string_view model) {
    if (model == "scribe_v1" || model == "scribe_v2_realtime") return "scribe_v2";
    return std::string(model);
}

std::string normalize_elevenlabs_model(const provider_config::ElevenLabs& config) {
    // Example: with batch false, "scribe_v2" gives "scribe_v2_realtime"; with batch true,
    // "scribe_v2_realtime" goes through the batch mapping and gives "scribe_v2".
    if (!config.batch && (config.model == "scribe_v2" || config.model == "scribe_v2_realtime"))
        return "scribe_v2_realtime";
    return elevenlabs_batch_model(config.model);
}

std::string provider_model_id(const TranscriptionProviderConfig& config) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, provider_config::Baseten>) return c.model_id;
            else if constexpr (std::is_same_v<T, provider_config::Cartesia>)
                return c.stt_mode_batch ? c.batch_model : c.realtime_model;
            else if constexpr (std::is_same_v<T, provider_config::ElevenLabs>) return normalize_elevenlabs_model(c);
            else if constexpr (std::is_same_v<T, provider_config::AppleSpeech>) return c.locale;
            else if constexpr (std::is_same_v<T, provider_config::Local>) return std::string(local_model::as_str(c.variant));
            else return c.model;
        },
        config);
}

}  // namespace sorvanta::transcription
