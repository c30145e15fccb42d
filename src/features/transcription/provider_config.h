#pragma once
// What a provider object is built from: one configuration record per
// provider id, filled by the command line's provider selection from options,
// environment and settings, and turned into a provider by the factory.
// Configurations own their texts and are plain values.
#include "features/local_model/accelerators.h"
#include "features/local_model/catalogue.h"
#include "features/providers/provider_id.h"
#include "features/settings/provider_settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorvanta::transcription {

namespace provider_config {

// The product's own cloud service; signs in with the account session, so no key.
struct SorvantaCloud : settings::SorvantaCloudConfig {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::SorvantaCloud;
};
struct Groq {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::Groq;
    std::string api_key, model, base_url;
    std::optional<std::string> language;
};
struct Cloudflare {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::Cloudflare;
    std::string api_key, account_id, model;
    std::optional<std::string> language;
};
// The providers that need a key, a model and perhaps a language, nothing else.
template <providers::TranscriptionProviderId Id>
struct KeyAndModel {
    static constexpr providers::TranscriptionProviderId kId = Id;
    std::string api_key, model;
    std::optional<std::string> language;
};
using OpenAi = KeyAndModel<providers::TranscriptionProviderId::OpenAi>;
using Meta = KeyAndModel<providers::TranscriptionProviderId::Meta>;
using Mistral = KeyAndModel<providers::TranscriptionProviderId::Mistral>;
using Soniox = KeyAndModel<providers::TranscriptionProviderId::Soniox>;
using Speechmatics = KeyAndModel<providers::TranscriptionProviderId::Speechmatics>;  // model: the operating point
using Gradium = KeyAndModel<providers::TranscriptionProviderId::Gradium>;
using Sarvam = KeyAndModel<providers::TranscriptionProviderId::Sarvam>;
using AssemblyAi = KeyAndModel<providers::TranscriptionProviderId::AssemblyAi>;
struct Deepgram {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::Deepgram;
    std::string api_key, model;
    std::optional<std::string> language;
    bool smart_format = true;
};
struct Baseten {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::Baseten;
    std::string api_key, model_id;
    std::optional<std::string> language;
};
struct ElevenLabs {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::ElevenLabs;
    std::string api_key, model;
    std::optional<std::string> language;
    bool batch = false;
    bool no_verbatim = true;
};
struct Cartesia {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::Cartesia;
    std::string api_key, batch_model, realtime_model;
    std::optional<std::string> language;
    bool stt_mode_batch = false;
};
struct AzureSpeech : settings::AzureSpeechConfig {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::AzureSpeech;
};
struct AppleSpeech {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::AppleSpeech;
    std::string locale;
};
struct Local {
    static constexpr providers::TranscriptionProviderId kId = providers::TranscriptionProviderId::Local;
    local_model::LocalModelVariant variant = local_model::LocalModelVariant::WhisperTinyEn;
    local_model::LocalModelAccelerator accelerator = local_model::LocalModelAccelerator::Auto;
    std::optional<std::string> language;
    std::optional<unsigned> threads;
};

}  // namespace provider_config

using TranscriptionProviderConfig =
    std::variant<provider_config::SorvantaCloud, provider_config::Groq, provider_config::Cloudflare,
                 provider_config::OpenAi, provider_config::Meta, provider_config::Mistral, provider_config::Deepgram,
                 provider_config::Soniox, provider_config::Baseten, provider_config::ElevenLabs,
                 provider_config::Speechmatics, provider_config::Gradium, provider_config::Cartesia,
                 provider_config::AzureSpeech, provider_config::Sarvam, provider_config::AssemblyAi,
                 provider_config::AppleSpeech, provider_config::Local>;

providers::TranscriptionProviderId provider_id_of(const TranscriptionProviderConfig& config);

// The model a configuration stands for, recorded with a transcription when
// neither the service nor the command line names one: the model for most
// providers, the model id for Baseten, the batch or realtime model for
// Cartesia by its mode, the normalised model for ElevenLabs, the locale for
// Apple Speech and the variant id for the local engine.
std::string provider_model_id(const TranscriptionProviderConfig& config);

// "scribe_v1" and "scribe_v2_realtime" -> "scribe_v2"; anything else unchanged.
std::string elevenlabs_batch_model(std::string_view model);
// Outside batch mode "scribe_v2" and "scribe_v2_realtime" name the realtime
// model; otherwise the batch model id.
std::string normalize_elevenlabs_model(const provider_config::ElevenLabs& config);

}  // namespace sorvanta::transcription
