// The Soniox job client: its pure helpers, and whole jobs against a loopback
// stand-in with short waits.
#include "features/transcription/cloud/soniox.h"

#include "support/log_capture.h"
#include "support/stand_in_server.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace sorvanta::transcription::cloud {
namespace {

using namespace std::chrono_literals;
using platform::json::Json;
using providers::TranscriptionOutcome;
using providers::TranscriptionRequest;
using providers::TranscriptionSegment;
using test::RecordedRequest;
using test::ScriptedResponse;
using test::StandInServer;

using Terms = std::vector<std::string>;

// Splitting happens only at ", ", so "alpha,beta" stays one term. Blank terms are dropped and
// surrounding spaces trimmed. Duplicates are removed by exact match, so "Alpha" and "alpha" are
// both kept. No prompt and an empty prompt both give no terms.
TEST(SonioxContext, TermsAreTrimmedDeduplicatedAndCapped) {
    const std::pair<std::optional<std::string>, Terms> cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"alpha, beta, alpha, , gamma", {"alpha", "beta", "gamma"}},
        {"alpha,beta", {"alpha,beta"}},
        {"  spaced ,  Alpha, alpha", {"spaced", "Alpha", "alpha"}},
    };
    for (const auto& [terms, expected] : cases) EXPECT_EQ(build_soniox_context(terms), expected) << terms.value_or("<none>");
}

// The cap is 8000 characters over the terms themselves; the separators are not counted. 4000 +
// 3999 + 1 reaches it exactly, so nothing is dropped and no warning is logged.
TEST(SonioxContext, TheCapCountsCharactersAndStopsAtTheFirstTermPastIt) {
    // "é" is two bytes and one character.
    const std::string big(4000, 'a');
    std::string accented;
    // Each two-byte sequence is one character, so this term is 7998 bytes but counts as 3999
    // characters.
    for (int i = 0; i < 3999; ++i) accented += "\xC3\xA9";
    const std::string exact = big + ", " + accented + ", b";  // 4000 + 3999 + 1 = 8000
    test::LogCapture log(log::Level::warn);
    EXPECT_EQ(build_soniox_context(exact), (Terms{big, accented, "b"}));
    EXPECT_EQ(test::LogCapture::count(log.take(), "Soniox: dictionary context reached the safe size limit"), 0u);

    // One more character stops the list there; no later, shorter term is tried.
    EXPECT_EQ(build_soniox_context(big + ", " + accented + ", bc, d"), (Terms{big, accented}));
    EXPECT_EQ(test::LogCapture::count(log.take(), "Soniox: dictionary context reached the safe size limit"), 1u);
}

// Takes the speaker as JSON text so that cases can give numbers, strings, null, booleans, arrays
// and objects alike.
SonioxToken token(std::string text, std::optional<double> start, std::optional<double> end, std::optional<std::string> speaker_json = {}) {
    SonioxToken t;
    t.text = std::move(text);
    t.start_ms = start;
    t.end_ms = end;
    if (speaker_json) t.speaker = Json::parse(*speaker_json);
    return t;
}

// A token is kept only when it has both times, non-empty text and an end no earlier than its
// start. Times go from milliseconds to seconds: 100 becomes 0.1. "x" and "y" each lack a time, ""
// is empty, and "back" ends before it starts. "same" has equal times and is kept.
TEST(SonioxTokens, UsableTokensBecomeSegments) {
    const std::vector<SonioxToken> tokens = {
        token(" hi", 100, 300, "1"),
        token("x", 500, std::nullopt),
        token("y", std::nullopt, 600),
        token("", 600, 700),
        token("back", 900, 800),
        token("same", 900, 900, R"("A")"),
    };
    EXPECT_EQ(soniox_tokens_to_words(tokens), (std::vector<TranscriptionSegment>{{" hi", "1", 0.1, 0.3}, {"same", "A", 0.9, 0.9}}));
}

// Integers come out as written, including the largest unsigned 64-bit value. Other numbers are
// written in full decimal with at least one fractional digit, so 1e3 gives "1000.0" and 1e-7 gives
// "0.0000001". Strings pass through, even the empty one. Null, booleans, arrays and objects give
// no speaker, but the segment is still kept.
TEST(SonioxTokens, SpeakersAsText) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"1", "1"},
        {"-2", "-2"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5"},
        {"1.0", "1.0"},
        {"1e3", "1000.0"},
        {"1e20", "100000000000000000000.0"},
        {"-0.25", "-0.25"},
        {"1e-7", "0.0000001"},
        {R"("spk 1")", "spk 1"},
        {R"("")", ""},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"id":1})", std::nullopt},
    };
    for (const auto& [speaker, expected] : cases) {
        auto segments = soniox_tokens_to_words({token("w", 0, 10, speaker)});
        ASSERT_EQ(segments.size(), 1u) << speaker;
        EXPECT_EQ(segments[0].speaker, expected) << speaker;
    }
}

// A string error_message wins, then a string message. When error_message is present but not a
// string, the fallback "Soniox <stage> failed" is used even though a usable message exists. A
// non-object or unparsable body also falls back, and the status is always shown.
TEST(SonioxErrors, TheServiceMessageOrTheStage) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"error_message":"bad file"})", "bad file"},
        {R"({"message":"too big"})", "too big"},
        {R"({"error_message":"first","message":"second"})", "first"},
        {R"({"error_message":5,"message":"second"})", "Soniox transcription creation failed"},
        {R"({"message":null})", "Soniox transcription creation failed"},
        {R"(["error_message"])", "Soniox transcription creation failed"},
        {"not json", "Soniox transcription creation failed"},
        {"", "Soniox transcription creation failed"},
    };
    for (const auto& [body, message] : cases) {
        platform::http::Response response;
        response.status = 400;
        response.body = body;
        auto error = soniox_error_message(response, "transcription creation");
        EXPECT_EQ(error.display(), std::string("API error (400): ") + message) << body;
    }
    // A body that broke off reads as empty.
    platform::http::Response cut;
    cut.status = 502;
    cut.body_error = platform::http::Error{platform::http::Error::Kind::Other, "closed"};
    EXPECT_EQ(soniox_error_message(cut, "status check").display(), "API error (502): Soniox status check failed");
}

// A stand-in of the service with each step's answer scripted by path and the
// polls answered in turn (the last one repeated).
class Service {
public:
    // The server is declared last, so polls_ and next_ exist before the handler can be called.
    explicit Service(std::vector<std::string> polls) : polls_(std::move(polls)), server_([this](const RecordedRequest& r) { return answer(r); }) {}

    // The timings are kept short. With {1ms, 50ms} a job that keeps answering "processing" times
    // out, as the failure cases show. The configured model is "stt-rt-v5", yet outcomes report
    // "stt-async-v5".
    TranscriptionOutcome run(TranscriptionRequest request, std::string key = "key", SonioxTimings timings = {1ms, 2000ms},
                             std::optional<std::string> language = std::nullopt) {
        SonioxProvider provider(std::move(key), "stt-rt-v5", std::move(language), platform::http::build_http_client(),
                                server_.base_url() + "/v1", timings);
        return provider.transcribe(std::move(request));
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    // Public so that tests can replace one step's answer by method and path. The default flow
    // uploads file f1, creates job t1, fetches the transcript, then deletes the job and after it
    // the file.
    std::map<std::string, ScriptedResponse> answers{
        {"POST /v1/files", {200, R"({"id":"f1"})"}},
        {"POST /v1/transcriptions", {200, R"({"id":"t1","status":"queued"})"}},
        {"GET /v1/transcriptions/t1/transcript", {200, R"({"text":"hello","tokens":[]})"}},
        {"DELETE /v1/transcriptions/t1", {204, ""}},
        {"DELETE /v1/files/f1", {204, ""}},
    };

private:
    ScriptedResponse answer(const RecordedRequest& r) {
        // The index is clamped so the last poll answer repeats: with two polls, the third status
        // request gets the second. polls_ must not be empty. Any path not scripted gets 500
        // "unexpected".
        if (r.method == "GET" && r.target == "/v1/transcriptions/t1") return {200, polls_[std::min(next_++, polls_.size() - 1)]};
        auto found = answers.find(r.method + " " + r.target);
        return found == answers.end() ? ScriptedResponse{500, "unexpected"} : found->second;
    }
    std::vector<std::string> polls_;
    std::atomic<std::size_t> next_{0};
    StandInServer server_;
};

TranscriptionRequest wav_request(std::optional<std::string> prompt = std::nullopt) {
    auto request = test::wav_request(std::vector<int16_t>(1600, 0));
    request.prompt = std::move(prompt);
    return request;
}

const std::vector<std::string> kJobThenFile = {"DELETE /v1/transcriptions/t1", "DELETE /v1/files/f1"};

// Returns the last n calls, or all of them when there are fewer than n.
std::vector<std::string> last(const std::vector<std::string>& calls, std::size_t n) {
    return {calls.end() - static_cast<std::ptrdiff_t>(std::min(n, calls.size())), calls.end()};
}

// The duration is the larger of the job's audio_duration_ms and the last segment end: 12.0 against
// 12.4 gives 12.4, and 13.0 against 12.4 gives 13.0. A negative job duration counts as 0. A token
// without an end time yields no segments and no duration.
TEST(Soniox, DurationIsTheLaterOfTheJobAndTheLastSegment) {
    struct Case {
        const char* job;
        const char* transcript;
        double duration;
        bool segments;
    };
    const Case cases[] = {
        {R"({"id":"t1","status":"completed","audio_duration_ms":12000})",
         R"({"text":"a b","tokens":[{"text":"a","start_ms":0,"end_ms":5000},{"text":" b","start_ms":11000,"end_ms":12400}]})", 12.4, true},
        {R"({"id":"t1","status":"completed","audio_duration_ms":13000})",
         R"({"text":"a","tokens":[{"text":"a","start_ms":0,"end_ms":12400,"is_final":true}]})", 13.0, true},
        {R"({"id":"t1","status":"completed","audio_duration_ms":-5})", R"({"text":"a"})", 0.0, false},
        {R"({"id":"t1","status":"completed"})", R"({"tokens":[{"text":"x","start_ms":1}]})", 0.0, false},
    };
    for (const auto& c : cases) {
        Service service({c.job});
        service.answers["GET /v1/transcriptions/t1/transcript"] = {200, c.transcript};
        auto outcome = service.run(wav_request());
        ASSERT_TRUE(outcome) << c.transcript << ": " << outcome.error().display();
        EXPECT_DOUBLE_EQ(outcome->duration_s, c.duration) << c.transcript;
        EXPECT_EQ(outcome->segments.has_value(), c.segments) << c.transcript;
        EXPECT_EQ(outcome->model, "stt-async-v5");
    }
}

// Once the job exists, every failure ends with the job delete and then the file delete. The
// failures are a poll timeout, an error status, a status reply without status, a refused
// transcript and an unparsable transcript. Only the timeout is a network error. Parse and job
// errors carry status 0, while an HTTP refusal keeps its status.
TEST(Soniox, EveryFailureAfterTheJobExistsCleansUpJobThenFile) {
    struct Case {
        std::vector<std::string> polls;
        std::optional<ScriptedResponse> transcript;
        std::string error;
    };
    const Case cases[] = {
        {{R"({"id":"t1","status":"processing"})"}, std::nullopt, "Network error: Soniox transcription timed out"},
        {{R"({"id":"t1","status":"error","error_message":"audio too short"})"}, std::nullopt, "API error (0): audio too short"},
        {{R"({"id":"t1"})"}, std::nullopt, "API error (0): Failed to parse Soniox status response: missing field `status`"},
        {{R"({"id":"t1","status":"completed"})"}, ScriptedResponse{404, R"({"message":"gone"})"}, "API error (404): gone"},
        {{R"({"id":"t1","status":"completed"})"}, ScriptedResponse{200, R"({"text":1})"},
         "API error (0): Failed to parse Soniox transcript: invalid type for `text`: integer, expected a string"},
    };
    for (const auto& c : cases) {
        Service service(c.polls);
        if (c.transcript) service.answers["GET /v1/transcriptions/t1/transcript"] = *c.transcript;
        auto outcome = service.run(wav_request(), "key", {1ms, 50ms});
        ASSERT_FALSE(outcome) << c.error;
        EXPECT_EQ(outcome.error().display(), c.error);
        EXPECT_EQ(last(service.calls(), 2), kJobThenFile) << c.error;
    }
}

// A job delete answering 204 or 404 counts as gone, so the file is deleted after it. A 500 leaves
// the file, logs one cleanup warning and still returns the transcript.
TEST(Soniox, TheFileIsDeletedOnlyAfterTheJobIsGone) {
    struct Case {
        int job_delete_status;
        bool file_deleted;
        const char* warning;
    };
    const Case cases[] = {{204, true, nullptr}, {404, true, nullptr}, {500, false, "Soniox cleanup failed with status 500"}};
    for (const auto& c : cases) {
        Service service({R"({"id":"t1","status":"completed"})"});
        service.answers["DELETE /v1/transcriptions/t1"] = {c.job_delete_status, ""};
        test::LogCapture log(log::Level::warn);
        auto outcome = service.run(wav_request());
        ASSERT_TRUE(outcome) << outcome.error().display();
        EXPECT_EQ(outcome->text, "hello");
        const auto calls = service.calls();
        // When the file is kept, the last call is the job delete, so this compares false.
        EXPECT_EQ(calls.back() == "DELETE /v1/files/f1", c.file_deleted) << c.job_delete_status;
        auto lines = log.take();
        EXPECT_EQ(test::LogCapture::count(lines, "Soniox cleanup"), c.warning ? 1u : 0u) << c.job_delete_status;
        if (c.warning) {
            EXPECT_EQ(test::LogCapture::count(lines, c.warning), 1u);
        }
    }
}

// Keys come out in alphabetical order. ", , " yields no terms, so no context is sent. A blank
// language gives no hints, while " de " is sent untrimmed. The body always names file f1 and
// "stt-async-v5".
TEST(Soniox, TheJobBodyCarriesContextAndLanguageHints) {
    struct Case {
        std::optional<std::string> prompt, language;
        const char* body;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, R"({"file_id":"f1","model":"stt-async-v5"})"},
        {", , ", "   ", R"({"file_id":"f1","model":"stt-async-v5"})"},
        {"Zed, Ada", " de ", R"({"context":{"terms":["Zed","Ada"]},"file_id":"f1","language_hints":[" de "],"model":"stt-async-v5"})"},
    };
    for (const auto& c : cases) {
        Service service({R"({"id":"t1","status":"completed"})"});
        ASSERT_TRUE(service.run(wav_request(c.prompt), "key", {1ms, 2000ms}, c.language));
        for (const auto& r : service.requests())
            if (r.target == "/v1/transcriptions" && r.method == "POST") {
                EXPECT_EQ(r.body, c.body);
            }
    }
}

// A no-break space and a newline around the key are trimmed. The six requests are upload, create,
// one poll, transcript and two deletes.
TEST(Soniox, TheKeyIsTrimmedOnEveryRequest) {
    Service service({R"({"id":"t1","status":"completed"})"});
    ASSERT_TRUE(service.run(wav_request(), "\u00a0key \n"));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer key") << r.method << " " << r.target;
}

// Ids are percent-encoded inside their path segment: "/" becomes %2F and "?" becomes %3F, while
// the dots stay. calls[2] is the first status poll.
TEST(Soniox, IdsStayInsideTheirPathSegments) {
    Service service({R"({"id":"../x?y","status":"completed"})"});
    service.answers["POST /v1/files"] = {200, R"({"id":"f/1"})"};
    service.answers["POST /v1/transcriptions"] = {200, R"({"id":"../x?y","status":"queued"})"};
    service.answers["GET /v1/transcriptions/..%2Fx%3Fy"] = {200, R"({"id":"../x?y","status":"completed"})"};
    service.answers["GET /v1/transcriptions/..%2Fx%3Fy/transcript"] = {200, R"({"text":"ok"})"};
    service.answers["DELETE /v1/transcriptions/..%2Fx%3Fy"] = {204, ""};
    service.answers["DELETE /v1/files/f%2F1"] = {204, ""};
    auto outcome = service.run(wav_request());
    ASSERT_TRUE(outcome) << outcome.error().display();
    const auto calls = service.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[2], "GET /v1/transcriptions/..%2Fx%3Fy");
    EXPECT_EQ(last(calls, 2), (std::vector<std::string>{"DELETE /v1/transcriptions/..%2Fx%3Fy", "DELETE /v1/files/f%2F1"}));
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
