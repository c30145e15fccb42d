// The Sarvam client against a loopback stand-in: the fixed form it uploads,
// the lines it logs from the answer, and its refusals.
#include "features/transcription/cloud/sarvam.h"

#include "support/cloud_stand_in.h"
#include "support/log_capture.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using Lines = std::vector<std::string>;

class Sarvam : public ::testing::Test {
protected:
    // Builds a new provider for every call with key "k", model "saaras:v3" and configured language
    // "ta". The upload checks below show the key and model but never "ta".
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) {
        SarvamProvider provider("k", "saaras:v3", "ta", platform::http::build_http_client());
        return provider.transcribe(std::move(request));
    }
    test::CloudStandIn service_{"SORVANTA_ENDPOINT_SARVAM"};
};

// The request asks for "de", carries a prompt and claims an ogg upload. The form still holds only
// file, model and mode, so none of those request fields reach the service.
TEST_F(Sarvam, SendsNeitherLanguageNorTerms) {
    service_.answer(200, R"({"transcript":" namaste ","language_code":"hi-IN"})");
    auto request = test::wav_request();
    request.language = "de";
    request.prompt = "alpha, beta";
    request.mime_type = "audio/ogg";
    request.file_extension = "ogg";
    auto result = transcribe(std::move(request));
    ASSERT_TRUE(result) << result.error().display();
    // The detected language is only logged.
    EXPECT_EQ(*result, (providers::TranscriptionResult{.text = " namaste "}));

    auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/speech-to-text");
    EXPECT_EQ(sent[0].header("api-subscription-key"), "k");
    // Comparing the whole ordered list of part names shows that no language or prompt part was
    // added.
    EXPECT_EQ(test::form_part_names(sent[0]), (std::vector<std::string>{"file", "model", "mode"}));
    test::expect_wav_part(sent[0], "file");
    EXPECT_EQ(test::form_part(sent[0], "model")->content, "saaras:v3");
    EXPECT_EQ(test::form_part(sent[0], "mode")->content, "transcribe");
}

TEST_F(Sarvam, LogsWhatTheAnswerReports) {
    struct Case {
        const char* answer;
        Lines lines;
    };
    // The three answers are: transcript only, transcript with both optional fields, and both
    // fields set to null. Nulls log exactly as absent fields do. "ab" is reported as "2 chars".
    const Case cases[] = {
        {R"({"transcript":"ab"})", {"Sarvam transcription complete: 2 chars"}},
        {R"({"transcript":"ab","language_code":"hi-IN","request_id":"r-1"})",
         {"Sarvam detected language: hi-IN", "Sarvam request_id: r-1", "Sarvam transcription complete: 2 chars"}},
        {R"({"transcript":"ab","language_code":null,"request_id":null})", {"Sarvam transcription complete: 2 chars"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        service_.answer(200, c.answer);
        test::LogCapture log(log::Level::debug);
        ASSERT_TRUE(transcribe(test::wav_request()));
        Lines sarvam;
        for (const auto& line : log.take())
            if (line.find("Sarvam ") != std::string::npos && line.find("Transcribing") == std::string::npos) sarvam.push_back(line);
        ASSERT_EQ(sarvam.size(), c.lines.size());
        // A substring match lets each captured line carry whatever prefix the logger adds.
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_NE(sarvam[i].find(c.lines[i]), std::string::npos) << sarvam[i];
    }
}

TEST_F(Sarvam, RefusalsAndUnreadableAnswers) {
    test::LogCapture log(log::Level::error);
    // A 500 answer becomes an api error with the raw body and one error line that holds the full
    // URL, status and body.
    service_.answer(500, "x");
    auto refused = transcribe(test::wav_request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug(), TranscriptionError::api(500, "x").debug());
    EXPECT_EQ(test::LogCapture::count(log.take(), "Sarvam API error: " + service_.server().base_url() + "/speech-to-text 500 - x"), 1u);

    // A body that repeats a key is refused instead of taking either value. The failure is reported
    // as an api error with status 0.
    service_.answer(200, R"({"transcript":"a","transcript":"b"})");
    auto repeated = transcribe(test::wav_request());
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().debug(), TranscriptionError::api(0, "Failed to parse response: duplicate field `transcript`").debug());
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
