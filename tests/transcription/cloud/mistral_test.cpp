// The Mistral client against a loopback stand-in: the form it uploads, its
// bias terms, and what its refusals become.
#include "features/transcription/cloud/mistral.h"

#include "support/cloud_stand_in.h"
#include "support/log_capture.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionRequest;
using Names = std::vector<std::string>;

// The fixture builds a new MistralProvider per call. It defaults to key "k" and no configured
// language, so each test can vary key and language independently.
class Mistral : public ::testing::Test {
protected:
    providers::TranscriptionOutcome transcribe(TranscriptionRequest request, std::optional<std::string> language = std::nullopt,
                                               std::string key = "k") {
        MistralProvider provider(std::move(key), "voxtral-mini-latest", std::move(language), platform::http::build_http_client());
        return provider.transcribe(std::move(request));
    }
    test::CloudStandIn service_{"SORVANTA_ENDPOINT_MISTRAL"};
};

// The answer text " Hallo. " is kept untrimmed. The answer's "model" is not copied into the
// result, which must equal a result holding only that text.
TEST_F(Mistral, UploadsTheWavWithKeyModelAndLanguage) {
    service_.answer(200, R"({"text":" Hallo. ","model":"x"})");
    auto request = test::wav_request();
    // The pipeline's hints name Ogg, but the bytes sent are the prepared WAV.
    request.mime_type = "audio/ogg";
    request.file_extension = "ogg";
    request.language = "de";
    auto result = transcribe(std::move(request), "fr");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, (providers::TranscriptionResult{.text = " Hallo. "}));

    auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v1/audio/transcriptions");
    // The key travels in x-api-key and no Authorization header is sent.
    EXPECT_EQ(sent[0].header("x-api-key"), "k");
    EXPECT_EQ(sent[0].headers.count("authorization"), 0u);
    // Parts go out in the order file, model, language, and the language part is present only when
    // some language is known.
    EXPECT_EQ(test::form_part_names(sent[0]), (Names{"file", "model", "language"}));
    test::expect_wav_part(sent[0], "file");
    EXPECT_EQ(test::form_part(sent[0], "model")->content, "voxtral-mini-latest");
    EXPECT_EQ(test::form_part(sent[0], "language")->content, "de");  // the request's language wins

    // The configured language stands in; with neither there is no field.
    ASSERT_TRUE(transcribe(test::wav_request(), "fr"));
    EXPECT_EQ(test::form_part(service_.requests().at(1), "language")->content, "fr");
    ASSERT_TRUE(transcribe(test::wav_request()));
    EXPECT_EQ(test::form_part_names(service_.requests().at(2)), (Names{"file", "model"}));
}

TEST_F(Mistral, DictionaryTermsGoInOneBareCommaField) {
    service_.answer(200, R"({"text":"x"})");
    // Each case pairs a prompt with the expected context_bias part (nullopt means no part at all)
    // and the warning text expected, if any.
    struct Case {
        std::optional<std::string> prompt;
        std::optional<std::string> context_bias;
        const char* warning;
    };
    // Worked cases: "alpha, beta" is trimmed and rejoined with a bare comma as "alpha,beta".
    // Entries containing a space are skipped and counted, so two multi-word entries leave no field
    // at all. An empty prompt still sends an empty field, while no prompt sends none.
    const Case cases[] = {
        {"alpha, beta", "alpha,beta", nullptr},
        {"New York, Los Angeles", std::nullopt, "Mistral: skipped 2 multi-word dictionary entries (not supported)"},
        {"Kubernetes, New York, gRPC", "Kubernetes,gRPC", "Mistral: skipped 1 multi-word dictionary entries (not supported)"},
        {"", "", nullptr},
        {std::nullopt, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt.value_or("<none>"));
        // A fresh capture per case means the warning count is checked for that upload alone.
        test::LogCapture log(log::Level::warn);
        auto request = test::wav_request();
        request.prompt = c.prompt;
        ASSERT_TRUE(transcribe(std::move(request)));
        const auto* bias = test::form_part(service_.requests().back(), "context_bias");
        ASSERT_EQ(bias != nullptr, c.context_bias.has_value());
        if (bias) {
            EXPECT_EQ(bias->content, *c.context_bias);
        }
        auto lines = log.take();
        ASSERT_EQ(lines.size(), c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
        }
    }
}

TEST_F(Mistral, RefusalsAndUnreadableAnswers) {
    // The error log line must carry the full URL, the status and the response body.
    test::LogCapture log(log::Level::error);
    service_.answer(401, "bad");
    auto refused = transcribe(test::wav_request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug(), TranscriptionError::api(401, "bad").debug());
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Mistral API error: " + service_.server().base_url() + "/v1/audio/transcriptions 401 - bad"),
              std::string::npos)
        << lines[0];

    // A readable HTTP status with an unparsable body yields status 0 here, unlike the Meta client,
    // which keeps the status.
    service_.answer(200, R"({"model":"x"})");
    auto unreadable = transcribe(test::wav_request());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().debug(), TranscriptionError::api(0, "Failed to parse response: missing field `text`").debug());
}

// Both inputs are rejected before any bytes are sent. A MIME type containing a space fails as
// InvalidAudio. A key with CR/LF fails as a NetworkError that names the x-api-key header but does
// not echo the key.
TEST_F(Mistral, BadInputIsRefusedBeforeSending) {
    auto request = test::wav_request();
    request.mime_type = "audio wav";
    auto bad_type = transcribe(std::move(request));
    ASSERT_FALSE(bad_type);
    EXPECT_TRUE(bad_type.error().is<TranscriptionError::InvalidAudio>()) << bad_type.error().display();

    auto bad_key = transcribe(test::wav_request(), std::nullopt, "secret\r\nX-Other: 1");
    ASSERT_FALSE(bad_key);
    ASSERT_TRUE(bad_key.error().is<TranscriptionError::NetworkError>()) << bad_key.error().display();
    EXPECT_NE(bad_key.error().display().find("x-api-key"), std::string::npos) << bad_key.error().display();
    EXPECT_EQ(bad_key.error().display().find("secret"), std::string::npos);
    EXPECT_TRUE(service_.requests().empty());
}

// Validation checks presence only: the key is reported before the model, and a whitespace-only key
// " " passes.
TEST(MistralValidate, CommonCheck) {
    auto validate = [](std::string key, std::string model) {
        return MistralProvider(std::move(key), std::move(model), std::nullopt, platform::http::build_http_client()).validate();
    };
    EXPECT_EQ(validate("", "").error(), "API key is required");
    EXPECT_EQ(validate("k", "").error(), "Model is required");
    EXPECT_TRUE(validate(" ", "m"));
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
