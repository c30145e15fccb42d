/*
 * Tests how provider choice and per-provider settings are looked up in the saved settings
 * document, and how the saved speech and cloud configs and the file, meetings and language-model
 * sections are read. Tests that write a new document between reads call
 * reset_settings_cache_for_tests first. Provider lookups try a context-specific section before the
 * shared transcription section: the file section for transcribe and the meetings section for the
 * import. The small helpers take an optional object and choose among snake_case and camelCase
 * spellings of a key.
 */
#include "features/settings/provider_settings.h"

#include "features/settings/llm_settings.h"
#include "settings_fixture.h"

namespace sorvanta::test {
namespace {

using platform::json::Json;
using settings::ProviderSettingsContext;
using providers::TranscriptionProviderId;

using ProviderSettingsTest = SettingsTest;

TEST_F(ProviderSettingsTest, ProviderChoice) {
    struct Case {
        const char* name;
        const char* doc;
        ProviderSettingsContext context;
        const char* expected;  // nullptr: the no-provider error
    };
    const auto T = ProviderSettingsContext::transcribe;
    const auto I = ProviderSettingsContext::meetings_import;
    // A present string, even an empty one, ends the search. Null or a non-string value moves on to
    // the transcription section. With no usable entry anywhere, the lookup fails with the fixed
    // message.
    const Case cases[] = {
        {"nothing anywhere", R"({"version":1})", T, nullptr},
        {"file wins", R"({"file_transcription":{"activeProvider":"groq"},"transcription":{"activeProvider":"openai"}})", T, "groq"},
        {"empty text does not fall through", R"({"file_transcription":{"activeProvider":""},"transcription":{"activeProvider":"openai"}})", T, ""},
        {"null falls through", R"({"file_transcription":{"activeProvider":null},"transcription":{"activeProvider":"openai"}})", T, "openai"},
        {"meetings for the import", R"({"meetings_transcription":{"activeProvider":"deepgram"},"transcription":{"activeProvider":"openai"}})", I, "deepgram"},
        {"meetings ignored by transcribe", R"({"meetings_transcription":{"activeProvider":"deepgram"},"transcription":{"activeProvider":"openai"}})", T, "openai"},
        {"unreadable file section", R"({"file_transcription":{"activeProvider":5},"transcription":{"activeProvider":"openai"}})", T, "openai"},
        {"none at all for the import", R"({"meetings_transcription":{"activeProvider":null}})", I, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is cleared first so that each case reads its own document.
        settings::reset_settings_cache_for_tests();
        write_settings(std::string(c.doc));
        auto got = settings::active_provider_text(c.context);
        if (c.expected) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.expected);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "No --provider specified and no active provider in app settings");
        }
    }
}

TEST_F(ProviderSettingsTest, ProviderObjectLookup) {
    write_settings(std::string(R"({
        "file_transcription":{"providers":{"groq":"not an object"}},
        "meetings_transcription":{"providers":{"openai":{"model":"m-meet"}}},
        "transcription":{"providers":{"groq":{"apiKey":"k"},"openai":{"model":"m-dict"},"local":{"variant":"whisper_base"}}}})"));
    // A present entry is returned as found, here a string, and settings_api_key then finds no key
    // in it.
    auto groq = settings::provider_settings_object(TranscriptionProviderId::Groq, ProviderSettingsContext::transcribe);
    ASSERT_TRUE(groq);
    EXPECT_EQ(*groq, "not an object");  // hides the transcription entry
    EXPECT_FALSE(settings::settings_api_key(groq));
    // The import reads the meetings entry, while transcribe skips the meetings section and reaches
    // the transcription one.
    EXPECT_EQ(settings::provider_settings_object(TranscriptionProviderId::OpenAi, ProviderSettingsContext::meetings_import)
                  ->at("model"),
              "m-meet");
    EXPECT_EQ(settings::provider_settings_object(TranscriptionProviderId::OpenAi, ProviderSettingsContext::transcribe)
                  ->at("model"),
              "m-dict");
    EXPECT_EQ(settings::settings_string(
                  settings::provider_settings_object(TranscriptionProviderId::Local, ProviderSettingsContext::transcribe),
                  "variant"),
              "whisper_base");
    // A provider with no entry in any section gives an empty result, not an error.
    EXPECT_FALSE(settings::provider_settings_object(TranscriptionProviderId::Deepgram, ProviderSettingsContext::transcribe));
}

TEST_F(ProviderSettingsTest, KeysOfAProviderObject) {
    // Several keys appear under more than one spelling, with values that are empty or of the wrong
    // type, to show which value is used.
    std::optional<Json> o = Json::parse(R"({"apiKey":"","api_key":7,"apiToken":null,"api_token":"tok","model":5,
        "smart_format":"false","no_verbatim":false,"endpointing":300,"dictation_mode":"fast","dictationMode":"batch",
        "stt_mode":"Batch","sttMode":"batch","batchModel":"b"})");
    // The empty text, the number and the null under the other spellings are passed over, so the
    // only non-empty string, tok, is returned.
    EXPECT_EQ(settings::settings_api_key(o), "tok");
    // A number under model gives no string rather than an error.
    EXPECT_FALSE(settings::settings_string(o, "model"));
    // The flag reads only a JSON boolean. The string "false" leaves it at its default of true, a
    // real false turns it off, and a missing object also gives true.
    EXPECT_TRUE(settings::settings_flag_default_true(o, "smart_format"));
    EXPECT_FALSE(settings::settings_flag_default_true(o, "no_verbatim"));
    EXPECT_TRUE(settings::settings_flag_default_true(std::nullopt, "no_verbatim"));
    // "stt_mode" is a settings text ("Batch"), so "sttMode" is not consulted.
    EXPECT_FALSE(settings::settings_stt_mode_batch(o));
    EXPECT_TRUE(settings::settings_stt_mode_batch(Json::parse(R"({"sttMode":"batch"})")));
    // With two names given, the lookup finds batchModel when batch_model is absent.
    EXPECT_EQ(settings::settings_string(o, "batch_model", "batchModel"), "b");
}

TEST_F(ProviderSettingsTest, AzureConfiguration) {
    // The endpoint variable is cleared so that the saved endpoint is the one used.
    ScopedEnv no_endpoint("AZURE_SPEECH_ENDPOINT", std::nullopt);
    auto config = settings::saved_azure_speech_config(Json::parse(R"({"api_key":"k","transcript_style":"clean","endpoint":"https://e"})"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->api_key, "k");
    EXPECT_EQ(config->transcript_style, settings::AzureTranscriptStyle::clean);
    // model is not in the document, so it takes the config's default.
    EXPECT_EQ(config->model, "MAI-Transcribe-2");
    EXPECT_EQ(settings::azure_speech_endpoint(*config), "https://e");
    // No saved object reads as the default config, not an error.
    EXPECT_EQ(*settings::saved_azure_speech_config(std::nullopt), settings::AzureSpeechConfig{});

    // The rejected documents are two spellings of one key (even with equal values), a variant in
    // the wrong case, a map with a non-null payload, null and a plain string. The saved-config
    // reader hides the detail behind one message.
    for (const char* bad : {R"({"apiKey":"a","api_key":"b"})", R"({"transcriptStyle":"clean","transcript_style":"clean"})",
                            R"({"transcriptStyle":"Clean"})", R"({"transcriptStyle":{"clean":1}})", "null", "\"x\""}) {
        SCOPED_TRACE(bad);
        auto r = settings::saved_azure_speech_config(Json::parse(bad));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid saved Azure Speech configuration");
    }
    // The lower-level reader keeps the detail and names the duplicate by its camelCase spelling.
    EXPECT_EQ(settings::read_azure_speech_config(Json::parse(R"({"apiKey":"a","api_key":"b"})")).error(),
              "duplicate field `apiKey`");
    // A positional array is also accepted.
    EXPECT_TRUE(settings::saved_azure_speech_config(Json::parse(R"(["k","e"])")));

    // A set variable wins even when empty; blank endpoints fail.
    {
        ScopedEnv empty("AZURE_SPEECH_ENDPOINT", "");
        EXPECT_EQ(settings::azure_speech_endpoint(*config).error(),
                  "Set AZURE_SPEECH_ENDPOINT or save an Azure Speech resource endpoint in Sorvanta settings.");
    }
    {
        ScopedEnv set("AZURE_SPEECH_ENDPOINT", " https://env ");
        // The variable's value is returned untrimmed, spaces included.
        EXPECT_EQ(settings::azure_speech_endpoint(*config), " https://env ");
    }
    settings::AzureSpeechConfig blank;
    blank.endpoint = " \t ";
    // no_endpoint is still in scope here, so this reaches the saved endpoint, which holds only
    // spaces and a tab.
    EXPECT_FALSE(settings::azure_speech_endpoint(blank));
}

TEST_F(ProviderSettingsTest, SorvantaCloudConfiguration) {
    // An absent config gives the defaults, and so does an empty object, while an explicit null is
    // a type error.
    EXPECT_EQ(*settings::saved_sorvanta_cloud_config(std::nullopt), settings::SorvantaCloudConfig{});
    auto empty = settings::saved_sorvanta_cloud_config(Json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->model, "sorvanta-cloud-default-v2");
    EXPECT_EQ(empty->dictation_mode, settings::TranscriptionMode::streaming);
    EXPECT_FALSE(empty->language);
    EXPECT_EQ(settings::saved_sorvanta_cloud_config(Json()).error(),
              "Invalid Sorvanta Cloud config in app settings: invalid type: null, expected struct SorvantaCloudConfig");
    // Errors carry a fixed prefix ahead of the reader's own message.
    EXPECT_EQ(settings::saved_sorvanta_cloud_config(Json::parse(R"({"model":5})")).error(),
              "Invalid Sorvanta Cloud config in app settings: invalid type for `model`: integer, expected a string");
    // Both spellings with the same value read without a duplicate error, unlike the same pair in
    // the speech config.
    EXPECT_EQ(settings::saved_sorvanta_cloud_config(Json::parse(R"({"dictationMode":"batch","dictation_mode":"batch"})"))
                  ->dictation_mode,
              settings::TranscriptionMode::batch);
    // Three elements read, while one fails against the expected four.
    EXPECT_TRUE(settings::saved_sorvanta_cloud_config(Json::parse(R"(["m",null,"de"])")));
    EXPECT_EQ(settings::saved_sorvanta_cloud_config(Json::parse(R"(["m"])")).error(),
              "Invalid Sorvanta Cloud config in app settings: invalid length 1, expected struct SorvantaCloudConfig with 4 elements");
}

TEST_F(ProviderSettingsTest, FileAndMeetingsSections) {
    // An unset active provider is written as null, and the empty providers map is left out.
    EXPECT_EQ(settings::write_file_transcription_settings({}), Json::parse(R"({"activeProvider":null})"));
    // The null providers in the meetings section fail its read, which falls back to defaults and
    // logs the reason once; the file section still reads normally.
    write_settings(std::string(R"({"file_transcription":{"activeProvider":"groq"},"meetings_transcription":{"providers":null}})"));
    auto file = settings::load_file_transcription_settings();
    EXPECT_EQ(file.active_provider, "groq");
    EXPECT_TRUE(file.providers.empty());
    EXPECT_EQ(settings::load_meetings_transcription_settings(), settings::MeetingsTranscriptionSettings{});
    EXPECT_EQ(count_containing(logs(), "Failed to deserialize 'meetings_transcription' settings, using defaults: "
                                       "invalid type for `providers`: null, expected a map"),
              1u);
    // In the array form, one element is enough; zero elements and three elements both fail.
    EXPECT_EQ(settings::read_file_transcription_settings(Json::parse(R"(["x"])"))->active_provider, "x");
    EXPECT_EQ(settings::read_file_transcription_settings(Json::parse("[]")).error(),
              "invalid length 0, expected struct FileTranscriptionSettings with 2 elements");
    EXPECT_EQ(settings::read_file_transcription_settings(Json::parse(R"([null,{},1])")).error(),
              "invalid length 3, expected fewer elements in array");
}

TEST_F(ProviderSettingsTest, LanguageModelSection) {
    EXPECT_EQ(settings::write_llm_settings({}), Json::parse(R"({"activeProvider":null,"systemPrompt":null})"));
    // The first-run document holds the same.
    EXPECT_EQ(settings::load_llm_settings(), settings::LLMSettings{});
    // After the load, the settings file's llm section matches the writer's default output.
    EXPECT_EQ(read_settings()["llm"], Json::parse(R"({"activeProvider":null,"systemPrompt":null})"));
    settings::reset_settings_cache_for_tests();
    write_settings(std::string(R"({"llm":{"activeProvider":"groq","providers":{"groq":{"api_key":"k"}}}})"));
    auto llm = settings::load_llm_settings();
    EXPECT_EQ(llm.active_provider, "groq");
    EXPECT_EQ(llm.providers.at("groq")["api_key"], "k");
    settings::reset_settings_cache_for_tests();
    // A list where a providers map is expected fails the whole section. Even the valid
    // activeProvider is lost, and the failure is logged once.
    write_settings(std::string(R"({"llm":{"activeProvider":"groq","providers":[]}})"));
    EXPECT_FALSE(settings::load_llm_settings().active_provider);
    EXPECT_EQ(count_containing(logs(), "Failed to deserialize 'llm' settings, using defaults: "), 1u);
}

}  // namespace
}  // namespace sorvanta::test
