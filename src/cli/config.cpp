#include "cli/config.h"

#include "platform/utf8.h"
#include "features/local_model/accelerators.h"
#include "features/local_model/catalogue.h"
#include "features/transcription/cloud/openai_compatible.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>

namespace sorvanta::cli {
namespace {

using transcription::TranscriptionProviderConfig;
using transcription::TranscriptionProviderId;
namespace pc = transcription::provider_config;

constexpr const char* kLocalVariantOptions =
    "whisper_tiny_en, whisper_base_en, whisper_small_en, whisper_tiny, whisper_base, whisper_small, whisper_medium, "
    "whisper_turbo, parakeet_tdt, parakeet_tdt_english, sense_voice";

std::string upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string model_or_default(const ProviderOptions& options, const std::optional<settings::Json>& object,
                             TranscriptionProviderId id) {
    if (auto model = resolve_model(options.model, object)) return *model;
    return std::string(settings::default_model(id).value_or(""));
}

// Key, model (with the provider's default) and language: what most cloud
// providers need.
template <typename Config>
std::expected<TranscriptionProviderConfig, std::string> key_and_model(const ProviderOptions& options,
                                                                      const std::optional<settings::Json>& object) {
    auto key = resolve_api_key(transcription::as_str(Config::kId), options.api_key, object);
    if (!key) return std::unexpected(key.error());
    Config config;
    config.api_key = std::move(*key);
    config.model = model_or_default(options, object, Config::kId);
    config.language = options.language;
    return config;
}

std::expected<TranscriptionProviderConfig, std::string> local_config(const ProviderOptions& options,
                                                                     const std::optional<settings::Json>& object) {
    std::string variant_text = options.variant ? *options.variant
                                               : settings::settings_string(object, "variant")
                                                     .value_or(settings::kDefaultLocalVariant);
    // The Cohere model is reached only through the offline fallback's own choice.
    auto variant = local_model::variant_from_id(variant_text);
    if (!variant || *variant == local_model::LocalModelVariant::CohereTranscribe)
        return std::unexpected(
            fmt::format("Unknown local model variant: {}. Options: {}", variant_text, kLocalVariantOptions));
    std::string accelerator_text = options.accelerator ? *options.accelerator
                                                       : settings::settings_string(object, "accelerator")
                                                             .value_or(settings::kDefaultLocalAccelerator);
    auto accelerator = local_model::parse_accelerator(accelerator_text);
    if (!accelerator) return std::unexpected(accelerator.error());
    pc::Local config;
    config.variant = *variant;
    config.accelerator = *accelerator;
    config.language = options.language;
    return config;
}

std::expected<TranscriptionProviderConfig, std::string> azure_config(const ProviderOptions& options,
                                                                     const std::optional<settings::Json>& object) {
    auto saved = settings::saved_azure_speech_config(object);
    if (!saved) return std::unexpected(saved.error());
    pc::AzureSpeech config{std::move(*saved)};
    auto key = resolve_api_key("azure_speech", options.api_key, object);
    if (!key) return std::unexpected(key.error());
    config.api_key = std::move(*key);
    auto endpoint = settings::azure_speech_endpoint(config);
    if (!endpoint) return std::unexpected(endpoint.error());
    config.endpoint = std::move(*endpoint);
    if (options.model) config.model = *options.model;
    if (options.language) config.language = options.language;
    return config;
}

}  // namespace

std::expected<TranscriptionProviderId, std::string> parse_provider_id(std::string_view text) {
    if (auto id = transcription::provider_id_from_str(text)) return *id;
    return std::unexpected(fmt::format(
        "Unknown provider: {}. Options: sorvanta_cloud, apple_speech, groq, openai, meta, cloudflare, deepgram, "
        "soniox, baseten, mistral, elevenlabs, speechmatics, gradium, cartesia, sarvam, azure_speech, assemblyai, "
        "local",
        text));
}

std::expected<TranscriptionProviderId, std::string> resolve_provider(const ProviderOptions& options,
                                                                     ProviderSettingsContext context) {
    if (options.provider) return parse_provider_id(*options.provider);
    auto saved = settings::active_provider_text(context);
    if (!saved) return std::unexpected(saved.error());
    return parse_provider_id(*saved);
}

std::expected<std::string, std::string> resolve_api_key(std::string_view id_text,
                                                        const std::optional<std::string>& api_key,
                                                        const std::optional<settings::Json>& object) {
    if (api_key) return *api_key;
    const std::string id_upper = upper(id_text);
    const std::string variable = fmt::format("SORVANTA_{}_API_KEY", id_upper);
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0' && platform::is_valid_utf8(value))
        return std::string(value);
    if (auto saved = settings::settings_api_key(object)) return *saved;
    return std::unexpected(fmt::format(
        "No API key for {}. Provide --api-key, set SORVANTA_{}_API_KEY, or configure in the desktop app.", id_text,
        id_upper));
}

std::optional<std::string> resolve_model(const std::optional<std::string>& model,
                                         const std::optional<settings::Json>& object) {
    if (model) return model;
    return settings::settings_string(object, "model");
}

std::expected<TranscriptionProviderConfig, std::string> build_provider_config(TranscriptionProviderId id,
                                                                              const ProviderOptions& options,
                                                                              ProviderSettingsContext context) {
    const std::optional<settings::Json> object = settings::provider_settings_object(id, context);
    auto key = [&] { return resolve_api_key(transcription::as_str(id), options.api_key, object); };

    switch (id) {
        case TranscriptionProviderId::SorvantaCloud: {
            auto saved = settings::saved_sorvanta_cloud_config(object);
            if (!saved) return std::unexpected(saved.error());
            pc::SorvantaCloud config{std::move(*saved)};
            if (options.model) config.model = *options.model;
            if (options.language) config.language = options.language;
            return config;
        }
        case TranscriptionProviderId::Groq: {
            auto api_key = key();
            if (!api_key) return std::unexpected(api_key.error());
            pc::Groq config;
            config.api_key = std::move(*api_key);
            config.model = model_or_default(options, object, id);
            config.base_url = settings::settings_string(object, "baseUrl")
                                  .value_or(transcription::cloud::groq_default_base_url());
            config.language = options.language;
            return config;
        }
        case TranscriptionProviderId::Cloudflare: {
            auto api_key = key();
            if (!api_key) return std::unexpected(api_key.error());
            pc::Cloudflare config;
            config.api_key = std::move(*api_key);
            config.model = model_or_default(options, object, id);
            auto account = options.account_id ? options.account_id : settings::settings_string(object, "accountId");
            if (!account) return std::unexpected(std::string("Cloudflare requires --account-id"));
            config.account_id = std::move(*account);
            config.language = options.language;
            return config;
        }
        case TranscriptionProviderId::OpenAi: return key_and_model<pc::OpenAi>(options, object);
        case TranscriptionProviderId::Meta: return key_and_model<pc::Meta>(options, object);
        case TranscriptionProviderId::Mistral: return key_and_model<pc::Mistral>(options, object);
        case TranscriptionProviderId::Soniox: return key_and_model<pc::Soniox>(options, object);
        case TranscriptionProviderId::Speechmatics: return key_and_model<pc::Speechmatics>(options, object);
        case TranscriptionProviderId::Gradium: return key_and_model<pc::Gradium>(options, object);
        case TranscriptionProviderId::Sarvam: return key_and_model<pc::Sarvam>(options, object);
        case TranscriptionProviderId::AssemblyAi: return key_and_model<pc::AssemblyAi>(options, object);
        case TranscriptionProviderId::Deepgram: {
            auto api_key = key();
            if (!api_key) return std::unexpected(api_key.error());
            pc::Deepgram config;
            config.api_key = std::move(*api_key);
            config.model = model_or_default(options, object, id);
            config.language = options.language;
            config.smart_format = settings::settings_flag_default_true(object, "smart_format");
            return config;
        }
        case TranscriptionProviderId::Baseten: {
            auto api_key = key();
            if (!api_key) return std::unexpected(api_key.error());
            pc::Baseten config;
            config.api_key = std::move(*api_key);
            // --model means nothing here: a Baseten deployment is named by its model id.
            auto model_id = options.model_id ? options.model_id : settings::settings_string(object, "modelId");
            if (!model_id) return std::unexpected(std::string("Baseten requires --model-id"));
            config.model_id = std::move(*model_id);
            config.language = options.language;
            return config;
        }
        case TranscriptionProviderId::ElevenLabs: {
            auto api_key = key();
            if (!api_key) return std::unexpected(api_key.error());
            pc::ElevenLabs config;
            config.api_key = std::move(*api_key);
            config.model = model_or_default(options, object, id);
            config.language = options.language;
            config.batch = false;
            config.no_verbatim = settings::settings_flag_default_true(object, "no_verbatim");
            return config;
        }
        case TranscriptionProviderId::Cartesia: {
            auto api_key = key();
            if (!api_key) return std::unexpected(api_key.error());
            pc::Cartesia config;
            config.api_key = std::move(*api_key);
            config.batch_model = options.model ? *options.model
                                               : settings::settings_string(object, "batch_model", "batchModel")
                                                     .value_or(settings::kDefaultCartesiaBatchModel);
            config.realtime_model = settings::settings_string(object, "realtime_model", "realtimeModel")
                                        .value_or(settings::kDefaultCartesiaRealtimeModel);
            config.language = options.language;
            config.stt_mode_batch = settings::settings_stt_mode_batch(object);
            return config;
        }
        case TranscriptionProviderId::AzureSpeech: return azure_config(options, object);
        case TranscriptionProviderId::AppleSpeech: {
            auto locale = options.language ? options.language : settings::settings_string(object, "locale");
            if (!locale) return std::unexpected(std::string("Apple Speech requires --language or a saved locale"));
            return pc::AppleSpeech{std::move(*locale)};
        }
        case TranscriptionProviderId::Local: return local_config(options, object);
    }
    return std::unexpected(fmt::format("Unknown provider: {}", transcription::as_str(id)));
}

}  // namespace sorvanta::cli
