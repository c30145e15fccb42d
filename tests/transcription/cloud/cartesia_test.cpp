// The Cartesia client against a loopback stand-in: its form, its answer,
// its checks and its warm-up.
#include "features/transcription/cloud/cartesia.h"

#include "support/cloud_stand_in.h"
#include "support/log_capture.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionRequest;
using providers::TranscriptionSegment;
using test::ScriptedResponse;
using test::StandInServer;

// Tests the Cartesia provider against a scripted loopback server reached through
// SORVANTA_ENDPOINT_CARTESIA. run builds a provider with key " k", batch model ink-whisper,
// realtime model ink-2 and an optional configured language, and sends one request through
// test::round_trip. It returns the outcome together with the recorded requests and the log
// captured at the given level. The tests check the multipart form and headers, how text, words and
// duration are read, that failures log nothing, validate's refusal of blank values, and that the
// HEAD warm-up logs rather than fails when nothing answers.
test::Exchange run(TranscriptionRequest request, ScriptedResponse answer, std::optional<std::string> language = std::nullopt,
                   log::Level level = log::Level::warn) {
    return test::round_trip(
        "SORVANTA_ENDPOINT_CARTESIA", std::move(answer),
        [&] {
            return std::make_shared<CartesiaProvider>(" k", "ink-whisper", "ink-2", std::move(language), false,
                                                      platform::http::build_http_client());
        },
        std::move(request), level);
}

// Form fields come in the order file, model, language. A request language wins over the configured
// one, and the language field is left out when neither applies.
TEST(Cartesia, SendsTheFormWithTheVersionHeader) {
    struct Case {
        std::optional<std::string> configured, requested;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {{}, {}, {"file=audio.wav", "model=ink-whisper"}},
        {"de", {}, {"file=audio.wav", "model=ink-whisper", "language=de"}},
        {"de", "fr", {"file=audio.wav", "model=ink-whisper", "language=fr"}},
        {"de", "", {"file=audio.wav", "model=ink-whisper"}},  // an empty request language suppresses the configured one
    };
    for (const auto& c : cases) {
        auto request = test::wav_request(0.1, 8000);
        request.language = c.requested;
        // The bytes sent are always the prepared WAV, and so is their label.
        request.mime_type = "audio/ogg";
        request.file_extension = "ogg";
        auto e = run(std::move(request), {200, R"({"text":"hi"})"}, c.configured);
        ASSERT_TRUE(e.outcome) << e.outcome.error().display();
        ASSERT_EQ(e.seen.size(), 1u);
        const auto& seen = e.seen[0];
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, "/stt");
        EXPECT_EQ(seen.header("authorization"), "Bearer  k");  // the key as configured, untrimmed
        EXPECT_EQ(seen.header("cartesia-version"), "2026-03-01");
        EXPECT_EQ(test::form_fields(seen), c.parts);
        EXPECT_EQ(seen.parts[0].content_type, "audio/wav");
        EXPECT_EQ(seen.parts[0].content.substr(0, 4), "RIFF");
    }
}

// Text is trimmed, and a missing text gives "". Null duration or words count as absent. Words
// become segments, with blank words dropped but other words kept untrimmed, and a missing start or
// end is read as 0. Without a duration, it comes from the word ends even when that word was
// dropped: " " ending at 1 gives 1. An explicit 12.5 wins over the last end of 11.
TEST(Cartesia, ReadsTextWordsAndDuration) {
    struct Case {
        const char* body;
        std::string text;
        std::optional<std::vector<TranscriptionSegment>> segments;
        double duration;
    };
    const Case cases[] = {
        {R"({"text":"  hi  "})", "hi", std::nullopt, 0},
        {R"({})", "", std::nullopt, 0},
        {R"({"text":"a","duration":null,"words":null})", "a", std::nullopt, 0},
        {R"({"text":"","words":[{"word":" ","start":0,"end":1}]})", "", std::vector<TranscriptionSegment>{}, 1},
        {R"({"text":"a b","duration":12.5,"words":[{"word":"a","start":0,"end":5},{"word":"b","start":6,"end":11}]})", "a b",
         std::vector<TranscriptionSegment>{{"a", std::nullopt, 0, 5}, {"b", std::nullopt, 6, 11}}, 12.5},
        {R"({"text":"a","words":[{"word":" a "},{"word":""}]})", "a",
         std::vector<TranscriptionSegment>{{" a ", std::nullopt, 0, 0}}, 0},
    };
    for (const auto& c : cases) {
        auto e = run(test::wav_request(0.1, 8000), {200, c.body});
        ASSERT_TRUE(e.outcome) << c.body << ": " << e.outcome.error().display();
        EXPECT_EQ(e.outcome->text, c.text) << c.body;
        EXPECT_EQ(e.outcome->segments, c.segments) << c.body;
        EXPECT_EQ(e.outcome->duration_s, c.duration) << c.body;
        EXPECT_EQ(e.outcome->model, "ink-whisper");
    }
}

// An HTTP refusal keeps its status and body; an unreadable 200 body becomes status 0 with the
// parse detail after a fixed prefix, and a repeated "text" key counts as unreadable. Even at debug
// level, no line mentioning Cartesia is logged.
TEST(Cartesia, FailuresLogNothing) {
    struct Case {
        ScriptedResponse answer;
        uint16_t status;
        std::string message;  // a prefix
    };
    const Case cases[] = {
        {{400, R"({"error":"bad"})"}, 400, R"({"error":"bad"})"},
        {{200, "nope", "text/plain"}, 0, "Failed to parse Cartesia STT response: "},
        {{200, R"({"text":"a","text":"b"})"}, 0, "Failed to parse Cartesia STT response: duplicate field `text`"},
    };
    for (const auto& c : cases) {
        auto e = run(test::wav_request(0.1, 8000), c.answer, std::nullopt, log::Level::debug);
        ASSERT_FALSE(e.outcome);
        const auto* api = e.outcome.error().as<TranscriptionError::ApiError>();
        ASSERT_NE(api, nullptr) << e.outcome.error().display();
        EXPECT_EQ(api->status, c.status);
        EXPECT_TRUE(api->message.starts_with(c.message)) << api->message;
        // Only refusals carry the whole body as the message; parse failures add detail after the
        // prefix.
        if (c.status >= 400) {
            EXPECT_EQ(api->message, c.message);
        }
        EXPECT_EQ(test::LogCapture::count(e.log, "Cartesia"), 0u);
    }
    // The body is read before the status counts: a body that breaks off is a
    // network failure, whatever the status.
    ScriptedResponse cut{500, "{\"err"};
    // Announces 100 bytes but sends fewer, so reading breaks off mid-body.
    cut.announced_length = 100;
    auto e = run(test::wav_request(0.1, 8000), cut);
    ASSERT_FALSE(e.outcome);
    EXPECT_TRUE(e.outcome.error().is<TranscriptionError::NetworkError>()) << e.outcome.error().display();
}

// Key and model values are trimmed before the blank check, so " \t" and " " count as missing; the
// boolean argument does not affect validation.
TEST(Cartesia, ValidateRefusesBlankValues) {
    auto client = platform::http::build_http_client();
    EXPECT_EQ(CartesiaProvider(" \t", "b", "r", {}, false, client).validate().error(), "Cartesia API key is required");
    EXPECT_EQ(CartesiaProvider("k", " ", "r", {}, false, client).validate().error(), "Cartesia batch model is required");
    EXPECT_EQ(CartesiaProvider("k", "b", "", {}, false, client).validate().error(), "Cartesia realtime model is required");
    EXPECT_TRUE(CartesiaProvider("k", "b", "r", {}, true, client).validate());
}

TEST(Cartesia, PrewarmSendsHeadAndNeverFails) {
    test::LogCapture log(log::Level::debug);
    {
        test::CloudStandIn service("SORVANTA_ENDPOINT_CARTESIA");
        service.answer(200, "");
        CartesiaProvider("k", "b", "r", {}, false, platform::http::build_http_client()).prewarm();
        const auto seen = service.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "HEAD");
        EXPECT_EQ(seen[0].target, "/");
        EXPECT_EQ(test::LogCapture::count(log.take(), "Cartesia connection pre-warmed (status 200)"), 1u);
    }
    // The server is started and destroyed inside the block, so its port is known but nothing
    // listens there; the warm-up's failure is only logged as non-fatal.
    int closed_port = 0;
    {
        StandInServer gone([](const test::RecordedRequest&) { return ScriptedResponse{}; });
        closed_port = gone.port();
    }
    test::ScopedEnv endpoint("SORVANTA_ENDPOINT_CARTESIA", "http://127.0.0.1:" + std::to_string(closed_port));
    CartesiaProvider("k", "b", "r", {}, false, platform::http::build_http_client()).prewarm();
    EXPECT_EQ(test::LogCapture::count(log.take(), "Cartesia connection pre-warm failed (non-fatal): "), 1u);
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
