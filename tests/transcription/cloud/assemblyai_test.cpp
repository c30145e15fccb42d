// The AssemblyAI job client against a loopback stand-in, with short waits.
#include "features/transcription/cloud/assemblyai.h"

#include "support/stand_in_server.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace sorvanta::transcription::cloud {
namespace {

using namespace std::chrono_literals;
using providers::TranscriptionError;
using providers::TranscriptionOutcome;
using providers::TranscriptionRequest;
using providers::TranscriptionSegment;
using test::RecordedRequest;
using test::ScriptedResponse;
using test::StandInServer;

// Short waits for quick tests; the deadline test swaps the second value for 50 ms to end a job
// that never completes.
constexpr AssemblyAiTimings kQuick{1ms, 2000ms};

// 1600 zero samples are 0.1 s of silence at 16 kHz, with the request's own language set or left
// unset.
TranscriptionRequest wav_request(std::optional<std::string> language = std::nullopt) {
    auto request = test::wav_request(std::vector<int16_t>(1600, 0));
    request.language = std::move(language);
    return request;
}

// A stand-in of the service: the upload and submit answers, then the poll
// answers in turn (the last one repeated).
class Service {
public:
    // server_ is declared last, so it is built after, and destroyed before, the poll answers, the
    // submit answer and the counter that its handler reads.
    explicit Service(std::vector<std::string> polls, std::string submit = R"({"id":"job1"})")
        : polls_(std::move(polls)), submit_(std::move(submit)),
          server_([this](const RecordedRequest& r) { return answer(r); }) {}

    TranscriptionOutcome run(TranscriptionRequest request, std::string model = "universal-3-pro",
                             std::optional<std::string> language = std::nullopt, AssemblyAiTimings timings = kQuick) {
        AssemblyAiProvider provider("key", std::move(model), std::move(language), platform::http::build_http_client(),
                                    server_.base_url(), timings);
        return provider.transcribe(std::move(request));
    }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // Polls are told apart as the GET requests.
    std::vector<RecordedRequest> polls() const {
        std::vector<RecordedRequest> out;
        for (auto& r : server_.requests())
            if (r.method == "GET") out.push_back(r);
        return out;
    }
    // The JSON body of the first POST to /v2/transcript, or null when none was made.
    nlohmann::json submitted() const {
        for (auto& r : server_.requests())
            if (r.path == "/v2/transcript" && r.method == "POST") return nlohmann::json::parse(r.body);
        return nullptr;
    }

private:
    // Routes by path: upload and submit get fixed answers, and any other path is a poll. The
    // atomic counter gives each poll the next answer, clamped to the last, so with two answers
    // four polls get answers 0, 1, 1, 1.
    ScriptedResponse answer(const RecordedRequest& r) {
        if (r.path == "/v2/upload") return {200, R"({"upload_url":"https://files.example/u1"})"};
        if (r.path == "/v2/transcript") return {200, submit_};
        std::size_t n = std::min(next_++, polls_.size() - 1);
        return {200, polls_[n]};
    }
    std::vector<std::string> polls_;
    std::string submit_;
    std::atomic<std::size_t> next_{0};
    StandInServer server_;
};

// The status is compared exactly: the capitalised Completed is polled past, so only the fourth
// answer ends the job, after four GETs that each carry the bare key as Authorization.
TEST(AssemblyAi, PollsUntilTheStatusIsExactlyCompleted) {
    Service service({R"({"status":"queued"})", R"({"status":"processing"})", R"({"status":"Completed","text":"no"})",
                     R"({"status":"completed","text":"done","audio_duration":1.25})"});
    auto outcome = service.run(wav_request());
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->text, "done");
    EXPECT_EQ(outcome->duration_s, 1.25);
    EXPECT_EQ(service.polls().size(), 4u);
    for (const auto& poll : service.polls()) EXPECT_EQ(poll.header("Authorization"), "key");
}

// With a 50 ms deadline and a job stuck in processing, the run fails with a network error naming
// the deadline, after at least one poll.
TEST(AssemblyAi, AJobThatNeverCompletesEndsAtTheDeadline) {
    Service service({R"({"status":"processing"})"});
    auto outcome = service.run(wav_request(), "universal-3-pro", std::nullopt, AssemblyAiTimings{1ms, 50ms});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "Network error: AssemblyAI poll deadline exceeded");
    EXPECT_GE(service.polls().size(), 1u);
}

// The slashes of an id like a/../b are percent-encoded as %2F, so the poll stays one segment under
// /v2/transcript; the dots are left as they are.
TEST(AssemblyAi, TheJobIdStaysInsideItsPathSegment) {
    Service service({R"({"status":"completed","text":"x"})"}, R"({"id":"a/../b"})");
    ASSERT_TRUE(service.run(wav_request()));
    ASSERT_EQ(service.polls().size(), 1u);
    EXPECT_EQ(service.polls()[0].target, "/v2/transcript/a%2F..%2Fb");
}

TEST(AssemblyAi, WordsBecomeSegmentsInSeconds) {
    struct Case {
        const char* poll;
        std::optional<std::vector<TranscriptionSegment>> segments;
    };
    // Word times arrive in milliseconds and become seconds, so 1500 gives 1.5 and 2000.5 gives
    // 2.0005; confidence is not carried into the segments. Absent or null words give no segments,
    // while an empty list gives an empty one.
    const Case cases[] = {
        {R"({"status":"completed","text":"hi there","words":[{"text":"hi","start":1500,"end":1980},)"
         R"({"text":"there","start":2000.5,"end":2400,"confidence":0.9}]})",
         std::vector<TranscriptionSegment>{{"hi", std::nullopt, 1.5, 1.98}, {"there", std::nullopt, 2.0005, 2.4}}},
        {R"({"status":"completed","text":"hi"})", std::nullopt},
        {R"({"status":"completed","text":"hi","words":null})", std::nullopt},
        {R"({"status":"completed","text":"hi","words":[]})", std::vector<TranscriptionSegment>{}},
    };
    for (const auto& c : cases) {
        Service service({c.poll});
        auto outcome = service.run(wav_request());
        ASSERT_TRUE(outcome) << c.poll << ": " << outcome.error().display();
        EXPECT_EQ(outcome->segments, c.segments) << c.poll;
    }
    // A completed job without text is empty text.
    Service bare({R"({"status":"completed"})"});
    auto outcome = bare.run(wav_request());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, "");
    EXPECT_EQ(outcome->duration_s, 0.0);
}

TEST(AssemblyAi, FailuresOfTheJobAndOfItsAnswers) {
    struct Case {
        std::vector<std::string> polls;
        std::string submit;
        std::string error;
    };
    // An error status reports the job's error text when present, and a fixed message otherwise; a
    // malformed submit or poll answer names its step and, for nested fields, a dotted path such as
    // words.end. All carry status 0 because the service answered 200.
    const Case cases[] = {
        {{R"({"status":"error"})"}, R"({"id":"j"})", "API error (0): AssemblyAI returned error status"},
        {{R"({"status":"error","error":"bad audio"})"}, R"({"id":"j"})", "API error (0): bad audio"},
        {{"x"}, R"({"other":"j"})", "API error (0): Failed to parse submit response: missing field `id`"},
        {{"x"}, R"({"id":"j","id":"k"})", "API error (0): Failed to parse submit response: duplicate field `id`"},
        {{R"({"text":"x"})"}, R"({"id":"j"})", "API error (0): Failed to parse poll response: missing field `status`"},
        {{R"({"status":"completed","words":[{"text":"a","start":1}]})"}, R"({"id":"j"})",
         "API error (0): Failed to parse poll response: missing field `words.end`"},
    };
    for (const auto& c : cases) {
        Service service(c.polls, c.submit);
        auto outcome = service.run(wav_request());
        ASSERT_FALSE(outcome) << c.error;
        EXPECT_EQ(outcome.error().display(), c.error);
    }
}

TEST(AssemblyAi, RefusedStepsKeepTheStatusAndTheBody) {
    // Each step in turn answers 503 with a plain body; the error keeps both, and the failing
    // request is the last one made, so no later step runs.
    for (const char* failing : {"/v2/upload", "/v2/transcript", "/v2/transcript/job1"}) {
        StandInServer server([&](const RecordedRequest& r) -> ScriptedResponse {
            if (r.path == failing) return {503, "busy", "text/plain"};
            if (r.path == "/v2/upload") return {200, R"({"upload_url":"u"})"};
            if (r.path == "/v2/transcript") return {200, R"({"id":"job1"})"};
            return {200, R"({"status":"completed"})"};
        });
        AssemblyAiProvider provider("key", "universal-3-pro", std::nullopt, platform::http::build_http_client(), server.base_url(),
                                    kQuick);
        auto outcome = provider.transcribe(wav_request());
        ASSERT_FALSE(outcome) << failing;
        EXPECT_EQ(outcome.error().display(), "API error (503): busy") << failing;
        EXPECT_EQ(server.requests().back().path, failing);
    }
}

TEST(AssemblyAi, TheSubmitBodyFollowsTheLanguageAndTheModel) {
    struct Case {
        std::string model;
        std::optional<std::string> configured, requested;
        std::string body;  // without audio_url and speech_models
    };
    // A requested language beats the configured one, and an empty requested code is still sent as
    // it is. With no language, universal-2 gets detection with code switching, while the model
    // named Universal-3-Pro gets plain detection.
    const Case cases[] = {
        {"universal-3-pro", "fr", "de", R"({"language_code":"de"})"},
        {"universal-3-pro", "fr", std::nullopt, R"({"language_code":"fr"})"},
        {"universal-2", std::nullopt, "", R"({"language_code":""})"},
        {"universal-2", std::nullopt, std::nullopt,
         R"({"language_detection":true,"language_detection_options":{"code_switching":true}})"},
        {"Universal-3-Pro", std::nullopt, std::nullopt, R"({"language_detection":true})"},
    };
    for (const auto& c : cases) {
        Service service({R"({"status":"completed"})"});
        ASSERT_TRUE(service.run(wav_request(c.requested), c.model, c.configured));
        auto body = service.submitted();
        EXPECT_EQ(body["audio_url"], "https://files.example/u1");
        EXPECT_EQ(body["speech_models"], nlohmann::json::array({c.model}));
        body.erase("audio_url");
        body.erase("speech_models");
        // What remains after removing the two fields checked above is only what the language and
        // the model decide.
        EXPECT_EQ(body, nlohmann::json::parse(c.body)) << c.model;
    }
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
