// The Deepgram client against a loopback stand-in: the query it builds and
// how it reads the answer.
#include "features/transcription/cloud/deepgram.h"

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

// The default answer carries `metadata.duration`, because the failure test shows Deepgram rejects
// an answer without it.
constexpr const char* kAnswer = R"({"metadata":{"duration":2.5},"results":{"channels":[{"alternatives":[{"transcript":"hi"}]}]}})";

// Builds a provider with key "k" and the given model, configured language and smart-format flag,
// then runs one request through `round_trip`. `log::Level::error` is passed along, and the failure
// test reads error lines from `e.log`.
test::Exchange run(TranscriptionRequest request, ScriptedResponse answer = {200, kAnswer}, std::string model = "nova-3",
                   std::optional<std::string> language = std::nullopt, bool smart_format = true) {
    return test::round_trip(
        "SORVANTA_ENDPOINT_DEEPGRAM", std::move(answer),
        [&] {
            return std::make_shared<DeepgramProvider>("k", std::move(model), std::move(language), smart_format,
                                                      platform::http::build_http_client());
        },
        std::move(request), log::Level::error);
}

// Returns a placeholder when nothing was sent, so a failed expectation prints something readable
// instead of reading an empty vector.
std::string query_of(const test::Exchange& e) { return e.seen.empty() ? "<nothing sent>" : e.seen.front().query; }

// `smart_format=true` is sent when the flag is on and `punctuate=true` when it is off. nova-3 and
// nova-2 get `language=multi` when no language is set, while "nova-2-general" gets none. A
// requested language wins over the configured one. An empty requested string is sent as an empty
// `language=` rather than dropped.
TEST(Deepgram, QueryFollowsModelLanguageAndFormatting) {
    struct Case {
        std::string model;
        std::optional<std::string> configured, requested;
        bool smart_format;
        std::string query;
    };
    const Case cases[] = {
        {"nova-3", {}, {}, true, "model=nova-3&mip_opt_out=true&smart_format=true&language=multi"},
        {"nova-3", {}, {}, false, "model=nova-3&mip_opt_out=true&punctuate=true&language=multi"},
        {"nova-2", {}, {}, true, "model=nova-2&mip_opt_out=true&smart_format=true&language=multi"},
        {"nova-2-general", {}, {}, true, "model=nova-2-general&mip_opt_out=true&smart_format=true"},
        {"nova-3", "en", "de", true, "model=nova-3&mip_opt_out=true&smart_format=true&language=de"},
        {"nova-3", "en", {}, true, "model=nova-3&mip_opt_out=true&smart_format=true&language=en"},
        {"nova-3", {}, "", true, "model=nova-3&mip_opt_out=true&smart_format=true&language="},
        // Values are form-encoded: nothing can add a parameter.
        {"nova-3&x=1", {}, "de#y", true, "model=nova-3%26x%3D1&mip_opt_out=true&smart_format=true&language=de%23y"},
    };
    for (const auto& c : cases) {
        auto request = test::wav_request(0.1, 8000);
        request.language = c.requested;
        auto e = run(std::move(request), {200, kAnswer}, c.model, c.configured, c.smart_format);
        ASSERT_TRUE(e.outcome) << e.outcome.error().display();
        ASSERT_EQ(e.seen.size(), 1u);
        EXPECT_EQ(query_of(e), c.query) << c.model;
        EXPECT_EQ(e.seen[0].path, "/v1/listen");
        // Deepgram uses the "Token" scheme, while Cloudflare's test expects "Bearer".
        EXPECT_EQ(e.seen[0].header("authorization"), "Token k");
        EXPECT_EQ(e.seen[0].header("content-type"), "audio/wav");
        EXPECT_EQ(e.seen[0].body.substr(0, 4), "RIFF");
    }
}

// Prompt entries are split on commas, trimmed and form-encoded: a space becomes `+`, a plus
// becomes `%2B`, and UTF-8 bytes are percent-encoded. An all-capital term also gets its
// spelled-out form.
TEST(Deepgram, KeytermsAreAppendedFormEncoded) {
    const std::pair<const char*, const char*> cases[] = {
        {"New York, NASA", "&keyterm=New+York&keyterm=NASA&keyterm=N+A+S+A"},
        {"C++", "&keyterm=C%2B%2B"},
        {"caf\xC3\xA9", "&keyterm=caf%C3%A9"},
    };
    for (const auto& [prompt, tail] : cases) {
        auto request = test::wav_request(0.1, 8000);
        request.prompt = prompt;
        auto e = run(std::move(request));
        ASSERT_TRUE(e.outcome) << e.outcome.error().display();
        // The keyterm pairs come last, after `language`.
        EXPECT_TRUE(query_of(e).ends_with("&language=multi" + std::string(tail))) << query_of(e);
    }
}

// Only the first alternative of the first channel is read. Missing channels or alternatives give
// empty text. The transcript is not trimmed. `words: null` gives no segments, while `words: []`
// gives an empty list. Words become segments with no speaker. The duration always comes from
// `metadata`, and no model name is reported.
TEST(Deepgram, ReadsTheFirstAlternativeAsTextAndWords) {
    struct Case {
        const char* results;
        std::string text;
        std::optional<std::vector<TranscriptionSegment>> segments;
    };
    const Case cases[] = {
        {R"({"channels":[]})", "", std::nullopt},
        {R"({"channels":[{"alternatives":[]}]})", "", std::nullopt},
        {R"({"channels":[{"alternatives":[{"transcript":" a b "}]}]})", " a b ", std::nullopt},
        {R"({"channels":[{"alternatives":[{"transcript":"a","words":null}]}]})", "a", std::nullopt},
        {R"({"channels":[{"alternatives":[{"transcript":"a","words":[]}]}]})", "a", std::vector<TranscriptionSegment>{}},
        {R"({"channels":[{"alternatives":[{"transcript":"a b","words":[{"word":"a","start":0.1,"end":0.5},)"
         R"({"word":"b","start":0.6,"end":1.0}]},{"transcript":"other"}]},{"alternatives":[{"transcript":"x"}]}]})",
         "a b", std::vector<TranscriptionSegment>{{"a", std::nullopt, 0.1, 0.5}, {"b", std::nullopt, 0.6, 1.0}}},
    };
    for (const auto& c : cases) {
        auto e = run(test::wav_request(0.1, 8000), {200, std::string(R"({"metadata":{"duration":4.5},"results":)") + c.results + "}"});
        ASSERT_TRUE(e.outcome) << c.results << ": " << e.outcome.error().display();
        EXPECT_EQ(e.outcome->text, c.text) << c.results;
        EXPECT_EQ(e.outcome->segments, c.segments) << c.results;
        EXPECT_EQ(e.outcome->duration_s, 4.5);
        EXPECT_FALSE(e.outcome->model.has_value());
    }
}

// A parse failure names the missing field as a dotted path through arrays, for example
// `results.channels.alternatives.words.start`, with status 0. HTTP failures keep their status and
// use the body as the message, so an empty 503 body gives an empty message.
TEST(Deepgram, FailuresBecomeApiErrors) {
    struct Case {
        ScriptedResponse answer;
        uint16_t status;
        std::string message;
    };
    const Case cases[] = {
        {{200, R"({"results":{"channels":[]}})"}, 0, "Failed to parse response: missing field `metadata`"},
        {{200, R"({"metadata":{},"results":{"channels":[]}})"}, 0, "Failed to parse response: missing field `metadata.duration`"},
        {{200, R"({"metadata":{"duration":1},"results":{"channels":[{"alternatives":[{"transcript":"a","words":[{"word":"a","end":1}]}]}]}})"},
         0, "Failed to parse response: missing field `results.channels.alternatives.words.start`"},
        {{401, "Invalid credentials", "text/plain"}, 401, "Invalid credentials"},
        {{503, ""}, 503, ""},
    };
    for (const auto& c : cases) {
        auto e = run(test::wav_request(0.1, 8000), c.answer);
        ASSERT_FALSE(e.outcome) << c.answer.body;
        const auto* api = e.outcome.error().as<TranscriptionError::ApiError>();
        ASSERT_NE(api, nullptr) << e.outcome.error().display();
        EXPECT_EQ(api->status, c.status);
        EXPECT_EQ(api->message, c.message);
        const auto& lines = e.log;
        if (c.status >= 400) {
            ASSERT_EQ(test::LogCapture::count(lines, "Deepgram API error: "), 1u);
            // The error line holds the path and query, then the status, " - " and the message.
            EXPECT_NE(test::LogCapture::matching_in(lines, "Deepgram API error: ")[0].find(
                          "/v1/listen?model=nova-3&mip_opt_out=true&smart_format=true&language=multi " +
                          std::to_string(c.status) + " - " + c.message),
                      std::string::npos);
        } else {
            // Parse failures with a 200 status log no "Deepgram API error" line.
            EXPECT_EQ(test::LogCapture::count(lines, "Deepgram API error"), 0u);
        }
    }
    // A body that breaks off is not an answer.
    ScriptedResponse cut{200, R"({"metadata":)"};
    cut.announced_length = 100;
    auto e = run(test::wav_request(0.1, 8000), cut);
    ASSERT_FALSE(e.outcome);
    const auto* api = e.outcome.error().as<TranscriptionError::ApiError>();
    ASSERT_NE(api, nullptr) << e.outcome.error().display();
    EXPECT_EQ(api->status, 0);
    EXPECT_TRUE(api->message.starts_with("Failed to parse response: ")) << api->message;
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
