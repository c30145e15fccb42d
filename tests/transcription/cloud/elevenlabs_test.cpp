// The ElevenLabs client against a loopback stand-in: the model mapping, its
// form fields and its answer.
#include "features/transcription/cloud/elevenlabs.h"

#include "support/cloud_stand_in.h"
#include "support/log_capture.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionRequest;
using providers::TranscriptionSegment;
using test::ScriptedResponse;

// Builds the ElevenLabs provider with key "k", the given model, configured language and
// `no_verbatim`, then runs one request against the endpoint set by the environment variable.
test::Exchange run(TranscriptionRequest request, ScriptedResponse answer, std::string model = "scribe_v2",
                   std::optional<std::string> language = std::nullopt, bool no_verbatim = true) {
    return test::round_trip(
        "SORVANTA_ENDPOINT_ELEVENLABS", std::move(answer),
        [&] {
            return std::make_shared<ElevenLabsProvider>("k", std::move(model), std::move(language), false, no_verbatim,
                                                        platform::http::build_http_client());
        },
        std::move(request));
}

// "scribe_v2" and "scribe_v2_realtime" are sent as scribe_v2 and reported as that model.
// "scribe_v1" is also sent as scribe_v2 but no model is reported. "scribe_v3" goes out unchanged,
// with no keyterms. From the prompt, "a<b" is skipped and logged as exceeding the limits, and the
// other entries go out as keyterms.
TEST(ElevenLabs, ModelsKeytermsAndTheReportedModel) {
    struct Case {
        std::string model;
        std::string sent;
        bool keyterms;
        std::optional<std::string> reported;
    };
    const Case cases[] = {
        {"scribe_v2", "scribe_v2", true, "scribe_v2"},
        {"scribe_v2_realtime", "scribe_v2", true, "scribe_v2"},
        {"scribe_v1", "scribe_v2", true, std::nullopt},
        {"scribe_v3", "scribe_v3", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto request = test::wav_request(0.1, 8000);
        request.prompt = "Sorvanta, New York, a<b";
        auto e = run(std::move(request), {200, R"({"text":"Hi"})"}, c.model);
        ASSERT_TRUE(e.outcome) << e.outcome.error().display();
        EXPECT_EQ(e.outcome->model, c.reported) << c.model;
        ASSERT_EQ(e.seen.size(), 1u);
        // The fields go out in a fixed order: file, model, timestamp granularity, the two flags,
        // then any keyterms.
        std::vector<std::string> expected = {"file=audio.wav", "model_id=" + c.sent, "timestamps_granularity=none",
                                             "no_verbatim=true", "tag_audio_events=false"};
        if (c.keyterms) {
            expected.push_back("keyterms=Sorvanta");
            expected.push_back("keyterms=New York");
        }
        EXPECT_EQ(test::form_fields(e.seen[0]), expected) << c.model;
        EXPECT_EQ(test::LogCapture::count(e.log, "ElevenLabs batch: skipped 1 dictionary keyterms that exceed ElevenLabs limits"),
                  c.keyterms ? 1u : 0u);
    }
}

// The configured language is used when the request names none. An empty requested language
// overrides it as an empty `language_code`. With neither set, no language field is sent.
TEST(ElevenLabs, LanguageAndVerbatimFields) {
    struct Case {
        std::optional<std::string> configured, requested;
        bool no_verbatim;
        std::vector<std::string> tail;  // the fields after `timestamps_granularity`
    };
    const Case cases[] = {
        {{}, {}, true, {"no_verbatim=true", "tag_audio_events=false"}},
        {{}, {}, false, {"no_verbatim=false", "tag_audio_events=false"}},
        {"de", {}, true, {"no_verbatim=true", "tag_audio_events=false", "language_code=de"}},
        {"de", "", true, {"no_verbatim=true", "tag_audio_events=false", "language_code="}},
    };
    for (const auto& c : cases) {
        auto request = test::wav_request(0.1, 8000);
        request.language = c.requested;
        auto e = run(std::move(request), {200, R"({"text":"Hi"})"}, "scribe_v2", c.configured, c.no_verbatim);
        ASSERT_TRUE(e.outcome) << e.outcome.error().display();
        ASSERT_EQ(e.seen.size(), 1u);
        EXPECT_EQ(e.seen[0].target, "/v1/speech-to-text");
        EXPECT_EQ(e.seen[0].header("xi-api-key"), "k");
        EXPECT_EQ(e.seen[0].parts[0].content_type, "audio/wav");
        auto sent = test::form_fields(e.seen[0]);
        // The first three fields (file, model, granularity) are skipped, so only the later ones
        // are compared.
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.end()), c.tail);
    }
}

// Absent, null or empty `words` all give no segments, unlike Deepgram, where an empty list gives
// an empty vector. A null or missing `speaker_id` becomes no speaker. The duration is the last
// word's end, 1.4 here, or 0 when there are no words.
TEST(ElevenLabs, ReadsWordsWithAndWithoutSpeakers) {
    struct Case {
        const char* body;
        std::optional<std::vector<TranscriptionSegment>> segments;
        double duration;
    };
    const Case cases[] = {
        {R"({"text":"Hi"})", std::nullopt, 0},
        {R"({"text":"Hi","words":[]})", std::nullopt, 0},
        {R"({"text":"Hi","words":null})", std::nullopt, 0},
        {R"({"text":"Hi","words":[{"text":"Hi","start":0.5,"end":0.9,"speaker_id":"speaker_0"},)"
         R"({"text":" ","start":0.9,"end":1.0,"speaker_id":null},{"text":"you","start":1.0,"end":1.4}]})",
         std::vector<TranscriptionSegment>{{"Hi", "speaker_0", 0.5, 0.9}, {" ", std::nullopt, 0.9, 1.0}, {"you", std::nullopt, 1.0, 1.4}},
         1.4},
    };
    for (const auto& c : cases) {
        auto e = run(test::wav_request(0.1, 8000), {200, c.body});
        ASSERT_TRUE(e.outcome) << c.body << ": " << e.outcome.error().display();
        EXPECT_EQ(e.outcome->text, "Hi");
        EXPECT_EQ(e.outcome->segments, c.segments) << c.body;
        EXPECT_EQ(e.outcome->duration_s, c.duration) << c.body;
    }
}

// An HTTP 401 keeps its text body and logs one error line. A word without `start`, or a body
// without `text`, is a parse failure with status 0 and no log line.
TEST(ElevenLabs, FailuresBecomeApiErrors) {
    struct Case {
        ScriptedResponse answer;
        uint16_t status;
        std::string message;
    };
    const Case cases[] = {
        {{401, "invalid key", "text/plain"}, 401, "invalid key"},
        {{200, R"({"text":"a","words":[{"text":"a","end":1}]})"}, 0, "Failed to parse response: missing field `words.start`"},
        {{200, R"({"words":[]})"}, 0, "Failed to parse response: missing field `text`"},
    };
    for (const auto& c : cases) {
        auto e = run(test::wav_request(0.1, 8000), c.answer);
        ASSERT_FALSE(e.outcome);
        const auto* api = e.outcome.error().as<TranscriptionError::ApiError>();
        ASSERT_NE(api, nullptr) << e.outcome.error().display();
        EXPECT_EQ(api->status, c.status);
        EXPECT_EQ(api->message, c.message);
        EXPECT_EQ(test::LogCapture::count(e.log, "ElevenLabs API error: 401 - invalid key"), c.status == 401 ? 1u : 0u);
    }
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
