// The Baseten client against a loopback stand-in: the deployment's address,
// the JSON body with the audio in base64, and how segments become the result.
#include "features/transcription/cloud/baseten.h"

#include "platform/hashes.h"
#include "support/cloud_stand_in.h"
#include "support/log_capture.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionSegment;

// Runs the Baseten provider against a scripted loopback server whose address comes from
// SORVANTA_ENDPOINT_BASETEN: a template in which the model id fills the braces to form the host.
// The fixture's transcribe builds a provider with key "k", a model id and an optional configured
// language, and the tests read the recorded requests to check host, path, headers and the exact
// JSON body. Further tests cover how segments make the text and duration, how refusals and
// unreadable answers become errors, which model ids are refused before anything is sent, and the
// order of validate's checks.
class Baseten : public ::testing::Test {
protected:
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request, std::string model_id = "abc123",
                                               std::optional<std::string> language = std::nullopt) {
        BasetenProvider provider("k", std::move(model_id), std::move(language), platform::http::build_http_client());
        return provider.transcribe(std::move(request));
    }
    // libcurl takes every *.localhost name for the loopback address.
    test::CloudStandIn service_{"SORVANTA_ENDPOINT_BASETEN", "http://model-{}.localhost"};
};

TEST_F(Baseten, PostsTheAudioToTheDeploymentsHost) {
    service_.answer(200, R"({"segments":[]})");
    auto request = test::wav_request();
    request.language = "fr";
    // The request's "fr" wins over the configured "de", as the body below shows.
    ASSERT_TRUE(transcribe(std::move(request), "abc123", "de"));
    ASSERT_TRUE(transcribe(test::wav_request(), "Model-7"));

    auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 2u);
    const std::string port = std::to_string(service_.server().port());
    EXPECT_EQ(sent[0].header("host"), "model-abc123.localhost:" + port);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/environments/production/predict");
    EXPECT_EQ(sent[0].header("api-key"), "k");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    auto body = nlohmann::json::parse(sent[0].body);
    const std::string b64 = body["whisper_input"]["audio"]["audio_b64"];
    // The exact body fixes key order and spacing: the language sits beside the audio inside
    // whisper_input.
    EXPECT_EQ(sent[0].body, R"({"whisper_input":{"audio":{"audio_b64":")" + b64 + R"("},"language":"fr"}})");
    // A strict decode shows the audio field is well-formed base64 and that its bytes are a WAV.
    auto wav = platform::base64_decode(b64, platform::Base64::strict);
    ASSERT_TRUE(wav);
    EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");

    // No language anywhere: only the audio.
    EXPECT_EQ(sent[1].header("host"), "model-Model-7.localhost:" + port);
    // With no language from the request or the config, whisper_input holds only the audio.
    EXPECT_EQ(nlohmann::json::parse(sent[1].body)["whisper_input"].size(), 1u);
}

// Segment texts are joined with no separator, so " Hello" and " world." give " Hello world.". The
// duration equals the last end_time, 2.0, and unknown fields are ignored. With no segments, the
// text is empty and segments is an empty list rather than unset.
TEST_F(Baseten, SegmentsMakeTheResult) {
    service_.answer(200, R"({"segments":[{"start_time":0,"end_time":1.2,"text":" Hello"},)"
                         R"({"start_time":1.2,"end_time":2.0,"text":" world.","extra":1}],"other":true})");
    auto two = transcribe(test::wav_request());
    ASSERT_TRUE(two) << two.error().display();
    EXPECT_EQ(two->text, " Hello world.");
    EXPECT_EQ(two->segments, (std::vector<TranscriptionSegment>{{" Hello", std::nullopt, 0.0, 1.2}, {" world.", std::nullopt, 1.2, 2.0}}));
    EXPECT_EQ(two->duration_s, 2.0);

    service_.answer(200, R"({"segments":[]})");
    auto none = transcribe(test::wav_request());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (providers::TranscriptionResult{.text = "", .segments = std::vector<TranscriptionSegment>{}}));
}

// An HTTP refusal keeps its status and its body as the message, and is logged once. A 200 body
// that fails to parse is an API error with status 0, whose message names the missing field path,
// such as segments.end_time.
TEST_F(Baseten, RefusalsAndUnreadableAnswers) {
    test::LogCapture log(log::Level::error);
    service_.answer(401, "unauthorized");
    auto refused = transcribe(test::wav_request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug(), TranscriptionError::api(401, "unauthorized").debug());
    EXPECT_EQ(test::LogCapture::count(log.take(), "Baseten API error: 401 - unauthorized"), 1u);

    const std::pair<const char*, const char*> unreadable[] = {
        {R"({"output":[]})", "Failed to parse response: missing field `segments`"},
        {R"({"segments":[{"start_time":0,"text":"a"}]})", "Failed to parse response: missing field `segments.end_time`"},
    };
    for (const auto& [answer, message] : unreadable) {
        service_.answer(200, answer);
        auto r = transcribe(test::wav_request());
        ASSERT_FALSE(r) << answer;
        EXPECT_EQ(r.error().debug(), TranscriptionError::api(0, message).debug());
    }
}

// Ids containing a dot, colon, space, slash, at sign, non-ASCII bytes or CR LF would change or
// break the host, so they are refused as network errors before any request. 57 characters plus the
// six of "model-" make a 63-character label, which is accepted; 58 is refused.
TEST_F(Baseten, AModelIdMustStayInsideTheHost) {
    for (const char* id : {"x.example.net/", "a:1", "a b", "a/b", "a@b", "caf\xc3\xa9", "a\r\nb"}) {
        auto r = transcribe(test::wav_request(), id);
        ASSERT_FALSE(r) << id;
        EXPECT_TRUE(r.error().is<TranscriptionError::NetworkError>()) << r.error().display();
    }
    EXPECT_FALSE(baseten_predict_url(std::string(58, 'a')));
    EXPECT_TRUE(baseten_predict_url(std::string(57, 'a')));
    EXPECT_TRUE(service_.requests().empty());
}

// The key is checked before the model id, so an empty pair reports the key.
TEST(BasetenValidate, KeyThenModelId) {
    auto validate = [](std::string key, std::string id) {
        return BasetenProvider(std::move(key), std::move(id), std::nullopt, platform::http::build_http_client()).validate();
    };
    EXPECT_EQ(validate("", "").error(), "API key is required");
    EXPECT_EQ(validate("k", "").error(), "Model ID is required");
    EXPECT_TRUE(validate("k", "abc"));
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
