// The OpenAI-compatible client against a loopback stand-in: how its answer is read.
#include "features/transcription/cloud/openai_compatible.h"

#include "support/stand_in_server.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionOutcome;
using providers::TranscriptionRequest;
using providers::TranscriptionSegment;
using test::ScriptedResponse;
using test::StandInServer;

TranscriptionOutcome transcribe_answer(const std::string& body) {
    StandInServer server([&](const test::RecordedRequest&) { return ScriptedResponse{200, body}; });
    auto request = test::wav_request(std::vector<int16_t>(1600, 0));
    request.mime_type = "audio/wav";
    request.file_extension = "wav";
    OpenAiCompatibleCall call;
    call.url = server.base_url() + "/v1/audio/transcriptions";
    call.api_key = "key";
    call.model = "whisper-1";
    call.response_format = "verbose_json";
    call.display_name = "OpenAI";
    return transcribe_openai_compatible(std::move(request), *platform::http::build_http_client(), call);
}

TEST(OpenAiCompatibleAnswer, ReadsTextDurationAndSegments) {
    auto plain = transcribe_answer(R"({"text":"hello","language":null,"other":{"x":1}})");
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_EQ(plain->text, "hello");
    EXPECT_EQ(plain->duration_s, 0.0);
    EXPECT_FALSE(plain->segments.has_value());

    auto verbose = transcribe_answer(
        R"({"text":"a b","language":"en","duration":2.5,"segments":[{"id":0,"start":0,"end":1.25,"text":"a"},)"
        R"({"start":1.25,"end":2.5,"text":"b"}]})");
    ASSERT_TRUE(verbose) << verbose.error().display();
    EXPECT_EQ(verbose->duration_s, 2.5);
    ASSERT_TRUE(verbose->segments.has_value());
    EXPECT_EQ(*verbose->segments, (std::vector<TranscriptionSegment>{{"a", std::nullopt, 0.0, 1.25}, {"b", std::nullopt, 1.25, 2.5}}));
}

TEST(OpenAiCompatibleAnswer, AnAnswerThatDoesNotReadIsAnApiErrorWithStatusZero) {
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
