// The Azure AI Speech client: its checks and tables, and transcriptions
// against a TLS stand-in reached under the resource's real host name.
#include "features/transcription/cloud/azure_speech.h"

#include "features/transcription/cloud/common.h"
#include "platform/transport.h"
#include "support/log_capture.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvanta::transcription::cloud {
namespace {

using namespace std::chrono_literals;
using providers::TranscriptionError;
using providers::TranscriptionOutcome;
using providers::TranscriptionRequest;
using providers::TranscriptionSegment;
using test::RecordedRequest;
using test::ScriptedResponse;
using test::StandInServer;

// Exercises the Azure Speech client in two layers: pure helpers that build the transcribe URL, map
// languages to locales, map HTTP statuses to sentences and render the JSON definition, then whole
// transcriptions over TLS. The fixture issues a certificate for the resource's host from a test CA
// and starts a scripted server with it. It then points the transport at that server through two
// environment variables and reloads transport settings, so the client dials loopback while still
// checking the real host name. Fixture tests read back the recorded requests to see what was sent,
// how often, and that early failures send nothing.
constexpr const char* kEndpoint = "https://res.cognitiveservices.azure.com";
constexpr const char* kUrl = "https://res.cognitiveservices.azure.com/speechtotext/transcriptions:transcribe?api-version=2025-10-15";
// Every refused endpoint, whatever the cause, yields this one sentence, and validate returns the
// same text, so both tests compare against this constant.
constexpr const char* kEndpointError =
    "Enter an Azure Speech resource endpoint, such as https://your-resource.cognitiveservices.azure.com";
// The single message for any unsupported language; transcribe returns it with a "Configuration
// error: " prefix.
constexpr const char* kLanguageError =
    "This language is not supported by MAI-Transcribe-2. Choose automatic detection or a supported language.";

// Accepted forms differ only by surrounding whitespace, a trailing slash, letter case or an
// explicit port 443, and all normalize to one lowercase URL; the services.ai.azure.com domain
// keeps its own host. The refusals cover plain http, another port, nested or empty subdomains, any
// path, query, fragment or user info, a host that only begins with the domain, a trailing dot, a
// missing scheme and a percent-encoded dot.
TEST(AzureEndpoint, OnlyOneResourceUnderAnAzureSpeechDomain) {
    const std::pair<const char*, const char*> accepted[] = {
        {"https://res.cognitiveservices.azure.com", kUrl},
        {"https://res.cognitiveservices.azure.com/", kUrl},
        {"  https://res.cognitiveservices.azure.com/ \n", kUrl},
        {"HTTPS://RES.COGNITIVESERVICES.AZURE.COM", kUrl},
        {"https://res.cognitiveservices.azure.com:443/", kUrl},
        {"https://my-res.services.ai.azure.com",
         "https://my-res.services.ai.azure.com/speechtotext/transcriptions:transcribe?api-version=2025-10-15"},
    };
    for (const auto& [endpoint, url] : accepted) {
        auto built = azure_transcribe_url(endpoint);
        ASSERT_TRUE(built) << endpoint;
        EXPECT_EQ(*built, url);
    }
    for (const char* endpoint : {"http://res.cognitiveservices.azure.com", "https://res.cognitiveservices.azure.com:8443",
                                 "https://a.b.cognitiveservices.azure.com", "https://res.cognitiveservices.azure.com/speechtotext",
                                 "https://cognitiveservices.azure.com", "https://.cognitiveservices.azure.com",
                                 "https://res.cognitiveservices.azure.com?x=1", "https://res.cognitiveservices.azure.com/#f",
                                 "https://user@res.cognitiveservices.azure.com", "https://:pw@res.cognitiveservices.azure.com",
                                 "https://res.cognitiveservices.azure.com.evil.example", "https://res.azure.com",
                                 "https://res.cognitiveservices.azure.com.", "res.cognitiveservices.azure.com", "", "not a url",
                                 "https://res%2Eevil.cognitiveservices.azure.com"}) {
        auto built = azure_transcribe_url(endpoint);
        // The streamed *built is evaluated only when the assertion fails, that is when an endpoint
        // was wrongly accepted, so the message shows the URL that was built.
        ASSERT_FALSE(built) << endpoint << " gave " << *built;
        EXPECT_EQ(built.error(), kEndpointError);
    }
}

// No language, blank, or "auto" with spaces means automatic detection and gives no locale. Other
// values are trimmed, matched without regard to case and cut to their base language: "pt_BR" and
// "pt-BR" both give "pt", and some bases map to another code, as "no" gives "nb" and "tl-PH" gives
// "fil". "Auto" is refused, so the automatic keyword is matched case-sensitively. "-de" and "_"
// have an empty base and are refused.
TEST(AzureLanguage, AutomaticOrOneSupportedLocale) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> accepted[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},   {" auto ", std::nullopt}, {"pt_BR", "pt"}, {"pt-BR", "pt"},
        {"PT", "pt"},                 {"no", "nb"},         {"tl-PH", "fil"},         {"yue", "yue"},  {" de ", "de"},
    };
    for (const auto& [language, locale] : accepted) {
        auto checked = azure_check_language(language);
        ASSERT_TRUE(checked) << language.value_or("<none>");
        EXPECT_EQ(*checked, locale) << language.value_or("<none>");
    }
    for (const char* language : {"Auto", "zz", "english", "-de", "_"}) {
        auto checked = azure_check_language(std::string(language));
        ASSERT_FALSE(checked) << language;
        EXPECT_EQ(checked.error(), kLanguageError);
    }
}

// 400 and 404 share a sentence, as do 401 and 403, and the whole 500–599 range shares one. Close
// neighbours such as 402, 405, 414, 428 and 430, and anything below 400 or above 599, fall to the
// generic sentence.
TEST(AzureStatus, EachStatusHasItsSentence) {
    const std::pair<long, const char*> cases[] = {
        {400, "Azure rejected the request. Check that this resource and region support MAI-Transcribe-2."},
        {404, "Azure rejected the request. Check that this resource and region support MAI-Transcribe-2."},
        {401, "Azure rejected the subscription key or resource access."},
        {403, "Azure rejected the subscription key or resource access."},
        {413, "Audio exceeds the Azure upload limit."},
        {415, "Azure rejected the audio format."},
        {429, "Azure Speech rate limit reached. Wait and retry."},
        {500, "Azure Speech is temporarily unavailable. Retry later."},
        {599, "Azure Speech is temporarily unavailable. Retry later."},
        {100, "Azure Speech could not transcribe this recording."},
        {302, "Azure Speech could not transcribe this recording."},
        {402, "Azure Speech could not transcribe this recording."},
        {405, "Azure Speech could not transcribe this recording."},
        {414, "Azure Speech could not transcribe this recording."},
        {428, "Azure Speech could not transcribe this recording."},
        {430, "Azure Speech could not transcribe this recording."},
        {600, "Azure Speech could not transcribe this recording."},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(azure_status_text(status), text) << status;
}

// The expected strings fix the key order and carry no whitespace, so the whole JSON is compared as
// text; "locales" and "phraseList" appear only when there is something to put in them. Phrases
// come from a comma-separated string, each trimmed, with empties and repeats dropped in first-seen
// order: " a, b ,a,,c" gives a, b, c. Only commas and spaces leave no phraseList at all.
TEST(AzureDefinition, LocalePhrasesStyleAndDiarization) {
    using settings::AzureTranscriptStyle;
    EXPECT_EQ(azure_definition(std::nullopt, std::nullopt, AzureTranscriptStyle::verbatim, false),
              R"({"diarization":{"enabled":false},"enhancedMode":{"enabled":true,"model":"MAI-Transcribe-2",)"
              R"("modelOptions":{"timestamps":"segment","transcribeStyle":"verbatim"}}})");
    EXPECT_EQ(azure_definition("pt", " a, b ,a,,c", AzureTranscriptStyle::clean, true),
              R"({"diarization":{"enabled":true},"enhancedMode":{"enabled":true,"model":"MAI-Transcribe-2",)"
              R"("modelOptions":{"timestamps":"segment","transcribeStyle":"clean"}},"locales":["pt"],)"
              R"("phraseList":{"phrases":["a","b","c"]}})");
    EXPECT_EQ(azure_definition(std::nullopt, ", , ", AzureTranscriptStyle::verbatim, false).find("phraseList"), std::string::npos);
}

// The key carries spaces on both sides so the transcription tests can check that the client trims
// it before sending; the model is left as the config type sets it.
settings::AzureSpeechConfig config(std::string endpoint = kEndpoint) {
    settings::AzureSpeechConfig c;
    c.api_key = " k ";
    c.endpoint = std::move(endpoint);
    return c;
}

// Each case fixes every earlier field and breaks only the next one, which pins the order: key,
// model present, model name, endpoint, then configured language. The last case shows that a key of
// only spaces is not reported as missing here, and that "auto" passes.
TEST(AzureValidate, KeyModelEndpointThenConfiguredLanguage) {
    struct Case {
        std::string key, model, endpoint;
        std::optional<std::string> language;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"", "", "bad", "zz", "API key is required"},
        {"k", "", "bad", "zz", "Model is required"},
        {"k", "whisper-1", "bad", "zz", "Select MAI-Transcribe-2 for Azure Speech."},
        {"k", "MAI-Transcribe-2", "bad", "zz", kEndpointError},
        {"k", "MAI-Transcribe-2", kEndpoint, "zz", kLanguageError},
        {"  ", "MAI-Transcribe-2", kEndpoint, "auto", std::nullopt},
    };
    for (const auto& c : cases) {
        settings::AzureSpeechConfig conf;
        conf.api_key = c.key;
        conf.model = c.model;
        conf.endpoint = c.endpoint;
        conf.language = c.language;
        auto valid = AzureSpeechProvider(conf, AzureSpeechProvider::build_client()).validate();
        // Turns success into nullopt and a failure into its message, so one comparison covers both
        // kinds of case.
        EXPECT_EQ(valid ? std::nullopt : std::optional(valid.error()), c.error);
    }
}

// 1600 silent samples. The language is set on the request rather than the config, so it exercises
// the per-request language path.
TranscriptionRequest wav_request(std::optional<std::string> language = std::nullopt) {
    auto request = test::wav_request(std::vector<int16_t>(1600, 0));
    request.language = std::move(language);
    return request;
}

// A TLS stand-in for the resource: its certificate names the resource's
// host and comes from a test CA, and the client reaches it only through
// SORVANTA_CONNECT_TO and SORVANTA_CA_FILE.
class AzureStandIn : public ::testing::Test {
protected:
    // Members are built in declaration order: dir_, ca_, leaf_ (needs ca_), server_ (needs leaf_),
    // route_ (needs the server's port), trust_ (writes the CA into dir_). Reloading transport
    // settings afterwards makes the two variables take effect for clients built from here on.
    AzureStandIn()
        : leaf_(ca_.issue({"res.cognitiveservices.azure.com"})),
          server_([this](const RecordedRequest&) { return answer; }, leaf_),
          route_(std::in_place, "SORVANTA_CONNECT_TO", "res.cognitiveservices.azure.com:443:127.0.0.1:" + std::to_string(server_.port())),
          trust_(std::in_place, "SORVANTA_CA_FILE", ca_.write_pem(dir_ / "ca.pem").string()) {
        platform::reload_transport_settings();
    }
    // The variables are unset before the reload, so later tests get a transport without the
    // loopback route or the test CA.
    ~AzureStandIn() override {
        route_.reset();
        trust_.reset();
        platform::reload_transport_settings();
    }

    // Builds a new provider from config() for each call. Default limits apply unless a test passes
    // its own.
    TranscriptionOutcome transcribe(TranscriptionRequest request, AzureLimits limits = {}) {
        AzureSpeechProvider provider(config(), AzureSpeechProvider::build_client(), limits);
        return provider.transcribe(std::move(request));
    }
    TranscriptionOutcome transcribe_answer(ScriptedResponse scripted) {
        answer = std::move(scripted);
        return transcribe(wav_request());
    }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    // The server's handler returns this on every request, so a test changes the reply by assigning
    // here before transcribing. The default of 1500 ms is reported as 1.5 s.
    ScriptedResponse answer{200, R"({"durationMilliseconds":1500,"combinedPhrases":[{"text":"hi"}]})"};

private:
    test::TempDir dir_;
    test::TestCa ca_;
    test::LeafCertificate leaf_;
    StandInServer server_;
    // Held in optionals so the destructor can end both scopes before reloading transport settings.
    std::optional<test::ScopedEnv> route_, trust_;
};

// The request language "pt_BR" becomes locale "pt" in the definition part, and the key " k "
// arrives as "k". server_name is the TLS name the client asked for, which shows it connected under
// the resource's host although routed to loopback. An answer without "phrases" leaves segments
// unset.
TEST_F(AzureStandIn, PostsTheAudioAndTheDefinitionWithTheTrimmedKey) {
    auto outcome = transcribe(wav_request("pt_BR"));
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->text, "hi");
    EXPECT_EQ(outcome->duration_s, 1.5);
    EXPECT_EQ(outcome->model, "MAI-Transcribe-2");
    EXPECT_FALSE(outcome->segments.has_value());
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].server_name, "res.cognitiveservices.azure.com");
    EXPECT_EQ(seen[0].target, "/speechtotext/transcriptions:transcribe?api-version=2025-10-15");
    EXPECT_EQ(seen[0].header("Ocp-Apim-Subscription-Key"), "k");
    ASSERT_EQ(seen[0].parts.size(), 2u);
    EXPECT_EQ(seen[0].parts[0].name, "audio");
    EXPECT_EQ(seen[0].parts[0].filename, "audio.wav");
    EXPECT_EQ(seen[0].parts[0].content_type, "audio/wav");
    EXPECT_TRUE(seen[0].parts[0].content.starts_with("RIFF"));
    EXPECT_EQ(seen[0].parts[1].name, "definition");
    EXPECT_NE(seen[0].parts[1].content.find(R"("locales":["pt"])"), std::string::npos);
}

TEST_F(AzureStandIn, PhrasesBecomeSegmentsWithSpeakers) {
    constexpr const char* kMax = "18446744073709551615";
    // Status 201 is accepted. Text joins the combinedPhrases with a space ("one two"). Each phrase
    // becomes a segment in the order given, not sorted by offset, and keeps its untrimmed text;
    // the all-blank phrase is dropped. Speaker 3 becomes "3", while a blank or null speaker
    // becomes none. End is offset plus duration, so 600 + 400 ms gives 0.6–1.0, and 1 + 1 ms gives
    // 0.001–0.002. At the uint64 maximum, adding 1 ms does not change the double, so start and end
    // are equal.
    auto outcome = transcribe_answer(
        {201, std::string(R"({"durationMilliseconds":3000,"combinedPhrases":[{"text":"one"},{"text":"two"}],"phrases":[)") +
                  R"({"text":" one ","offsetMilliseconds":0,"durationMilliseconds":500,"speaker":3},)" +
                  R"({"text":"  ","offsetMilliseconds":500,"durationMilliseconds":100,"speaker":1},)" +
                  R"({"text":"two","offsetMilliseconds":600,"durationMilliseconds":400,"speaker":"  "},)" +
                  R"({"text":"end","offsetMilliseconds":)" + kMax + R"(,"durationMilliseconds":1,"speaker":"Guest"},)" +
                  R"({"text":"x","offsetMilliseconds":1,"durationMilliseconds":1,"speaker":null}]})"});
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->text, "one two");
    EXPECT_EQ(outcome->duration_s, 3.0);
    const double max_s = static_cast<double>(std::numeric_limits<std::uint64_t>::max()) / 1000.0;
    EXPECT_EQ(outcome->segments, (std::vector<TranscriptionSegment>{{" one ", "3", 0.0, 0.5},
                                                                     {"two", std::nullopt, 0.6, 1.0},
                                                                     {"end", "Guest", max_s, max_s},
                                                                     {"x", std::nullopt, 0.001, 0.002}}));
}

// When every combinedPhrases text is blank but phrases exist, the text is rebuilt by joining the
// phrase texts with a space ("a b"). With no phrases, the blank combined texts are still joined as
// they are: " " and "" give two spaces. The empty phrases array leaves segments unset.
TEST_F(AzureStandIn, TheTextFallsBackToThePhrases) {
    auto rebuilt = transcribe_answer({200, R"({"durationMilliseconds":1,"combinedPhrases":[{"text":" "}],"phrases":[)"
                                           R"({"text":"a","offsetMilliseconds":0,"durationMilliseconds":1},)"
                                           R"({"text":"b","offsetMilliseconds":1,"durationMilliseconds":1}]})"});
    ASSERT_TRUE(rebuilt) << rebuilt.error().display();
    EXPECT_EQ(rebuilt->text, "a b");
    auto blank = transcribe_answer({200, R"({"durationMilliseconds":1,"combinedPhrases":[{"text":" "},{"text":""}],"phrases":[]})"});
    ASSERT_TRUE(blank) << blank.error().display();
    EXPECT_EQ(blank->text, "  ");
    EXPECT_FALSE(blank->segments.has_value());
}

// A negative, fractional or boolean speaker, a negative duration, missing combinedPhrases, a
// repeated key and a body that is not JSON all give the same error. It always reports status 200,
// even when the server answered 201.
TEST_F(AzureStandIn, AnswersThatDoNotReadAreInvalidWithStatus200) {
    for (const ScriptedResponse& scripted : {
             ScriptedResponse{200, R"({"durationMilliseconds":1,"combinedPhrases":[],"phrases":[{"text":"a","offsetMilliseconds":0,"durationMilliseconds":1,"speaker":-1}]})"},
             ScriptedResponse{200, R"({"durationMilliseconds":1,"combinedPhrases":[],"phrases":[{"text":"a","offsetMilliseconds":0,"durationMilliseconds":1,"speaker":2.5}]})"},
             ScriptedResponse{200, R"({"durationMilliseconds":1,"combinedPhrases":[],"phrases":[{"text":"a","offsetMilliseconds":0,"durationMilliseconds":1,"speaker":true}]})"},
             ScriptedResponse{200, R"({"durationMilliseconds":-1,"combinedPhrases":[]})"},
             ScriptedResponse{200, R"({"durationMilliseconds":1})"},
             ScriptedResponse{200, R"({"durationMilliseconds":1,"durationMilliseconds":2,"combinedPhrases":[]})"},
             ScriptedResponse{201, "not json", "text/plain"},
         }) {
        auto outcome = transcribe_answer(scripted);
        ASSERT_FALSE(outcome) << scripted.body;
        EXPECT_EQ(outcome.error().display(), "API error (200): Azure returned an invalid transcription response.") << scripted.body;
    }
}

// A 302 with a Location header is reported through the status table rather than followed.
TEST_F(AzureStandIn, RefusalsRedirectsAndBrokenAnswers) {
    auto limited = transcribe_answer({429, "slow down", "text/plain"});
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().display(), "API error (429): Azure Speech rate limit reached. Wait and retry.");

    auto moved = transcribe_answer({302, "", "text/plain", {{"Location", "https://elsewhere.example/"}}});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().display(), "API error (302): Azure Speech could not transcribe this recording.");

    ScriptedResponse cut{200, R"({"durationMilliseconds")"};
    // The header announces 500 bytes but far fewer arrive, so reading fails and the outcome is a
    // network error, not a parse error, even though the status is 200.
    cut.announced_length = 500;
    auto broken = transcribe_answer(cut);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().display(), "Network error: Could not read the Azure transcription response.");
    EXPECT_EQ(requests().size(), 3u);  // nothing followed, nothing retried
}

TEST_F(AzureStandIn, ASlowResourceTimesOut) {
    answer.delay_ms = 2000;
    // The first limit of 200 ms is far under the server's 2 s delay, so the request times out.
    auto outcome = transcribe(wav_request(), AzureLimits{200ms, 15s, 290'000'000});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "Network error: Azure transcription timed out. Retry the recording.");
}

// The upload limit is compared with the size of the WAV that prepared_wav_upload produces. A limit
// equal to that size passes, and one byte less is refused as invalid audio before any connection,
// so only the first transcription reaches the server.
TEST_F(AzureStandIn, TheUploadLimitCountsThePreparedAudio) {
    auto prepared = prepared_wav_upload(wav_request());
    ASSERT_TRUE(prepared);
    const auto size = prepared->bytes.size();
    ASSERT_TRUE(transcribe(wav_request(), AzureLimits{300s, 15s, size}));
    auto over = transcribe(wav_request(), AzureLimits{300s, 15s, size - 1});
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().is<TranscriptionError::InvalidAudio>());
    EXPECT_EQ(over.error().display(), "Invalid audio: Audio exceeds the Azure upload limit. Split the recording into smaller files.");
    EXPECT_EQ(requests().size(), 1u);
}

// The audio path does not exist, yet the outcome is the language error and no request is sent,
// which shows the request language is checked before the audio is read.
TEST_F(AzureStandIn, ARequestLanguageIsCheckedBeforeTheAudio) {
    TranscriptionRequest request;
    request.audio_path = "/nonexistent/clip.wav";
    request.language = "zz";
    auto outcome = transcribe(std::move(request));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), std::string("Configuration error: ") + kLanguageError);
    EXPECT_TRUE(requests().empty());
}

// The warm-up is a HEAD to "/" without the subscription key, and its status is logged once at
// debug level.
TEST_F(AzureStandIn, PrewarmSendsAHeadToTheRootWithoutTheKey) {
    test::LogCapture log(log::Level::debug);
    AzureSpeechProvider(config(), AzureSpeechProvider::build_client()).prewarm();
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[0].target, "/");
    EXPECT_EQ(seen[0].headers.count("ocp-apim-subscription-key"), 0u);
    EXPECT_EQ(test::LogCapture::count(log.take(), "Azure Speech connection pre-warmed (status 200)"), 1u);

    // Without a client, or with an endpoint that fails the check, nothing is sent.
    AzureSpeechProvider(config()).prewarm();
    AzureSpeechProvider(config("https://res.cognitiveservices.azure.com:8443"), AzureSpeechProvider::build_client()).prewarm();
    EXPECT_EQ(requests().size(), 1u);
}

// The diarized copy sends diarization enabled while the original still sends it disabled, so the
// copy changes only itself while using the same client.
TEST_F(AzureStandIn, WithDiarizationMakesACopyThatSharesTheClientState) {
    AzureSpeechProvider provider(config(), AzureSpeechProvider::build_client());
    auto diarized = provider.with_diarization(true);
    ASSERT_NE(diarized, nullptr);
    ASSERT_TRUE(diarized->transcribe(wav_request()));
    ASSERT_TRUE(provider.transcribe(wav_request()));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].parts.at(1).content.find(R"("diarization":{"enabled":true})"), std::string::npos);
    EXPECT_NE(seen[1].parts.at(1).content.find(R"("diarization":{"enabled":false})"), std::string::npos);

    // With no client, both the provider and its diarized copy fail with the same initialization
    // error and send nothing, so the count stays at 2.
    AzureSpeechProvider without_client(config());
    auto copy = without_client.with_diarization(true);
    ASSERT_NE(copy, nullptr);
    // The cast gives both pointers one type so they fit in a single initializer list.
    for (auto* p : {static_cast<providers::TranscriptionProvider*>(&without_client), copy.get()}) {
        auto outcome = p->transcribe(wav_request());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().display(), "Network error: Could not initialize Azure connection.");
    }
    EXPECT_EQ(requests().size(), 2u);
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
