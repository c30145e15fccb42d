// `transcribe --provider sarvam` through the built program, against a
// loopback stand-in of Sarvam's service.
#include "support/cloud_cli.h"

#include <gtest/gtest.h>

namespace sorvanta {
namespace {

class SarvamCli : public test::CloudCliTest {
protected:
    // Passes the fixture the names of the variables that carry the service address and the API key
    // for this provider.
    SarvamCli() : CloudCliTest("SORVANTA_ENDPOINT_SARVAM", "SORVANTA_SARVAM_API_KEY") {}
};

TEST_F(SarvamCli, UploadsTheFixedFormAndLogsTheDetectedLanguage) {
    service_.answer(200, R"({"transcript":"namaste","language_code":"hi-IN"})");
    test::RunOptions info;
    // At info level the program writes the detected-language line to standard error, which the
    // check below looks for.
    info.env.emplace("SORVANTA_LOG", "info");
    auto r = transcribe({"--provider", "sarvam", "--api-key", "k", "--language", "de"}, info);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "namaste\n");
    EXPECT_NE(r.err.find("Sarvam detected language: hi-IN"), std::string::npos) << r;

    auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/speech-to-text");
    EXPECT_EQ(sent[0].header("api-subscription-key"), "k");
    // Exactly these three parts, in this order. The `--language de` given above is not sent, and
    // the language logged comes from the reply's language_code.
    EXPECT_EQ(test::form_part_names(sent[0]), (std::vector<std::string>{"file", "model", "mode"}));
    test::expect_wav_part(sent[0], "file");
    EXPECT_EQ(test::form_part(sent[0], "model")->content, "saaras:v3");
    EXPECT_EQ(test::form_part(sent[0], "mode")->content, "transcribe");
}

TEST_F(SarvamCli, ARefusal) {
    service_.answer(500, "x");
    auto r = transcribe({"--provider", "sarvam", "--api-key", "k"});
    EXPECT_EQ(r.exit_code, 1) << r;
    // A failed call logs the full URL, the status and the body. Standard error then ends with the
    // shorter user-facing error line, and the exit status is 1.
    EXPECT_NE(r.err.find("Sarvam API error: " + service_.server().base_url() + "/speech-to-text 500 - x"), std::string::npos) << r;
    EXPECT_TRUE(r.err.ends_with("Error: API error (500): x\n")) << r;
}

}  // namespace
}  // namespace sorvanta
