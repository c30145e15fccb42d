// `transcribe --provider baseten` through the built program, against a
// loopback stand-in of a Baseten deployment (libcurl takes every *.localhost
// name for the loopback address, so the model id can stay in the host).
#include "platform/hashes.h"
#include "support/cloud_cli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sorvanta {
namespace {

// The fixture takes the endpoint variable, the key variable and a base URL with {} for the model
// id. Each deployment therefore gets its own *.localhost host.
class BasetenCli : public test::CloudCliTest {
protected:
    BasetenCli() : CloudCliTest("SORVANTA_ENDPOINT_BASETEN", "SORVANTA_BASETEN_API_KEY", "http://model-{}.localhost") {}
};

TEST_F(BasetenCli, PostsTheSpeechToTheDeployment) {
    service_.answer(200, R"({"segments":[{"start_time":0,"end_time":1.2,"text":" Hello"},)"
                         R"({"start_time":1.2,"end_time":2.0,"text":" world."}]})");
    auto r = transcribe({"--provider", "baseten", "--api-key", "k", "--model-id", "abc123", "--language", "fr"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "Hello world.\n");

    auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("host"), "model-abc123.localhost:" + std::to_string(service_.server().port()));
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/environments/production/predict");
    EXPECT_EQ(sent[0].header("api-key"), "k");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    // The audio is pulled out first, then the whole body is compared. That pins the key order and
    // excludes any other field.
    const std::string b64 = nlohmann::json::parse(sent[0].body)["whisper_input"]["audio"]["audio_b64"];
    EXPECT_EQ(sent[0].body, R"({"whisper_input":{"audio":{"audio_b64":")" + b64 + R"("},"language":"fr"}})");
    // The first 44 bytes are the WAV header; the checks pin its RIFF tag, channel count and sample
    // rate.
    auto wav = platform::base64_decode(b64, platform::Base64::strict);
    ASSERT_TRUE(wav && wav->size() > 44);
    const std::string header(wav->begin(), wav->begin() + 44);
    EXPECT_EQ(header.substr(0, 4), "RIFF");
    EXPECT_EQ(header.substr(22, 2), std::string("\x01\x00", 2));  // mono
    EXPECT_EQ(header.substr(24, 4), std::string("\x80\x3e\x00\x00", 4));  // 16000 Hz
}

TEST_F(BasetenCli, RefusalsAndHostileModelIds) {
    auto hostile = transcribe({"--provider", "baseten", "--api-key", "k", "--model-id", "x.example.net/"});
    EXPECT_EQ(hostile.exit_code, 1) << hostile;
    EXPECT_TRUE(hostile.err.starts_with("Error: Network error: ")) << hostile;
    EXPECT_TRUE(service_.requests().empty());

    // A 401 is reported twice, as a detailed log line and as the final error.
    service_.answer(401, "unauthorized");
    auto refused = transcribe({"--provider", "baseten", "--api-key", "k", "--model-id", "abc123"});
    EXPECT_EQ(refused.exit_code, 1) << refused;
    EXPECT_NE(refused.err.find("Baseten API error: 401 - unauthorized"), std::string::npos) << refused;
    EXPECT_TRUE(refused.err.ends_with("Error: API error (401): unauthorized\n")) << refused;
}

}  // namespace
}  // namespace sorvanta
