// The OpenAI-compatible clients (OpenAI and Groq) against a loopback
// stand-in: the form they upload, how the answer is read, what refusals and
// failures become.
#include "features/transcription/cloud/openai_compatible.h"

#include "features/audio/audio_encode.h"
#include "features/transcription/orchestrator.h"
#include "support/cloud_stand_in.h"
#include "support/fixtures.h"
#include "support/test_env.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionOutcome;
using providers::TranscriptionRequest;
using providers::TranscriptionSegment;
using test::ScriptedResponse;

// Encodes samples as WAV bytes for request bodies. The EXPECT marks the test failed if encoding
// fails.
audio::Bytes wav_request_bytes(const std::vector<int16_t>& samples) {
    auto wav = audio::write_wav_bytes(samples);
    EXPECT_TRUE(wav);
    return *wav;
}

// A one-second speech-like WAV with no hints, prompt or language. The argument to speech_like is
// in seconds, as the 45-second case below shows.
TranscriptionRequest small_request() {
    TranscriptionRequest r;
    r.audio_data = wav_request_bytes(test::speech_like(1));
    return r;
}

TranscriptionOutcome transcribe_answer(const std::string& body) {
    auto request = test::wav_request(std::vector<int16_t>(1600, 0));
    request.mime_type = "audio/wav";
    request.file_extension = "wav";
    return test::round_trip(
               "SORVANTA_ENDPOINT_OPENAI", {200, body},
               [] { return std::make_shared<OpenAiProvider>("key", "whisper-1", std::nullopt, platform::http::build_http_client()); },
               std::move(request))
        .outcome;
}

// Goes through transcribe_file_pipeline rather than the provider alone. The 45 s WAV goes out as
// Opus in Ogg, and its length is about 45.2 s because 200 ms of silence is appended.
TEST(OpenAiCompatible, ShortFileIsOneOpusRequestWithTheFormFields) {
    test::CloudStandIn service("");
    service.answer(200, R"({"text":" hello  www.example.com there ","language":"en","duration":45.2})");
    // The base URL passed here ends in "/openai/v1", so the request path becomes
    // "/openai/v1/audio/transcriptions".
    auto provider = std::make_shared<GroqProvider>("k-1", "whisper-large-v3-turbo", service.base_url() + "/openai/v1", "de",
                                                   platform::http::build_http_client());
    TranscriptionRequest request;
    request.audio_path = "talk.wav";
    request.audio_data = wav_request_bytes(test::speech_like(45));
    request.prompt = "alpha, beta gamma, delta";
    auto result = transcribe_file_pipeline(std::move(request), provider, providers::TranscriptionProviderId::Groq);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, "hello there");
    EXPECT_DOUBLE_EQ(result->duration_s, 45.2);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(r.header("authorization"), "Bearer k-1");
    EXPECT_EQ(test::form_part_names(r), (std::vector<std::string>{"file", "model", "response_format", "language", "prompt"}));
    EXPECT_EQ(r.parts[0].filename, "audio.ogg");
    EXPECT_EQ(r.parts[0].content_type, "audio/ogg");
    EXPECT_NEAR(test::ogg_seconds(r.parts[0].content), 45.2, 0.05);  // 200 ms of silence appended
    EXPECT_EQ(r.parts[1].content, "whisper-large-v3-turbo");
    EXPECT_EQ(r.parts[2].content, "verbose_json");
    EXPECT_EQ(r.parts[3].content, "de");
    // The multi-word entry "beta gamma" is dropped from the prompt, leaving "alpha, delta".
    EXPECT_EQ(r.parts[4].content, "alpha, delta");
}

TEST(OpenAiCompatible, OpenAiFormAndErrorMapping) {
    test::CloudStandIn service("SORVANTA_ENDPOINT_OPENAI");
    auto client = platform::http::build_http_client();

    struct FormCase { std::string model, format, language_field; };
    // The model name chooses the form: "whisper-1" asks for verbose_json, "gpt-transcribe" asks
    // for json and sends its language as "languages[]", and any other model gets json with
    // "language".
    for (const auto& c : {FormCase{"whisper-1", "verbose_json", "language"}, FormCase{"gpt-transcribe", "json", "languages[]"},
                          FormCase{"other-model", "json", "language"}}) {
        service.answer(200, R"({"text":"ok"})");
        OpenAiProvider provider("key", c.model, "fr", client);
        ASSERT_TRUE(provider.transcribe(small_request()));
        const auto r = service.requests().back();
        EXPECT_EQ(r.path, "/v1/audio/transcriptions");
        // Four parts, because small_request carries no prompt.
        ASSERT_EQ(r.parts.size(), 4u);
        EXPECT_EQ(r.parts[0].filename, "audio.wav");
        EXPECT_EQ(r.parts[0].content_type, "audio/wav");
        EXPECT_EQ(r.parts[2].content, c.format) << c.model;
        EXPECT_EQ(r.parts[3].name, c.language_field) << c.model;
        EXPECT_EQ(r.parts[3].content, "fr");
    }

    struct ErrorCase { int status; std::string body; std::string display; };
    // A non-2xx status keeps that status and the raw body, even an empty one. An unreadable 200
    // answer reports status 0. Duplicate keys and a wrong type for "text" are refused.
    const ErrorCase errors[] = {
        {429, "slow down", "API error (429): slow down"},
        {500, "", "API error (500): "},
        {200, "{}", "API error (0): Failed to parse response: missing field `text`"},
        {200, R"({"text":1})", "API error (0): Failed to parse response: invalid type for `text`: integer, expected a string"},
        {200, R"({"text":"a","text":"b"})", "API error (0): Failed to parse response: duplicate field `text`"},
    };
    OpenAiProvider provider("key", "gpt-transcribe", std::nullopt, client);
    for (const auto& e : errors) {
        service.answer(e.status, e.body);
        auto result = provider.transcribe(small_request());
        ASSERT_FALSE(result) << e.body;
        EXPECT_EQ(result.error().display(), e.display);
    }
    service.answer(200, "not json");
    auto garbage = provider.transcribe(small_request());
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().display().starts_with("API error (0): Failed to parse response: "));

    // A body cut short: an error status keeps its status with an empty text,
    // a success cannot be read.
    for (int status : {500, 200}) {
        ScriptedResponse cut{status, "12345"};
        // The response announces 100 bytes but delivers 5, so the body is cut short.
        cut.announced_length = 100;
        service.answer(cut);
        auto outcome = provider.transcribe(small_request());
        ASSERT_FALSE(outcome);
        if (status == 500) {
            EXPECT_EQ(outcome.error().display(), "API error (500): ");
        } else {
            EXPECT_TRUE(outcome.error().display().starts_with("API error (0): Failed to parse response: ")) << outcome.error().display();
        }
    }

    // WAV bytes under Ogg hints are labelled as what they are.
    service.answer(200, R"({"text":"ok"})");
    auto hinted = small_request();
    hinted.mime_type = "audio/ogg";
    hinted.file_extension = "ogg";
    ASSERT_TRUE(provider.transcribe(hinted));
    EXPECT_EQ(service.requests().back().parts[0].filename, "audio.wav");
    EXPECT_EQ(service.requests().back().parts[0].content_type, "audio/wav");

    // A missing "segments" key leaves segments unset, whereas an empty array yields a present but
    // empty list. A null duration reads as 0.0.
    service.answer(200, R"({"text":"only"})");
    auto plain = provider.transcribe(small_request());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->segments.has_value());
    EXPECT_EQ(plain->duration_s, 0.0);
    service.answer(200, R"({"text":"t","segments":[],"duration":null})");
    auto empty_segments = provider.transcribe(small_request());
    ASSERT_TRUE(empty_segments);
    ASSERT_TRUE(empty_segments->segments.has_value());
    EXPECT_TRUE(empty_segments->segments->empty());

    // Ogg chunk bytes with a capitalised hint go out unchanged.
    auto ogg = audio::encode_opus_ogg(test::speech_like(1));
    ASSERT_TRUE(ogg);
    service.answer(200, R"({"text":"ok"})");
    TranscriptionRequest chunk;
    chunk.audio_data = *ogg;
    chunk.mime_type = "audio/ogg";
    chunk.file_extension = "OGG";
    ASSERT_TRUE(provider.transcribe(chunk));
    const auto sent = service.requests().back();
    EXPECT_EQ(sent.parts[0].filename, "audio.OGG");
    EXPECT_EQ(sent.parts[0].content, std::string(ogg->begin(), ogg->end()));
}

TEST(OpenAiCompatible, RefusesUnsafeKeysAndReportsNetworkFailures) {
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails as
    // a NetworkError.
    test::ScopedEnv endpoint("SORVANTA_ENDPOINT_OPENAI", "http://127.0.0.1:1");
    OpenAiProvider unreachable("key", "m", std::nullopt, platform::http::build_http_client());
    auto down = unreachable.transcribe(small_request());
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().is<TranscriptionError::NetworkError>()) << down.error().debug();

    // A key containing CR/LF is refused before sending. The error names the `Authorization` header
    // rather than repeating the key.
    OpenAiProvider injected("key\r\nX-Other: 1", "m", std::nullopt, platform::http::build_http_client());
    auto refused = injected.transcribe(small_request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Network error: header `Authorization` contains an invalid character");

    // The key is checked before the base URL, so an empty key is reported even when the URL is
    // empty too.
    EXPECT_EQ(providers::validate_base_url("", "m", "").error(), "API key is required");
    EXPECT_EQ(providers::validate_base_url("k", "m", "").error(), "Base URL is required");
}

TEST(OpenAiCompatibleAnswer, ReadsTextDurationAndSegments) {
    // Unknown keys, nested objects and a null language are ignored. Without "duration" or
    // "segments", the duration is 0.0 and segments stay unset.
    auto plain = transcribe_answer(R"({"text":"hello","language":null,"other":{"x":1}})");
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_EQ(plain->text, "hello");
    EXPECT_EQ(plain->duration_s, 0.0);
    EXPECT_FALSE(plain->segments.has_value());

    // A segment's "id" is ignored. Segments carry no speaker, and 2.5 s comes straight from
    // "duration".
    auto verbose = transcribe_answer(
        R"({"text":"a b","language":"en","duration":2.5,"segments":[{"id":0,"start":0,"end":1.25,"text":"a"},)"
        R"({"start":1.25,"end":2.5,"text":"b"}]})");
    ASSERT_TRUE(verbose) << verbose.error().display();
    EXPECT_EQ(verbose->duration_s, 2.5);
    ASSERT_TRUE(verbose->segments.has_value());
    EXPECT_EQ(*verbose->segments, (std::vector<TranscriptionSegment>{{"a", std::nullopt, 0.0, 1.25}, {"b", std::nullopt, 1.25, 2.5}}));
}

TEST(OpenAiCompatibleAnswer, AnAnswerThatDoesNotReadIsAnApiErrorWithItsStatus) {
    // Every unreadable body here reports status 0 despite the 200 reply. Duplicate keys are caught
    // inside segment objects too, and nested fields are named by dotted path such as
    // `segments.end`.
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "Failed to parse response: missing field `text`"},
        {R"({"text":"a","text":"b"})", "Failed to parse response: duplicate field `text`"},
        {R"({"text":"a","segments":[{"start":0,"end":1,"text":"a","text":"b"}]})",
         "Failed to parse response: duplicate field `text`"},
        {R"({"text":5})", "Failed to parse response: invalid type for `text`: integer, expected a string"},
        {R"({"text":"a","duration":"long"})", "Failed to parse response: invalid type for `duration`: string, expected f64"},
        {R"({"text":"a","segments":[{"start":0,"text":"a"}]})", "Failed to parse response: missing field `segments.end`"},
    };
    for (const auto& [body, message] : cases) {
        auto outcome = transcribe_answer(body);
        ASSERT_FALSE(outcome) << body;
        const auto* api = outcome.error().as<TranscriptionError::ApiError>();
        ASSERT_NE(api, nullptr) << body;
        EXPECT_EQ(api->status, 0) << body;
        EXPECT_EQ(api->message, message) << body;
    }
    // An empty body, non-JSON, unterminated JSON and trailing text after a valid object all fail.
    // Only the message prefix is fixed, not the parser's detail.
    for (const char* body : {"", "not json", "[", "{\"text\":\"a\"} x"}) {
        auto outcome = transcribe_answer(body);
        ASSERT_FALSE(outcome) << body;
        const auto* api = outcome.error().as<TranscriptionError::ApiError>();
        ASSERT_NE(api, nullptr) << body;
        EXPECT_TRUE(api->message.starts_with("Failed to parse response: ")) << api->message;
    }
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
