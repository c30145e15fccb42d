/*
 * Checks how the active LLM provider record is read from the settings document, and how single
 * provider records are deserialized, validated and named. The first tests write a settings file
 * through the fixture and call resolve_active_llm_provider. The rest feed JSON straight into
 * deserialize_llm_provider_config and pass the result on to validate_llm_provider_config. The
 * expected error strings are compared exactly, so they pin both the wording and which check fires
 * first.
 */
#include "features/llm/provider_config.h"

#include "llm_fixture.h"
#include "support/log_capture.h"

namespace sorvanta::test {
namespace {

using namespace llm;
using ProviderConfigTest = LlmTest;

// The settings document's `llm` section with `active` stored as the active
// tag and `record` (JSON text, or none) stored under it.
std::string llm_section(const std::string& active, const std::optional<std::string>& record) {
    // For example, active "openai" with record {"api_key":"k"} gives
    // {"llm":{"activeProvider":"openai","providers":{"openai":{"api_key":"k"}}}}. With no record,
    // the providers object is {}.
    std::string providers = record ? "{\"" + active + "\":" + *record + "}" : "{}";
    return "{\"llm\":{\"activeProvider\":\"" + active + "\",\"providers\":" + providers + "}}";
}

TEST_F(ProviderConfigTest, ResolvingTheActiveRecord) {
    struct Case {
        const char* name;
        std::string settings;
        std::optional<LLMProviderKind> kind;  // none: the error below
        std::string error;
    };
    const std::string all_tags =
        "`openai`, `anthropic`, `apple_intelligence`, `groq`, `mistral`, `custom`, `openrouter`, `ollama`, "
        "`local_llama`, `cloudflare_workers_ai`, `sorvanta_cloud`";
    const std::string none_active = "No active LLM provider configured. Set one in the desktop app settings.";
    // A missing or null active tag means nothing is configured. A tag with no stored entry is read
    // as a record holding only that tag. That works for kinds with no required fields
    // (local_llama, apple_intelligence, sorvanta_cloud) and fails for openai on its missing
    // api_key. The stored tag wins over the record's own "type", and an array form is also
    // accepted.
    const Case cases[] = {
        {"no llm section", "{}", std::nullopt, none_active},
        {"active absent", R"({"llm":{"providers":{}}})", std::nullopt, none_active},
        {"active null", R"({"llm":{"activeProvider":null}})", std::nullopt, none_active},
        {"openai without entry", llm_section("openai", std::nullopt), std::nullopt,
         "Invalid LLM config in settings: missing field `api_key`"},
        {"unknown tag", llm_section("foo", R"({"api_key":"k"})"), std::nullopt,
         "Invalid LLM config in settings: unknown variant for `type`, expected one of " + all_tags},
        {"local without entry", llm_section("local_llama", std::nullopt), LLMProviderKind::local_llama, ""},
        {"apple without entry", llm_section("apple_intelligence", std::nullopt), LLMProviderKind::apple_intelligence, ""},
        {"hosted without entry", llm_section("sorvanta_cloud", std::nullopt), LLMProviderKind::sorvanta_cloud, ""},
        {"key decides the kind", llm_section("groq", R"({"type":"openai","api_key":"k"})"), LLMProviderKind::groq, ""},
        {"array form", llm_section("anthropic", R"(["anthropic","k","m"])"), LLMProviderKind::anthropic, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.settings);
        auto got = resolve_active_llm_provider();
        if (c.kind) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(kind_of(*got), *c.kind);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST_F(ProviderConfigTest, UnreadableSectionFallsBackWithAWarning) {
    LogCapture logs(log::Level::warn);
    // A null providers value makes the whole llm section unreadable. A single warning is logged
    // and the defaults leave no active provider.
    write_settings(R"({"llm":{"activeProvider":"openai","providers":null}})");
    auto got = resolve_active_llm_provider();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "No active LLM provider configured. Set one in the desktop app settings.");
    EXPECT_EQ(LogCapture::count(logs.take(), "Failed to deserialize 'llm' settings, using defaults: "), 1u);
}

TEST(ProviderRecords, DefaultsAndFieldTypes) {
    // The defaults here are 4096 for the context size, 999 GPU layers and port 0. local_llama
    // fields use camelCase keys, unlike the snake_case groq fields.
    auto local = deserialize_llm_provider_config(platform::json::Json::parse(R"({"type":"local_llama"})"));
    ASSERT_TRUE(local) << local.error();
    const auto& l = std::get<LocalLlamaConfig>(*local);
    EXPECT_EQ(l.model, "local-gguf");
    EXPECT_EQ(l.context_size, 4096u);
    EXPECT_EQ(l.gpu_layers, 999);
    EXPECT_EQ(l.port, 0);

    // The integer temperature 1 is accepted where a number is expected. The base URL default ends
    // in "/openai/v1".
    auto groq = deserialize_llm_provider_config(platform::json::Json::parse(R"({"type":"groq","api_key":"k","temperature":1})"));
    ASSERT_TRUE(groq) << groq.error();
    const auto& g = std::get<GroqLLMConfig>(*groq);
    EXPECT_EQ(g.reasoning_effort, ReasoningEffort::low);
    EXPECT_EQ(g.max_completion_tokens, 16384u);
    EXPECT_TRUE(g.base_url.ends_with("/openai/v1")) << g.base_url;

    auto negative = deserialize_llm_provider_config(platform::json::Json::parse(R"({"type":"local_llama","gpuLayers":-1})"));
    ASSERT_TRUE(negative) << negative.error();
    EXPECT_EQ(std::get<LocalLlamaConfig>(*negative).gpu_layers, -1);

    // The reasoning effort is also accepted as a one-key object whose key names the value.
    auto effort_object = deserialize_llm_provider_config(
        platform::json::Json::parse(R"({"type":"groq","api_key":"k","reasoning_effort":{"high":null}})"));
    ASSERT_TRUE(effort_object) << effort_object.error();
    EXPECT_EQ(std::get<GroqLLMConfig>(*effort_object).reasoning_effort, ReasoningEffort::high);

    // These are refused: a wrong-case effort, a null or numeric effort, a port above 65535, a
    // fractional or negative context size, 2147483648 GPU layers (one more than the largest 32-bit
    // signed int), a null api_key and a bare string in place of an object.
    const char* refused[] = {
        R"({"type":"groq","api_key":"k","reasoning_effort":"LOW"})",
        R"({"type":"groq","api_key":"k","reasoning_effort":null})",
        R"({"type":"groq","api_key":"k","reasoning_effort":2})",
        R"({"type":"local_llama","port":70000})",
        R"({"type":"local_llama","contextSize":4096.5})",
        R"({"type":"local_llama","contextSize":-1})",
        R"({"type":"local_llama","gpuLayers":2147483648})",
        R"({"type":"openai","api_key":null})",
        R"("openai")",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(deserialize_llm_provider_config(platform::json::Json::parse(text)));
    }
    auto not_object = deserialize_llm_provider_config(platform::json::Json::parse("5"));
    ASSERT_FALSE(not_object);
    // A non-object value is refused with a message that names the tagged enum.
    EXPECT_NE(not_object.error().find("internally tagged enum LLMProviderConfig"), std::string::npos)
        << not_object.error();
}

TEST(ProviderRecords, Validation) {
    // Each record must deserialize, so that only validation decides each case below.
    auto record = [](const char* text) {
        auto r = deserialize_llm_provider_config(platform::json::Json::parse(text));
        EXPECT_TRUE(r) << text << ": " << r.error();
        return *r;
    };
    struct Case {
        const char* record;
        const char* error;  // nullptr: passes
    };
    // The token bound is inclusive at both ends (128 and 131072). Whitespace-only text counts as
    // empty for the model path and the cloudflare fields. The groq case with an empty key and 1
    // token reports the key, so the key is checked before the token bound. The openai key " "
    // passes validation, and ollama passes without a base_url but not with an empty one.
    const Case cases[] = {
        {R"({"type":"local_llama"})", "GGUF model path is required"},
        {R"({"type":"local_llama","modelPath":"  "})", "GGUF model path is required"},
        {R"({"type":"local_llama","modelPath":"m.gguf","contextSize":0})", "Context size must be greater than 0"},
        {R"({"type":"local_llama","modelPath":"m.gguf"})", nullptr},
        {R"({"type":"groq","api_key":"k","max_completion_tokens":127})",
         "Maximum completion tokens must be between 128 and 131072"},
        {R"({"type":"groq","api_key":"k","max_completion_tokens":131073})",
         "Maximum completion tokens must be between 128 and 131072"},
        {R"({"type":"groq","api_key":"k","max_completion_tokens":128})", nullptr},
        {R"({"type":"groq","api_key":"k","max_completion_tokens":131072})", nullptr},
        {R"({"type":"groq","api_key":"","max_completion_tokens":1})", "API key is required"},
        {R"({"type":"cloudflare_workers_ai","apiToken":"  ","accountId":"a"})", "API token is required"},
        {R"({"type":"cloudflare_workers_ai","apiToken":"t","accountId":" "})", "Account ID is required"},
        {R"({"type":"cloudflare_workers_ai","apiToken":"t","accountId":"a","model":" "})", "Model is required"},
        {R"({"type":"openai","api_key":" "})", nullptr},
        {R"({"type":"openai","api_key":"k","model":""})", "Model is required"},
        {R"({"type":"custom","api_key":"k","model":"m","base_url":""})", "Base URL is required"},
        {R"({"type":"ollama","model":"m"})", nullptr},
        {R"({"type":"ollama","model":"m","base_url":""})", "Base URL is required"},
        {R"({"type":"ollama","model":""})", "Model is required"},
        {R"({"type":"apple_intelligence"})", nullptr},
        {R"({"type":"sorvanta_cloud"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        auto got = validate_llm_provider_config(record(c.record));
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        } else {
            EXPECT_TRUE(got) << got.error();
        }
    }
}

TEST(ProviderRecords, DisplayNamesAndTags) {
    EXPECT_EQ(llm_provider_display_name(LLMProviderKind::custom), "Custom (OpenAI-compatible)");
    EXPECT_EQ(llm_provider_display_name(LLMProviderKind::local_llama), "Local GGUF (llama.cpp)");
    EXPECT_EQ(llm_provider_tag(LLMProviderKind::cloudflare_workers_ai), "cloudflare_workers_ai");
    // The enumerator carries a trailing underscore because "default" is a C++ keyword. Its string
    // form does not.
    EXPECT_EQ(to_string(ReasoningEffort::default_), "default");
}

}  // namespace
}  // namespace sorvanta::test
