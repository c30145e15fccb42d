/*
 * Turns the provider options from the command line and the saved settings of one provider into a
 * TranscriptionProviderConfig. resolve_provider chooses the provider from --provider or from the
 * saved active provider; build_provider_config loads that provider's saved settings object once
 * and dispatches to a per-provider build specialisation through a table generated from the
 * configuration variant's alternatives. Each builder prefers the command-line value, then the
 * saved setting, then a built-in default, and returns a message when a needed value is found
 * nowhere. resolve_api_key and resolve_model hold that order for keys and models.
 */
#include "cli/config.h"

#include "platform/utf8.h"
#include "features/local_model/accelerators.h"
#include "features/local_model/catalogue.h"
#include "features/providers/endpoint.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>
#include <variant>

namespace sorvanta::cli {
namespace {

using transcription::TranscriptionProviderConfig;
using providers::TranscriptionProviderId;
namespace pc = transcription::provider_config;

using Built = std::expected<TranscriptionProviderConfig, std::string>;
using SavedObject = std::optional<platform::json::Json>;

// The variants a user may choose: the catalogue without the Cohere model,
// which is reached only through the offline fallback's own choice.
bool user_selectable(local_model::LocalModelVariant variant) {
    // One variant is excluded from user choice, both when listing options and when checking
    // --variant or a saved variant.
    return variant != local_model::LocalModelVariant::CohereTranscribe;
}

// Comma-separated ids in catalogue order for the error message, e.g. "a, b, c", with the excluded
// variant left out.
std::string local_variant_options() {
    std::string out;
    for (auto variant : local_model::kAllVariants) {
        if (!user_selectable(variant)) continue;
        if (!out.empty()) out += ", ";
        out += local_model::as_str(variant);
    }
    return out;
}

std::string model_or_default(const ProviderOptions& options, const SavedObject& object,
                             TranscriptionProviderId id) {
    // Order: --model, then the saved "model", then the provider's default model, and an empty
    // string when the provider has none.
    if (auto model = resolve_model(options.model, object)) return *model;
    return std::string(providers::default_model(id).value_or(""));
}

// One builder per configuration record. By default a provider needs a key,
// a model (with its default) and perhaps a language; the others say more.
// A configuration holding the provider's API key, the rest left to fill.
template <typename Config>
std::expected<Config, std::string> with_key(const ProviderOptions& options, const SavedObject& object) {
    // The key lookup is named by the provider's id text, which also names the environment variable
    // tried.
    auto key = resolve_api_key(providers::as_str(Config::kId), options.api_key, object);
    if (!key) return std::unexpected(key.error());
    Config config;
    config.api_key = std::move(*key);
    return config;
}

// The generic builder: key, model with its default, and the language from the command line only;
// providers needing more have their own specialisation below.
template <typename Config>
Built build(const ProviderOptions& options, const SavedObject& object) {
    auto config = with_key<Config>(options, object);
    if (!config) return std::unexpected(config.error());
    config->model = model_or_default(options, object, Config::kId);
    config->language = options.language;
    return std::move(*config);
}

template <>
Built build<pc::Local>(const ProviderOptions& options, const SavedObject& object) {
    // Order: --variant, then the saved "variant", then the default variant; no API key is needed
    // for a local model.
    std::string variant_text = options.variant ? *options.variant
                                               : settings::settings_string(object, "variant")
                                                     .value_or(settings::kDefaultLocalVariant);
    auto variant = local_model::variant_from_id(variant_text);
    // An unknown id and the excluded variant both get the same message listing the choosable
    // variants.
    if (!variant || !user_selectable(*variant))
        return std::unexpected(
            fmt::format("Unknown local model variant: {}. Options: {}", variant_text, local_variant_options()));
    std::string accelerator_text = options.accelerator ? *options.accelerator
                                                       : settings::settings_string(object, "accelerator")
                                                             .value_or(settings::kDefaultLocalAccelerator);
    auto accelerator = local_model::parse_accelerator(accelerator_text);
    // The accelerator parser's own message is returned unchanged.
    if (!accelerator) return std::unexpected(accelerator.error());
    pc::Local config;
    config.variant = *variant;
    config.accelerator = *accelerator;
    config.language = options.language;
    return config;
}

template <>
Built build<pc::AzureSpeech>(const ProviderOptions& options, const SavedObject& object) {
    // The saved configuration is the base; an error reading it ends the build before the key is
    // looked up.
    auto saved = settings::saved_azure_speech_config(object);
    if (!saved) return std::unexpected(saved.error());
    pc::AzureSpeech config{std::move(*saved)};
    auto key = resolve_api_key("azure_speech", options.api_key, object);
    if (!key) return std::unexpected(key.error());
    config.api_key = std::move(*key);
    // The endpoint is derived from the configuration after the key is set, so it is computed from
    // the key just resolved.
    auto endpoint = settings::azure_speech_endpoint(config);
    if (!endpoint) return std::unexpected(endpoint.error());
    config.endpoint = std::move(*endpoint);
    // --model and --language only override saved values when given; otherwise the saved ones stay.
    if (options.model) config.model = *options.model;
    if (options.language) config.language = options.language;
    return config;
}

template <>
Built build<pc::SorvantaCloud>(const ProviderOptions& options, const SavedObject& object) {
    // No API key is looked up for this provider; its configuration comes from the saved settings
    // alone.
    auto saved = settings::saved_sorvanta_cloud_config(object);
    if (!saved) return std::unexpected(saved.error());
    pc::SorvantaCloud config{std::move(*saved)};
    if (options.model) config.model = *options.model;
    if (options.language) config.language = options.language;
    return config;
}

template <>
Built build<pc::Groq>(const ProviderOptions& options, const SavedObject& object) {
    auto config = with_key<pc::Groq>(options, object);
    if (!config) return std::unexpected(config.error());
    config->model = model_or_default(options, object, pc::Groq::kId);
    // The saved "baseUrl" wins over the built-in default base URL.
    config->base_url = settings::settings_string(object, "baseUrl").value_or(providers::groq_default_base_url());
    config->language = options.language;
    return std::move(*config);
}

template <>
Built build<pc::Cloudflare>(const ProviderOptions& options, const SavedObject& object) {
    auto config = with_key<pc::Cloudflare>(options, object);
    if (!config) return std::unexpected(config.error());
    config->model = model_or_default(options, object, pc::Cloudflare::kId);
    // --account-id first, then the saved "accountId"; without either the build fails.
    auto account = options.account_id ? options.account_id : settings::settings_string(object, "accountId");
    if (!account) return std::unexpected(std::string("Cloudflare requires --account-id"));
    config->account_id = std::move(*account);
    config->language = options.language;
    return std::move(*config);
}

template <>
Built build<pc::Deepgram>(const ProviderOptions& options, const SavedObject& object) {
    auto config = with_key<pc::Deepgram>(options, object);
    if (!config) return std::unexpected(config.error());
    config->model = model_or_default(options, object, pc::Deepgram::kId);
    config->language = options.language;
    // smart_format is read from settings only and is true unless the settings say otherwise, going
    // by the helper's name.
    config->smart_format = settings::settings_flag_default_true(object, "smart_format");
    return std::move(*config);
}

template <>
Built build<pc::Baseten>(const ProviderOptions& options, const SavedObject& object) {
    auto config = with_key<pc::Baseten>(options, object);
    if (!config) return std::unexpected(config.error());
    // --model means nothing here: a Baseten deployment is named by its model id.
    auto model_id = options.model_id ? options.model_id : settings::settings_string(object, "modelId");
    if (!model_id) return std::unexpected(std::string("Baseten requires --model-id"));
    config->model_id = std::move(*model_id);
    config->language = options.language;
    return std::move(*config);
}

template <>
Built build<pc::ElevenLabs>(const ProviderOptions& options, const SavedObject& object) {
    auto config = with_key<pc::ElevenLabs>(options, object);
    if (!config) return std::unexpected(config.error());
    config->model = model_or_default(options, object, pc::ElevenLabs::kId);
    config->language = options.language;
    // batch is always false for this provider, whatever the settings hold.
    config->batch = false;
    config->no_verbatim = settings::settings_flag_default_true(object, "no_verbatim");
    return std::move(*config);
}

template <>
Built build<pc::Cartesia>(const ProviderOptions& options, const SavedObject& object) {
    auto config = with_key<pc::Cartesia>(options, object);
    if (!config) return std::unexpected(config.error());
    // --model sets the batch model; the realtime model comes only from settings or its default,
    // each looked up under two spellings of the key.
    config->batch_model = options.model ? *options.model
                                        : settings::settings_string(object, "batch_model", "batchModel")
                                              .value_or(settings::kDefaultCartesiaBatchModel);
    config->realtime_model = settings::settings_string(object, "realtime_model", "realtimeModel")
                                 .value_or(settings::kDefaultCartesiaRealtimeModel);
    config->language = options.language;
    // The batch or realtime mode comes from saved settings only; no option sets it.
    config->stt_mode_batch = settings::settings_stt_mode_batch(object);
    return std::move(*config);
}

template <>
Built build<pc::AppleSpeech>(const ProviderOptions& options, const SavedObject& object) {
    // No API key is needed; the locale comes from --language or the saved "locale", and without
    // either the build fails.
    auto locale = options.language ? options.language : settings::settings_string(object, "locale");
    if (!locale) return std::unexpected(std::string("Apple Speech requires --language or a saved locale"));
    return pc::AppleSpeech{std::move(*locale)};
}

// Provider id -> builder, one entry per alternative of the configuration.
using Builder = Built (*)(const ProviderOptions&, const SavedObject&);
// For each index I, pairs the I-th variant alternative's kId with its build specialisation, so
// every alternative needs a kId and a build.
template <std::size_t... I>
constexpr auto make_builders(std::index_sequence<I...>) {
    return std::array<std::pair<TranscriptionProviderId, Builder>, sizeof...(I)>{
        {{std::variant_alternative_t<I, TranscriptionProviderConfig>::kId,
          &build<std::variant_alternative_t<I, TranscriptionProviderConfig>>}...}};
}
constexpr auto kBuilders = make_builders(std::make_index_sequence<std::variant_size_v<TranscriptionProviderConfig>>{});
// Ties the table's size to the number of provider ids: adding an id or an alternative without the
// other stops compilation.
static_assert(kBuilders.size() == providers::kAllProviderIds.size());

}  // namespace

std::expected<TranscriptionProviderId, std::string> parse_provider_id(std::string_view text) {
    // Accepted names come from the provider module; on failure the message lists them.
    if (auto id = providers::provider_id_from_str(text)) return *id;
    return std::unexpected(fmt::format("Unknown provider: {}. Options: {}", text,
                                       providers::provider_list_text(providers::ProviderList::accepted)));
}

std::expected<TranscriptionProviderId, std::string> resolve_provider(const ProviderOptions& options,
                                                                     ProviderSettingsContext context) {
    // An explicit --provider wins; the saved active provider text is parsed the same way, so a bad
    // saved value gets the same message.
    if (options.provider) return parse_provider_id(*options.provider);
    auto saved = settings::active_provider_text(context);
    if (!saved) return std::unexpected(saved.error());
    return parse_provider_id(*saved);
}

std::expected<std::string, std::string> resolve_api_key(std::string_view id_text,
                                                        const std::optional<std::string>& api_key,
                                                        const std::optional<platform::json::Json>& object) {
    // Order: --api-key, then the environment variable, then the saved key, e.g. id text "x_y"
    // tries SORVANTA_X_Y_API_KEY.
    if (api_key) return *api_key;
    const std::string id_upper = platform::ascii_upper(id_text);
    const std::string variable = fmt::format("SORVANTA_{}_API_KEY", id_upper);
    // An empty value or one that is not valid UTF-8 is skipped, falling through to the saved key.
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0' && platform::is_valid_utf8(value))
        return std::string(value);
    if (auto saved = settings::settings_api_key(object)) return *saved;
    return std::unexpected(fmt::format(
        "No API key for {}. Provide --api-key, set SORVANTA_{}_API_KEY, or configure in the desktop app.", id_text,
        id_upper));
}

std::optional<std::string> resolve_model(const std::optional<std::string>& model,
                                         const std::optional<platform::json::Json>& object) {
    // --model wins over the saved "model"; the provider's default is added by the caller when both
    // are absent.
    if (model) return model;
    return settings::settings_string(object, "model");
}

std::expected<TranscriptionProviderConfig, std::string> build_provider_config(TranscriptionProviderId id,
                                                                              const ProviderOptions& options,
                                                                              ProviderSettingsContext context) {
    // The saved object is loaded once and handed to the chosen builder, which may find it absent.
    const SavedObject object = settings::provider_settings_object(id, context);
    // A linear search over the table; the first entry with a matching id builds the configuration.
    for (const auto& [builder_id, build] : kBuilders)
        if (builder_id == id) return build(options, object);
    // Reached only for an id with no entry in the table.
    return std::unexpected(fmt::format("Unknown provider: {}", providers::as_str(id)));
}

}  // namespace sorvanta::cli
