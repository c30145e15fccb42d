/*
 * Turns one provider configuration into a ready provider object. A std::visit over the
 * configuration variant picks the matching client type and passes it the fields it needs. The
 * result is then validated. When asked, cloud providers are wrapped in a BatchFallbackProvider so
 * that eligible failures are retried offline. Each call creates a fresh local-model manager,
 * shared by the local provider (for a local configuration) and by the fallback wrapper.
 */
#include "features/transcription/factory.h"

#include "features/local_model/apple_speech.h"
#include "features/local_model/local_provider.h"
#include "features/local_model/model_manager.h"
#include "features/transcription/cloud/cartesia.h"
#include "features/transcription/cloud/cloudflare.h"
#include "features/transcription/cloud/deepgram.h"
#include "features/transcription/cloud/elevenlabs.h"
#include "features/transcription/cloud/gradium.h"
#include "features/transcription/cloud/openai_compatible.h"
#include "features/transcription/cloud/speechmatics.h"
#include "features/transcription/cloud/baseten.h"
#include "features/transcription/cloud/meta.h"
#include "features/transcription/cloud/mistral.h"
#include "features/transcription/cloud/sarvam.h"
#include "features/transcription/cloud/sorvanta_cloud.h"
#include "features/transcription/cloud/assemblyai.h"
#include "features/transcription/cloud/azure_speech.h"
#include "features/transcription/cloud/soniox.h"
#include "features/transcription/fallback.h"
#include "platform/http.h"

#include <type_traits>

namespace sorvanta::transcription {
namespace {

namespace pc = provider_config;

using Built = std::expected<providers::ProviderPtr, std::string>;

// Always false but dependent on T, so the static_assert in the final else fires only when that
// branch is instantiated, that is, when a configuration alternative has no branch; a plain false
// would fail every build.
template <class>
constexpr bool kNoBranch = false;

Built build_provider(const TranscriptionProviderConfig& config,
                     const std::shared_ptr<local_model::LocalModelManager>& manager) {
    // Each branch of the generic lambda is compiled only for its own alternative, so fields like
    // account_id or batch_model need exist only on the type that uses them.
    return std::visit(
        [&](const auto& c) -> Built {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, pc::Groq>) {
                // Cloud branches call build_http_client anew for each provider rather than reusing
                // one client.
                return std::make_shared<cloud::GroqProvider>(c.api_key, c.model, c.base_url, c.language,
                                                             platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::OpenAi>) {
                return std::make_shared<cloud::OpenAiProvider>(c.api_key, c.model, c.language,
                                                               platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::Deepgram>) {
                return std::make_shared<cloud::DeepgramProvider>(c.api_key, c.model, c.language, c.smart_format,
                                                                 platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::Cloudflare>) {
                return std::make_shared<cloud::CloudflareProvider>(c.api_key, c.account_id, c.model, c.language,
                                                                   platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::Cartesia>) {
                // This client takes both a batch and a realtime model id plus the stt_mode_batch
                // flag.
                return std::make_shared<cloud::CartesiaProvider>(c.api_key, c.batch_model, c.realtime_model, c.language,
                                                                 c.stt_mode_batch, platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::ElevenLabs>) {
                return std::make_shared<cloud::ElevenLabsProvider>(c.api_key, c.model, c.language, c.batch, c.no_verbatim,
                                                                   platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::Speechmatics>) {
                // The streaming clients open one WebSocket per call: no HTTP client.
                return std::make_shared<cloud::SpeechmaticsProvider>(c.api_key, c.model, c.language);
            } else if constexpr (std::is_same_v<T, pc::Gradium>) {
                return std::make_shared<cloud::GradiumProvider>(c.api_key, c.model, c.language);
            } else if constexpr (std::is_same_v<T, pc::SorvantaCloud>) {
                // This branch and the Azure branch take the whole configuration struct instead of
                // picking single fields.
                return std::make_shared<cloud::SorvantaCloudProvider>(c, platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::Mistral>) {
                return std::make_shared<cloud::MistralProvider>(c.api_key, c.model, c.language,
                                                                platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::Meta>) {
                return std::make_shared<cloud::MetaProvider>(c.api_key, c.model, c.language,
                                                             platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::Sarvam>) {
                return std::make_shared<cloud::SarvamProvider>(c.api_key, c.model, c.language,
                                                               platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::Baseten>) {
                return std::make_shared<cloud::BasetenProvider>(c.api_key, c.model_id, c.language,
                                                                platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::AssemblyAi>) {
                return std::make_shared<cloud::AssemblyAiProvider>(c.api_key, c.model, c.language,
                                                                   platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::Soniox>) {
                return std::make_shared<cloud::SonioxProvider>(c.api_key, c.model, c.language,
                                                               platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::AzureSpeech>) {
                // Its own client: no redirects and no client-wide time-outs.
                return std::make_shared<cloud::AzureSpeechProvider>(c, cloud::AzureSpeechProvider::build_client());
            } else if constexpr (std::is_same_v<T, pc::Local>) {
                // Only the local branch receives the manager; cloud providers reach it only
                // through the fallback wrapper.
                return std::make_shared<local_model::LocalProvider>(c.language, c.accelerator, c.variant, manager);
            } else if constexpr (std::is_same_v<T, pc::AppleSpeech>) {
                // Apple Speech is built from a locale alone, with no key or model.
                return std::make_shared<local_model::AppleSpeechProvider>(c.locale);
            } else {
                static_assert(kNoBranch<T>, "every provider configuration has its client");
            }
        },
        config);
}

// With --offline-fallback, eligible cloud failures are retried on a
// downloaded local model through the call's manager.
providers::ProviderPtr wrap_offline_fallback(providers::ProviderPtr inner, std::shared_ptr<local_model::LocalModelManager> manager,
                                  providers::TranscriptionProviderId id) {
    // Each wrapped client gets its own circuit, starting Idle, and default settings: target
    // LocalModel with the Auto accelerator, no preferred model and no Apple Speech language.
    return std::make_shared<BatchFallbackProvider>(std::move(inner), std::move(manager),
                                                   std::make_shared<FallbackCircuit>(), id, OfflineFallbackSettings{});
}

}  // namespace

std::expected<providers::ProviderPtr, std::string> create_transcription_client(const TranscriptionProviderConfig& config,
                                                                    bool offline_fallback) {
    // Made before the provider so that the same manager can go both to a local provider and to the
    // fallback wrapper.
    auto manager = local_model::LocalModelManager::create(local_model::LocalModelManager::kDefaultIdleTimeout);
    auto provider = build_provider(config, manager);
    // A build error is handed back as is, without the validation prefix.
    if (!provider) return provider;
    // Validation runs on the unwrapped provider, so a bad configuration is rejected before any
    // wrapping.
    if (auto valid = (*provider)->validate(); !valid) return std::unexpected("Invalid provider config: " + valid.error());
    const providers::TranscriptionProviderId id = provider_id_of(config);
    // On-device providers are never wrapped, and with the flag off, cloud providers are returned
    // bare as well.
    if (offline_fallback && !is_on_device(id)) return wrap_offline_fallback(std::move(*provider), manager, id);
    return provider;
}

}  // namespace sorvanta::transcription
