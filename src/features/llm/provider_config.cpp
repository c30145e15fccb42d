/*
 * Describes the language-model provider records: their tags and display names, how a stored JSON
 * record is read into the matching LLMProviderConfig alternative, the services' base addresses and
 * per-kind validation. kKinds, the variant and LLMProviderKind share one order, so one number is
 * both a variant index and a table index; the tagged union registers each schema under the tag at
 * that index. resolve_active_llm_provider loads the settings, forces the record's "type" to the
 * key it is stored under and reads it through the same union. validate_llm_provider_config then
 * checks the resulting record by kind.
 */
#include "features/llm/provider_config.h"

#include "features/providers/endpoint.h"
#include "features/providers/provider.h"
#include "features/settings/llm_settings.h"
#include "platform/form_encoding.h"
#include "platform/json/record.h"
#include "platform/utf8.h"

#include <array>
#include <limits>

namespace sorvanta::llm {

// Found by the record reader through argument-dependent lookup.
const platform::json::EnumTable<ReasoningEffort>& enum_table(ReasoningEffort);

namespace {

namespace rec = platform::json;
using platform::json::Json;

// tag is the text records are stored under and selected by; display_name is the readable name that
// llm_provider_display_name returns.
struct KindRow {
    std::string_view tag;
    std::string_view display_name;
};

// One row per kind, in `LLMProviderKind` (and `LLMProviderConfig`) order.
constexpr std::array<KindRow, 11> kKinds = {{
    {"openai", "OpenAI"},
    {"anthropic", "Anthropic"},
    {"apple_intelligence", "Apple Intelligence"},
    {"groq", "Groq"},
    {"mistral", "Mistral"},
    {"custom", "Custom (OpenAI-compatible)"},
    {"openrouter", "OpenRouter"},
    {"ollama", "Ollama"},
    {"local_llama", "Local GGUF (llama.cpp)"},
    {"cloudflare_workers_ai", "Cloudflare Workers AI"},
    {"sorvanta_cloud", "Sorvanta Cloud"},
}};
// Both checks compare counts only; the matching order of table, variant and enum is kept by hand,
// and kind_of and the union rely on it.
static_assert(kKinds.size() == std::variant_size_v<LLMProviderConfig>);
static_assert(kKinds.size() == static_cast<std::size_t>(LLMProviderKind::sorvanta_cloud) + 1);

// Signed 32-bit integers (gpuLayers): whole JSON numbers within range only.
struct I32Codec {
    using value_type = std::int32_t;
    // Example: 3000000000 reads as a 64-bit value but exceeds 2147483647, so it is an invalid
    // value, while -1 fits. An unsigned number the 64-bit reader rejects is reported as an invalid
    // value; anything else it rejects is reported as the wrong type.
    static rec::Read<std::int32_t> read(const Json& v) {
        auto wide = rec::I64Codec::read(v);
        if (!wide) {
            if (v.is_number_unsigned()) return std::unexpected(rec::invalid_value(rec::describe(v), "i32"));
            return std::unexpected(rec::invalid_type(v, "i32"));
        }
        if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(rec::invalid_value(rec::describe(v), "i32"));
        return static_cast<std::int32_t>(*wide);
    }
    static Json write(std::int32_t v) { return platform::json::json_signed(v); }
};
using U16Codec = rec::UnsignedCodec<std::uint16_t>;

// Marks a single field that must be present in the record.
const rec::FieldOptions kRequired{.missing = rec::Missing::required};

// Builds a record with only base_url set, used as the record default for kinds whose address has a
// service default.
template <class R>
R with_base_url(std::string url) {
    R r;
    r.base_url = std::move(url);
    return r;
}

// The schemas and the union are function-local statics, built once on the first call (their
// initialisation is thread-safe) and shared by every read after it.
const rec::TaggedUnion<LLMProviderConfig>& provider_union() {
    // OpenAI, Groq and Mistral pass a default record whose base_url is the service's own; each
    // marks api_key required.
    static const auto openai = rec::Schema<OpenAILLMConfig>("struct OpenAILLMConfig", rec::Missing::record_default, [] {
                                   return with_base_url<OpenAILLMConfig>(providers::openai_base_url());
                               })
                                   .field("api_key", &OpenAILLMConfig::api_key, kRequired)
                                   .field("model", &OpenAILLMConfig::model)
                                   .field("base_url", &OpenAILLMConfig::base_url);
    static const auto anthropic = rec::Schema<AnthropicConfig>("struct AnthropicConfig")
                                      .field("api_key", &AnthropicConfig::api_key, kRequired)
                                      .field("model", &AnthropicConfig::model);
    static const auto apple = rec::Schema<AppleIntelligenceLLMConfig>("struct AppleIntelligenceLLMConfig")
                                  .field("model", &AppleIntelligenceLLMConfig::model);
    static const auto groq = rec::Schema<GroqLLMConfig>("struct GroqLLMConfig", rec::Missing::record_default, [] {
                                 return with_base_url<GroqLLMConfig>(providers::groq_default_base_url());
                             })
                                 .field("api_key", &GroqLLMConfig::api_key, kRequired)
                                 .field("model", &GroqLLMConfig::model)
                                 .field("base_url", &GroqLLMConfig::base_url)
                                 .field("reasoning_effort", &GroqLLMConfig::reasoning_effort)
                                 .field("max_completion_tokens", &GroqLLMConfig::max_completion_tokens);
    static const auto mistral = rec::Schema<MistralLLMConfig>("struct MistralLLMConfig", rec::Missing::record_default,
                                                              [] { return with_base_url<MistralLLMConfig>(mistral_default_base_url()); })
                                    .field("api_key", &MistralLLMConfig::api_key, kRequired)
                                    .field("model", &MistralLLMConfig::model)
                                    .field("base_url", &MistralLLMConfig::base_url);
    // Custom and OpenRouter pass Missing::required as the schema-wide rule instead of marking
    // single fields.
    static const auto custom = rec::Schema<CustomLLMConfig>("struct CustomLLMConfig", rec::Missing::required)
                                   .field("api_key", &CustomLLMConfig::api_key)
                                   .field("model", &CustomLLMConfig::model)
                                   .field("base_url", &CustomLLMConfig::base_url);
    static const auto openrouter = rec::Schema<OpenRouterLLMConfig>("struct OpenRouterLLMConfig", rec::Missing::required)
                                       .field("api_key", &OpenRouterLLMConfig::api_key)
                                       .field("model", &OpenRouterLLMConfig::model);
    // Ollama has no default address here; only its model is marked required.
    static const auto ollama = rec::Schema<OllamaLLMConfig>("struct OllamaLLMConfig")
                                   .field("api_key", &OllamaLLMConfig::api_key)
                                   .field("model", &OllamaLLMConfig::model, kRequired)
                                   .field("base_url", &OllamaLLMConfig::base_url);
    // The local record's keys are camelCase, unlike the snake_case keys above. gpuLayers and port
    // are read through their own codecs for the narrow integer types.
    static const auto local = rec::Schema<LocalLlamaConfig>("struct LocalLlamaConfig")
                                  .field("model", &LocalLlamaConfig::model)
                                  .field("modelPath", &LocalLlamaConfig::model_path)
                                  .field("serverPath", &LocalLlamaConfig::server_path)
                                  .field("contextSize", &LocalLlamaConfig::context_size)
                                  .field("gpuLayers", &LocalLlamaConfig::gpu_layers, {}, I32Codec{})
                                  .field("port", &LocalLlamaConfig::port, {}, U16Codec{});
    // Cloudflare also uses camelCase keys, with both the token and the account id required.
    static const auto cloudflare = rec::Schema<CloudflareWorkersAIConfig>("struct CloudflareWorkersAIConfig")
                                       .field("apiToken", &CloudflareWorkersAIConfig::api_token, kRequired)
                                       .field("accountId", &CloudflareWorkersAIConfig::account_id, kRequired)
                                       .field("model", &CloudflareWorkersAIConfig::model);
    static const auto hosted = rec::Schema<SorvantaCloudLLMConfig>("struct SorvantaCloudLLMConfig")
                                   .field("model", &SorvantaCloudLLMConfig::model);

    // Tags come from kKinds by index, so each tag is written once, and "type" is the field that
    // selects the alternative.
    static const auto u = rec::TaggedUnion<LLMProviderConfig>("LLMProviderConfig", "type")
                              .variant(std::string(kKinds[0].tag), openai)
                              .variant(std::string(kKinds[1].tag), anthropic)
                              .variant(std::string(kKinds[2].tag), apple)
                              .variant(std::string(kKinds[3].tag), groq)
                              .variant(std::string(kKinds[4].tag), mistral)
                              .variant(std::string(kKinds[5].tag), custom)
                              .variant(std::string(kKinds[6].tag), openrouter)
                              .variant(std::string(kKinds[7].tag), ollama)
                              .variant(std::string(kKinds[8].tag), local)
                              .variant(std::string(kKinds[9].tag), cloudflare)
                              .variant(std::string(kKinds[10].tag), hosted);
    return u;
}

// Whitespace-only text counts as blank.
bool blank(std::string_view text) { return platform::trim_white_space(text).empty(); }

std::expected<void, std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

const rec::EnumTable<ReasoningEffort>& enum_table(ReasoningEffort) {
    // The same table serves reading and to_string, so each value's written text reads back to that
    // value.
    static const rec::EnumTable<ReasoningEffort> table{{"none", ReasoningEffort::none},
                                                       {"default", ReasoningEffort::default_},
                                                       {"low", ReasoningEffort::low},
                                                       {"medium", ReasoningEffort::medium},
                                                       {"high", ReasoningEffort::high}};
    return table;
}

std::string_view to_string(ReasoningEffort effort) { return enum_table(effort).text(effort); }

// Correct only while the variant's alternatives follow LLMProviderKind's order, which the
// static_asserts check by count alone.
LLMProviderKind kind_of(const LLMProviderConfig& config) { return static_cast<LLMProviderKind>(config.index()); }

// kind must be within the enum's range, because kKinds is indexed without a check.
std::string_view llm_provider_tag(LLMProviderKind kind) { return kKinds[static_cast<std::size_t>(kind)].tag; }

std::string_view llm_provider_display_name(LLMProviderKind kind) {
    return kKinds[static_cast<std::size_t>(kind)].display_name;
}

// Mistral's chat address is its transcription endpoint plus '/v1'.
std::string mistral_default_base_url() { return providers::endpoint(providers::TranscriptionProviderId::Mistral) + "/v1"; }
std::string openrouter_base_url() { return providers::endpoint(providers::Service::openrouter) + "/api/v1"; }
// The account id passes through percent_encode_path_segment and is placed as one segment: 'abc'
// gives '{endpoint}/client/v4/accounts/abc/ai/v1'.
std::string cloudflare_base_url(std::string_view account_id) {
    return providers::endpoint(providers::TranscriptionProviderId::Cloudflare) + "/client/v4/accounts/" +
           platform::percent_encode_path_segment(account_id) + "/ai/v1";
}
std::string anthropic_base_url() { return providers::endpoint(providers::Service::anthropic) + "/v1"; }

std::expected<LLMProviderConfig, std::string> deserialize_llm_provider_config(const Json& value) {
    // Returns the union reader's error text unchanged.
    return provider_union().read(value);
}

std::expected<LLMProviderConfig, std::string> resolve_active_llm_provider() {
    auto llm_settings = settings::load_llm_settings();
    if (!llm_settings.active_provider)
        return std::unexpected(std::string("No active LLM provider configured. Set one in the desktop app settings."));
    const std::string& tag = *llm_settings.active_provider;
    auto stored = llm_settings.providers.find(tag);
    // A tag with no stored record is read as an empty object, so the reader decides whether that
    // kind can do without its fields.
    Json value = stored != llm_settings.providers.end() ? stored->second : Json::object();
    // The key a record is stored under decides its kind, whatever its own "type" says.
    if (value.is_object()) value["type"] = tag;
    auto config = deserialize_llm_provider_config(value);
    // The reader's text is kept after the prefix, so the user sees which field or tag failed.
    if (!config) return std::unexpected("Invalid LLM config in settings: " + config.error());
    return config;
}

std::expected<void, std::string> validate_max_completion_tokens(std::uint32_t value) {
    // The bounds are inclusive: 128 and 131072 pass, 127 and 131073 fail.
    constexpr std::uint32_t kMin = 128, kMax = 131072;
    if (value < kMin || value > kMax)
        return fail("Maximum completion tokens must be between " + std::to_string(kMin) + " and " + std::to_string(kMax));
    return {};
}

std::expected<void, std::string> validate_local_llama_config(const LocalLlamaConfig& config) {
    // Only the path and the context size are checked here; the model file itself is checked when
    // the server starts, and gpu layers and port are not limited.
    if (blank(config.model_path)) return fail("GGUF model path is required");
    if (config.context_size == 0) return fail("Context size must be greater than 0");
    return {};
}

std::expected<void, std::string> validate_llm_provider_config(const LLMProviderConfig& config) {
    using providers::validate_api_key_and_model;
    // One overload per alternative, which std::visit requires, so a new kind does not compile
    // until it is handled; each overload returns the first failing check.
    struct Visitor {
        std::expected<void, std::string> operator()(const OpenAILLMConfig& c) const {
            return validate_api_key_and_model(c.api_key, c.model);
        }
        std::expected<void, std::string> operator()(const AnthropicConfig& c) const {
            return validate_api_key_and_model(c.api_key, c.model);
        }
        // Apple Intelligence and the hosted service have no settings checked here.
        std::expected<void, std::string> operator()(const AppleIntelligenceLLMConfig&) const { return {}; }
        std::expected<void, std::string> operator()(const GroqLLMConfig& c) const {
            // Groq checks key and model first, then the token limit.
            if (auto r = validate_api_key_and_model(c.api_key, c.model); !r) return r;
            return validate_max_completion_tokens(c.max_completion_tokens);
        }
        std::expected<void, std::string> operator()(const MistralLLMConfig& c) const {
            return validate_api_key_and_model(c.api_key, c.model);
        }
        std::expected<void, std::string> operator()(const CustomLLMConfig& c) const {
            // Custom records check key, model and base URL together through validate_base_url.
            return providers::validate_base_url(c.api_key, c.model, c.base_url);
        }
        std::expected<void, std::string> operator()(const OpenRouterLLMConfig& c) const {
            return validate_api_key_and_model(c.api_key, c.model);
        }
        std::expected<void, std::string> operator()(const OllamaLLMConfig& c) const {
            // Ollama needs no key, and its model and address are tested for emptiness, not for
            // whitespace.
            if (c.model.empty()) return fail("Model is required");
            if (c.base_url.empty()) return fail("Base URL is required");
            return {};
        }
        std::expected<void, std::string> operator()(const LocalLlamaConfig& c) const {
            return validate_local_llama_config(c);
        }
        std::expected<void, std::string> operator()(const CloudflareWorkersAIConfig& c) const {
            // Cloudflare needs token, account id and model, each non-blank after trimming.
            if (blank(c.api_token)) return fail("API token is required");
            if (blank(c.account_id)) return fail("Account ID is required");
            if (blank(c.model)) return fail("Model is required");
            return {};
        }
        std::expected<void, std::string> operator()(const SorvantaCloudLLMConfig&) const { return {}; }
    };
    return std::visit(Visitor{}, config);
}

}  // namespace sorvanta::llm
