#include "features/transcription/factory.h"

#include "features/transcription/cloud/openai_compatible.h"
#include "platform/http.h"

#include <type_traits>

namespace sorvanta::transcription {
namespace {

namespace pc = provider_config;

using Built = std::expected<ProviderPtr, std::string>;

Built not_implemented(TranscriptionProviderId id) {
    return std::unexpected(TranscriptionError::not_implemented(std::string(as_str(id))).display());
}

Built build_provider(const TranscriptionProviderConfig& config) {
    return std::visit(
        [&](const auto& c) -> Built {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, pc::Groq>) {
                return std::make_shared<cloud::GroqProvider>(c.api_key, c.model, c.base_url, c.language,
                                                             platform::http::build_http_client());
            } else if constexpr (std::is_same_v<T, pc::OpenAi>) {
                return std::make_shared<cloud::OpenAiProvider>(c.api_key, c.model, c.language,
                                                               platform::http::build_http_client());
            } else {
                // TODO(lead): once the local engines are in main, `Local` builds
                // local_model::LocalProvider(c.language, c.accelerator, c.variant,
                // the call's manager) and `AppleSpeech` builds
                // local_model::AppleSpeechProvider(c.locale); each call then
                // starts with LocalModelManager::create(900 s).
                // The other cloud services' clients come in their own changes;
                // each adds its branch here.
                return not_implemented(T::kId);
            }
        },
        config);
}

// Where --offline-fallback wraps a cloud provider so that its eligible
// failures are retried on a local model.
// TODO(lead): wrap in BatchFallbackProvider (features/transcription/fallback.h)
// once it and the local engines are in main: the inner provider, the call's
// LocalModelManager, a new idle circuit, `id`, no offline-model or Apple
// Speech preference, the local model as target, the option flag off. Until
// then the cloud provider is used unwrapped.
ProviderPtr wrap_offline_fallback(ProviderPtr inner, TranscriptionProviderId id) {
    (void)id;
    return inner;
}

}  // namespace

std::expected<ProviderPtr, std::string> create_transcription_client(const TranscriptionProviderConfig& config,
                                                                    bool offline_fallback) {
    auto provider = build_provider(config);
    if (!provider) return provider;
    if (auto valid = (*provider)->validate(); !valid) return std::unexpected("Invalid provider config: " + valid.error());
    const TranscriptionProviderId id = provider_id_of(config);
    if (offline_fallback && !is_on_device(id)) return wrap_offline_fallback(std::move(*provider), id);
    return provider;
}

}  // namespace sorvanta::transcription
