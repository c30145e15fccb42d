// `transcribe --provider mistral` through the built program, against a
// loopback stand-in of Mistral's service.
#include "support/cloud_cli.h"

#include <gtest/gtest.h>

namespace sorvanta {
namespace {

class MistralCli : public test::CloudCliTest {
protected:
    MistralCli() : CloudCliTest("SORVANTA_ENDPOINT_MISTRAL", "SORVANTA_MISTRAL_API_KEY") {}
};

TEST_F(MistralCli, UploadsTheSpeechAndPrintsTheText) {
    service_.answer(200, R"({"text":"Hallo zusammen."})");
    // Without --format the output is the bare text followed by a newline.
    auto r = transcribe({"--provider", "mistral", "--api-key", "k", "--language", "de"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "Hallo zusammen.\n");

    auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v1/audio/transcriptions");
    EXPECT_EQ(sent[0].header("x-api-key"), "k");
    EXPECT_EQ(sent[0].headers.count("authorization"), 0u);
    // The form parts must come in this order: the WAV file, then the fixed model name, then the
    // language taken from --language.
    EXPECT_EQ(test::form_part_names(sent[0]), (std::vector<std::string>{"file", "model", "language"}));
    test::expect_wav_part(sent[0], "file");
    EXPECT_EQ(test::form_part(sent[0], "model")->content, "voxtral-mini-latest");
    EXPECT_EQ(test::form_part(sent[0], "language")->content, "de");
}

TEST_F(MistralCli, RefusalsAndUnreadableAnswers) {
    service_.answer(401, "bad");
    auto refused = transcribe({"--provider", "mistral", "--api-key", "k"});
    EXPECT_EQ(refused.exit_code, 1) << refused;
    // Before the final error line, a refusal writes a log line with the full request URL, the
    // status and the body.
    EXPECT_NE(refused.err.find("Mistral API error: " + service_.server().base_url() + "/v1/audio/transcriptions 401 - bad"),
              std::string::npos)
        << refused;
    EXPECT_TRUE(refused.err.ends_with("Error: API error (401): bad\n")) << refused;

    service_.answer(200, R"({"model":"x"})");
    auto unreadable = transcribe({"--provider", "mistral", "--api-key", "k"});
    EXPECT_EQ(unreadable.exit_code, 1) << unreadable;
    // Unlike a refusal, an unreadable 200 answer is reported with status 0.
    EXPECT_TRUE(unreadable.err.starts_with("Error: API error (0): Failed to parse response: ")) << unreadable;
}

TEST_F(MistralCli, AnEmptyKeyIsRefusedForEveryKeyedClient) {
    // An empty --api-key fails the provider config check for each of these three providers, with
    // one identical error line.
    for (const char* provider : {"mistral", "meta", "sarvam"}) {
        auto r = transcribe({"--provider", provider, "--api-key", ""});
        EXPECT_EQ(r.exit_code, 1) << provider << r;
        EXPECT_EQ(r.err, "Error: Invalid provider config: API key is required\n") << provider;
    }
    // The config check runs before any upload, so service_ records no request.
    EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace sorvanta
