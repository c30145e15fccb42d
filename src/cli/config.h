#pragma once
// Which speech provider a command uses and with what configuration. Each
// value comes from the command line, then the environment
// ("SORVANTA_{ID}_API_KEY", AZURE_SPEECH_ENDPOINT), then the provider's
// object in settings.json, then a built-in default. Failures are the texts
// the user sees after "Error: ".
#include "features/providers/provider_id.h"
#include "features/settings/provider_settings.h"
#include "features/transcription/provider_config.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::cli {

using settings::ProviderSettingsContext;

// The provider-related options of `transcribe` and `meetings import`. A given
// option is used as given, even when empty; only an absent one falls through.
struct ProviderOptions {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> api_key;
    std::optional<std::string> language;
    std::optional<std::string> account_id;
    std::optional<std::string> model_id;
    std::optional<std::string> variant;
    std::optional<std::string> accelerator;
};

// --provider, else the first saved activeProvider of the searched sections.
std::expected<providers::TranscriptionProviderId, std::string> resolve_provider(const ProviderOptions& options,
                                                                                   ProviderSettingsContext context);

// An exact id ("local_whisper" also names the local engine), else
// "Unknown provider: {}. Options: ...".
std::expected<providers::TranscriptionProviderId, std::string> parse_provider_id(std::string_view text);

std::expected<transcription::TranscriptionProviderConfig, std::string> build_provider_config(
    providers::TranscriptionProviderId id, const ProviderOptions& options, ProviderSettingsContext context);

// --api-key, else SORVANTA_{ID}_API_KEY when set, UTF-8 and not empty, else
// the saved key; `id_text` is the canonical id.
std::expected<std::string, std::string> resolve_api_key(std::string_view id_text,
                                                        const std::optional<std::string>& api_key,
                                                        const std::optional<platform::json::Json>& object);
// --model, else the saved "model" text; none means the provider's default.
std::optional<std::string> resolve_model(const std::optional<std::string>& model,
                                         const std::optional<platform::json::Json>& object);

}  // namespace sorvanta::cli
