// `transcribe --provider meta` through the built program, against a loopback
// stand-in of Meta's service.
#include "support/cloud_cli.h"

#include <gtest/gtest.h>

namespace sorvanta {
namespace {

class MetaCli : public test::CloudCliTest {
protected:
    MetaCli() : CloudCliTest("SORVANTA_ENDPOINT_META", "SORVANTA_META_API_KEY") {}
};

TEST_F(MetaCli, UploadsTheRequestAndTheSpeech) {
    service_.answer(200, R"({"transcript":"hi there","audioDurationMs":61500})");
    auto r = transcribe({"--provider", "meta", "--api-key", "k\n", "--language", "en-US", "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r;
    // The answer's audioDurationMs of 61500 is printed as duration_s 61.5 in seconds; the JSON
    // output lists its keys alphabetically, with two-space indents and a closing newline.
    EXPECT_EQ(r.out, "{\n  \"duration_s\": 61.5,\n  \"provider\": \"meta\",\n  \"text\": \"hi there\"\n}\n");

    auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v1/asr/transcribe");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer k");
    // The multipart form must hold exactly two parts in this order: the JSON request first, then
    // the audio.
    ASSERT_EQ(test::form_part_names(sent[0]), (std::vector<std::string>{"request", "audio"}));
    EXPECT_EQ(sent[0].parts[0].filename, "");
    EXPECT_EQ(sent[0].parts[0].content_type, "application/json");
    // The language "en-US" is sent as the languageBias entry "English", alongside the fixed
    // encoding, mode and model.
    EXPECT_EQ(sent[0].parts[0].content,
              R"({"audioEncoding":"WAV","languageBias":["English"],"mode":"ENDPOINTING","model":"muse-voice-transcribe-1.0"})");
    test::expect_wav_part(sent[0], "audio");
}

TEST_F(MetaCli, RefusalsAndUnreadableAnswers) {
    // A 200 answer without a transcript field is still a failure: exit status 1 and a parse error
    // that keeps the status 200.
    service_.answer(200, R"({"turns":[]})");
    auto unreadable = transcribe({"--provider", "meta", "--api-key", "k"});
    EXPECT_EQ(unreadable.exit_code, 1) << unreadable;
    EXPECT_TRUE(unreadable.err.starts_with("Error: API error (200): Failed to parse Meta transcription response: ")) << unreadable;

    service_.answer(401, "nope");
    auto refused = transcribe({"--provider", "meta", "--api-key", "k"});
    EXPECT_EQ(refused.exit_code, 1) << refused;
    // The refusal's body is printed verbatim as the single error line, with nothing else on
    // standard error.
    EXPECT_EQ(refused.err, "Error: API error (401): nope\n");  // nothing logged
}

}  // namespace
}  // namespace sorvanta
