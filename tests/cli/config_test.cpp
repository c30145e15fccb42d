// Provider selection and configuration from options, environment and
// settings, the model recorded for a configuration, and the provider factory.
#include "cli/config.h"
#include "features/settings/store.h"
#include "features/transcription/factory.h"
#include "features/transcription/fallback.h"
#include "support/test_env.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace sorvanta::cli {
namespace {

namespace fs = std::filesystem;
namespace pc = transcription::provider_config;
using platform::json::Json;
using transcription::TranscriptionProviderConfig;
using providers::TranscriptionProviderId;

// This is the expected tail of every unknown-provider error: the accepted names in the order the
// message lists them. "local_whisper" is accepted by resolve_provider yet does not appear in the
// list.
constexpr const char* kUnknownProviderTail =
    ". Options: sorvanta_cloud, apple_speech, groq, openai, meta, cloudflare, deepgram, soniox, baseten, mistral, "
    "elevenlabs, speechmatics, gradium, cartesia, sarvam, azure_speech, assemblyai, local";

class ProviderSelection : public ::testing::Test {
protected:
    // Settings are cached between reads. Resetting the cache in both constructor and destructor
    // keeps one test's settings file from being seen by the next test.
    ProviderSelection() { settings::reset_settings_cache_for_tests(); }
    ~ProviderSelection() override { settings::reset_settings_cache_for_tests(); }

    // Saves `providers` as the file-transcription provider objects.
    void save_providers(const Json& providers, const Json& extra = Json::object()) {
        // extra supplies other top-level sections, such as transcription.activeProvider. Only
        // file_transcription.providers is overwritten.
        Json doc = extra;
        doc["file_transcription"]["providers"] = providers;
        fs::create_directories(env_.data_dir());
        std::ofstream(env_.data_dir() / "settings.json") << doc.dump();
        // The cache is dropped after writing, so the next resolve or build reads this file rather
        // than an earlier one.
        settings::reset_settings_cache_for_tests();
    }

    std::expected<TranscriptionProviderConfig, std::string> build(TranscriptionProviderId id,
                                                                  ProviderOptions options = {}) {
        // Every build in these tests uses the transcribe settings context.
        return build_provider_config(id, options, ProviderSettingsContext::transcribe);
    }

    // Each test starts with its own data directory, so settings.json is absent until
    // save_providers writes it.
    test::ScopedDataDir env_;
    // These variables are cleared for the test's lifetime, so a host value cannot change the Groq
    // base_url or the Azure endpoint expected below.
    test::ScopedEnv no_groq_endpoint_{"SORVANTA_ENDPOINT_GROQ", std::nullopt};
    test::ScopedEnv no_azure_endpoint_{"AZURE_SPEECH_ENDPOINT", std::nullopt};
};

TEST_F(ProviderSelection, ChoosingTheProvider) {
    auto transcribe = ProviderSettingsContext::transcribe;
    // Names are matched case-sensitively: "Groq" is refused though "groq" is accepted.
    EXPECT_EQ(resolve_provider({.provider = "Groq"}, transcribe).error(), "Unknown provider: Groq" + std::string(kUnknownProviderTail));
    // "local_whisper" is an accepted alias that resolves to the Local provider.
    EXPECT_EQ(*resolve_provider({.provider = "local_whisper"}, transcribe), TranscriptionProviderId::Local);
    EXPECT_EQ(resolve_provider({}, transcribe).error(),
              "No --provider specified and no active provider in app settings");

    // With no --provider, the provider saved under transcription.activeProvider is used. An
    // explicit --provider still overrides it.
    save_providers(Json::object(), Json{{"transcription", {{"activeProvider", "openai"}}}});
    EXPECT_EQ(*resolve_provider({}, transcribe), TranscriptionProviderId::OpenAi);
    EXPECT_EQ(*resolve_provider({.provider = "groq"}, transcribe), TranscriptionProviderId::Groq);
    save_providers(Json::object(), Json{{"transcription", {{"activeProvider", "whisper"}}}});
    // A saved name is checked like an option and fails with the same message.
    EXPECT_EQ(resolve_provider({}, transcribe).error(), "Unknown provider: whisper" + std::string(kUnknownProviderTail));
}

TEST_F(ProviderSelection, ApiKeyPrecedence) {
    struct Case {
        const char* name;
        std::optional<std::string> option;
        std::optional<std::string> env;
        Json saved;
        std::optional<std::string> expected;  // none: the missing-key error
    };
    // The cases trace this lookup order. A given --api-key is used as is, even when empty. Next
    // comes SORVANTA_OPENAI_API_KEY, if it is non-empty and valid UTF-8. Last comes a string in
    // the saved openai entry, where api_key is taken before apiToken and an empty apiKey is
    // skipped. A non-string value is not a key.
    const Case cases[] = {
        {"option wins, even empty", "", "from-env", Json{{"apiKey", "saved"}}, ""},
        {"environment next", std::nullopt, "from-env", Json{{"apiKey", "saved"}}, "from-env"},
        {"empty environment falls through", std::nullopt, "", Json{{"apiKey", ""}, {"api_token", "tok"}}, "tok"},
        {"invalid UTF-8 in the environment falls through", std::nullopt, "\xff", Json{{"api_key", "saved"}}, "saved"},
        {"settings order", std::nullopt, std::nullopt, Json{{"apiToken", "t1"}, {"api_key", "k2"}}, "k2"},
        {"a number is no key", std::nullopt, std::nullopt, Json{{"apiKey", 5}}, std::nullopt},
        {"nothing", std::nullopt, std::nullopt, Json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A nullopt value leaves the variable unset for this case.
        test::ScopedEnv env("SORVANTA_OPENAI_API_KEY", c.env);
        // A null saved value writes no openai entry at all, rather than an empty one.
        save_providers(c.saved.is_null() ? Json::object() : Json{{"openai", c.saved}});
        auto config = build(TranscriptionProviderId::OpenAi, {.api_key = c.option});
        if (c.expected) {
            ASSERT_TRUE(config) << config.error();
            EXPECT_EQ(std::get<pc::OpenAi>(*config).api_key, *c.expected);
        } else {
            ASSERT_FALSE(config);
            // The error names the option, the provider-specific variable and the desktop app.
            EXPECT_EQ(config.error(),
                      "No API key for openai. Provide --api-key, set SORVANTA_OPENAI_API_KEY, or configure in the "
                      "desktop app.");
        }
    }
}

TEST_F(ProviderSelection, CloudConfigurations) {
    const ProviderOptions key{.api_key = "k"};

    // Saved models are used only when they are non-empty strings. The number 5 and the empty
    // string fall back to the defaults, while "m-saved" is kept. --model overrides a saved model.
    save_providers(Json{{"openai", {{"model", 5}}}, {"mistral", {{"model", ""}}}, {"meta", {{"model", "m-saved"}}}});
    EXPECT_EQ(std::get<pc::OpenAi>(*build(TranscriptionProviderId::OpenAi, key)).model, "gpt-transcribe");
    EXPECT_EQ(std::get<pc::Mistral>(*build(TranscriptionProviderId::Mistral, key)).model, "voxtral-mini-latest");
    EXPECT_EQ(std::get<pc::Meta>(*build(TranscriptionProviderId::Meta, key)).model, "m-saved");
    EXPECT_EQ(std::get<pc::Meta>(*build(TranscriptionProviderId::Meta, {.model = "opt", .api_key = "k"})).model, "opt");

    auto groq = std::get<pc::Groq>(*build(TranscriptionProviderId::Groq, {.api_key = "k", .language = "de"}));
    EXPECT_EQ(groq.model, "whisper-large-v3-turbo");
    // This is the default base_url; the fixture has cleared SORVANTA_ENDPOINT_GROQ.
    EXPECT_EQ(groq.base_url, "https://api.groq.com/openai/v1");
    EXPECT_EQ(groq.language, "de");

    // Cloudflare: the key is asked for before the account id.
    save_providers(Json::object());
    // With nothing saved and no key, the missing key is reported before the missing account id.
    EXPECT_TRUE(build(TranscriptionProviderId::Cloudflare).error().starts_with("No API key for cloudflare."));
    EXPECT_EQ(build(TranscriptionProviderId::Cloudflare, key).error(), "Cloudflare requires --account-id");
    // accountId is read from the saved entry. Baseten's saved model is not a substitute for
    // --model-id.
    save_providers(Json{{"cloudflare", {{"accountId", "acc"}}}, {"baseten", {{"model", "ignored"}}}});
    auto cloudflare = std::get<pc::Cloudflare>(*build(TranscriptionProviderId::Cloudflare, key));
    EXPECT_EQ(cloudflare.account_id, "acc");
    EXPECT_EQ(cloudflare.model, "@cf/deepgram/nova-3");

    // --model does not satisfy Baseten; only model_id does, and it is what provider_model_id
    // reports.
    EXPECT_EQ(build(TranscriptionProviderId::Baseten, {.model = "nova", .api_key = "k"}).error(),
              "Baseten requires --model-id");
    auto baseten = *build(TranscriptionProviderId::Baseten, {.api_key = "k", .model_id = "dep-1"});
    EXPECT_EQ(transcription::provider_model_id(baseten), "dep-1");

    // Only a JSON boolean counts. The string "false" is ignored, so smart_format keeps its true
    // default, while the boolean false for no_verbatim is taken.
    save_providers(Json{{"deepgram", {{"smart_format", "false"}}}, {"elevenlabs", {{"no_verbatim", false}}}});
    EXPECT_TRUE(std::get<pc::Deepgram>(*build(TranscriptionProviderId::Deepgram, key)).smart_format);
    auto eleven = *build(TranscriptionProviderId::ElevenLabs, key);
    EXPECT_FALSE(std::get<pc::ElevenLabs>(eleven).no_verbatim);
    EXPECT_FALSE(std::get<pc::ElevenLabs>(eleven).batch);
    // ElevenLabs is not in batch mode by default, so the recorded model is the realtime one.
    // Asking for scribe_v1 records scribe_v2.
    EXPECT_EQ(transcription::provider_model_id(eleven), "scribe_v2_realtime");
    EXPECT_EQ(transcription::provider_model_id(*build(TranscriptionProviderId::ElevenLabs, {.model = "scribe_v1", .api_key = "k"})),
              "scribe_v2");
    save_providers(Json{{"deepgram", {{"smart_format", false}}}});
    EXPECT_FALSE(std::get<pc::Deepgram>(*build(TranscriptionProviderId::Deepgram, key)).smart_format);

    // Cartesia: "model" is not its key; the mode picks the recorded model.
    save_providers(Json{{"cartesia", {{"model", "no"}, {"stt_mode", "Batch"}, {"realtimeModel", "rt-saved"}}}});
    // stt_mode is case-sensitive: "Batch" leaves realtime mode. So the saved realtimeModel is
    // recorded, and batch_model keeps its default.
    auto cartesia = *build(TranscriptionProviderId::Cartesia, key);
    EXPECT_EQ(std::get<pc::Cartesia>(cartesia).batch_model, "ink-whisper");
    EXPECT_FALSE(std::get<pc::Cartesia>(cartesia).stt_mode_batch);
    EXPECT_EQ(transcription::provider_model_id(cartesia), "rt-saved");
    save_providers(Json{{"cartesia", {{"stt_mode", "batch"}}}});
    // With mode "batch", --model sets batch_model, which becomes the recorded model.
    // realtime_model keeps its default, ink-2.
    cartesia = *build(TranscriptionProviderId::Cartesia, {.model = "ink-x", .api_key = "k"});
    EXPECT_EQ(std::get<pc::Cartesia>(cartesia).realtime_model, "ink-2");
    EXPECT_EQ(transcription::provider_model_id(cartesia), "ink-x");
}

TEST_F(ProviderSelection, TypedRecordsAndOnDeviceProviders) {
    // Azure: the saved record is read first, then the key, then the endpoint.
    save_providers(Json{{"azure_speech", {{"transcriptStyle", "loud"}}}});
    // An unknown transcriptStyle makes the whole saved record invalid, and this is reported before
    // any key is looked for.
    EXPECT_EQ(build(TranscriptionProviderId::AzureSpeech).error(), "Invalid saved Azure Speech configuration");
    save_providers(Json{{"azure_speech", {{"endpoint", "https://saved.example"}}}});
    EXPECT_EQ(build(TranscriptionProviderId::AzureSpeech).error(),
              "No API key for azure_speech. Provide --api-key, set SORVANTA_AZURE_SPEECH_API_KEY, or configure in the "
              "desktop app.");
    // With a key, the saved endpoint is used and --model is carried into the config.
    auto azure = std::get<pc::AzureSpeech>(*build(TranscriptionProviderId::AzureSpeech, {.model = "m", .api_key = "k"}));
    EXPECT_EQ(azure.endpoint, "https://saved.example");
    EXPECT_EQ(azure.model, "m");
    {
        // When the variable is set but empty, it wins over the saved endpoint and the build fails
        // with the endpoint message.
        test::ScopedEnv empty_endpoint("AZURE_SPEECH_ENDPOINT", "");
        EXPECT_EQ(build(TranscriptionProviderId::AzureSpeech, {.api_key = "k"}).error(),
                  "Set AZURE_SPEECH_ENDPOINT or save an Azure Speech resource endpoint in Sorvanta settings.");
    }

    // A wrongly typed model rejects the saved Sorvanta Cloud record, unlike OpenAI, where a
    // non-string model was ignored. Unknown keys, below, are accepted.
    save_providers(Json{{"sorvanta_cloud", {{"model", 5}}}});
    EXPECT_TRUE(build(TranscriptionProviderId::SorvantaCloud).error().starts_with(
        "Invalid Sorvanta Cloud config in app settings: "));
    save_providers(Json{{"sorvanta_cloud", {{"unknown", true}}}});
    // The build succeeds without --api-key and uses the default model, the given language and
    // streaming dictation mode.
    auto cloud = *build(TranscriptionProviderId::SorvantaCloud, {.language = "fr"});
    EXPECT_EQ(std::get<pc::SorvantaCloud>(cloud).model, "sorvanta-cloud-default-v2");
    EXPECT_EQ(std::get<pc::SorvantaCloud>(cloud).language, "fr");
    EXPECT_EQ(std::get<pc::SorvantaCloud>(cloud).dictation_mode, settings::TranscriptionMode::streaming);

    // Apple Speech has no default locale, and its recorded model id is the language.
    EXPECT_EQ(build(TranscriptionProviderId::AppleSpeech).error(), "Apple Speech requires --language or a saved locale");
    EXPECT_EQ(transcription::provider_model_id(*build(TranscriptionProviderId::AppleSpeech, {.language = "en-US"})),
              "en-US");

    const std::string variants =
        "whisper_tiny_en, whisper_base_en, whisper_small_en, whisper_tiny, whisper_base, whisper_small, "
        "whisper_medium, whisper_turbo, parakeet_tdt, parakeet_tdt_english, sense_voice";
    // Variant names must match exactly. A name outside the list and a differently capitalised one
    // are both refused, and the error gives the full list.
    for (const char* refused : {"cohere_transcribe", "Whisper_tiny"})
        EXPECT_EQ(build(TranscriptionProviderId::Local, {.variant = refused}).error(),
                  fmt::format("Unknown local model variant: {}. Options: {}", refused, variants));
    // An empty accelerator is refused rather than treated as auto.
    EXPECT_EQ(build(TranscriptionProviderId::Local, {.accelerator = ""}).error(),
              "Unknown local model accelerator: . Options: auto, cpu, cuda, vulkan, metal");
    // With nothing given or saved, the defaults are whisper_tiny_en on the auto accelerator.
    auto local = *build(TranscriptionProviderId::Local);
    EXPECT_EQ(std::get<pc::Local>(local).variant, local_model::LocalModelVariant::WhisperTinyEn);
    EXPECT_EQ(std::get<pc::Local>(local).accelerator, local_model::LocalModelAccelerator::Auto);
    EXPECT_EQ(transcription::provider_model_id(local), "whisper_tiny_en");
    // The alias finds the entry saved under "local".
    save_providers(Json{{"local", {{"variant", "sense_voice"}, {"accelerator", "cpu"}}}});
    auto id = resolve_provider({.provider = "local_whisper"}, ProviderSettingsContext::transcribe);
    auto saved_local = std::get<pc::Local>(*build(*id));
    EXPECT_EQ(saved_local.variant, local_model::LocalModelVariant::SenseVoice);
    EXPECT_EQ(saved_local.accelerator, local_model::LocalModelAccelerator::Cpu);
}

TEST_F(ProviderSelection, FactoryBuildsValidatesAndRefuses) {
    using transcription::create_transcription_client;
    pc::Groq groq{.api_key = "k", .model = "whisper-large-v3-turbo", .base_url = "http://127.0.0.1:9/v1"};
    for (bool fallback : {false, true}) {
        auto provider = create_transcription_client(groq, fallback);
        ASSERT_TRUE(provider) << provider.error();
        // With fallback, the wrapper still reports the id of the Groq client it wraps.
        EXPECT_EQ((*provider)->id(), TranscriptionProviderId::Groq);
        // Only --offline-fallback wraps the cloud client.
        EXPECT_EQ(std::dynamic_pointer_cast<transcription::BatchFallbackProvider>(*provider) != nullptr, fallback);
    }
    pc::Groq keyless = groq;
    keyless.api_key = "";
    // The missing key is refused with the same message whether or not fallback is asked for.
    for (bool fallback : {false, true})
        EXPECT_EQ(create_transcription_client(keyless, fallback).error(), "Invalid provider config: API key is required");
    pc::OpenAi openai{.api_key = "k", .model = ""};
    EXPECT_EQ(create_transcription_client(openai, false).error(), "Invalid provider config: Model is required");

    // Each cloud client is validated as it is built: the first missing value is named.
    const std::pair<transcription::TranscriptionProviderConfig, const char*> checked[] = {
        {pc::Deepgram{.api_key = "k", .model = "nova-3"}, nullptr},
        {pc::Deepgram{.api_key = "", .model = "nova-3"}, "Invalid provider config: API key is required"},
        {pc::Cloudflare{.api_key = "k", .account_id = "", .model = "m"}, "Invalid provider config: Account ID is required"},
        {pc::Cartesia{.api_key = "k", .batch_model = " ", .realtime_model = "ink-2"},
         "Invalid provider config: Cartesia batch model is required"},
        {pc::ElevenLabs{.api_key = "k", .model = ""}, "Invalid provider config: Model is required"},
    };
    // Each entry either builds a client whose id matches provider_id_of(config), or fails with
    // exactly the message given. A batch model of one blank counts as missing.
    for (const auto& [config, refusal] : checked) {
        auto built = create_transcription_client(config, false);
        if (refusal == nullptr) {
            ASSERT_TRUE(built) << built.error();
            EXPECT_EQ((*built)->id(), transcription::provider_id_of(config));
        } else {
            EXPECT_EQ(built.error(), refusal);
        }
    }
    // Apple Speech is refused by the factory here even with a locale; only the message prefix is
    // checked.
    EXPECT_TRUE(create_transcription_client(pc::AppleSpeech{"en-US"}, true).error().starts_with(
        "Invalid provider config: "));
    // No model files in this fresh home: the local provider refuses.
    auto local = create_transcription_client(pc::Local{}, true);
    ASSERT_FALSE(local);
    EXPECT_TRUE(local.error().starts_with("Invalid provider config: ")) << local.error();
}

}  // namespace
}  // namespace sorvanta::cli
