// The Cloudflare Workers AI client against a loopback stand-in: the form a
// model takes, its query or JSON body, and the answer's envelope.
#include "features/transcription/cloud/cloudflare.h"

#include "platform/hashes.h"
#include "support/cloud_stand_in.h"
#include "support/log_capture.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionRequest;
using providers::TranscriptionSegment;
using test::ScriptedResponse;

// A Nova-shaped result inside the Cloudflare envelope (`result`, `success`, `errors`); every Nova
// case expects its transcript "hi".
constexpr const char* kNovaAnswer =
    R"({"result":{"results":{"channels":[{"alternatives":[{"transcript":"hi"}]}]}},"success":true,"errors":[]})";
// A Whisper-shaped result with `success` but no `errors` array. The path test also uses it for a
// Nova model, because that test checks only the request target and never the outcome.
constexpr const char* kWhisperAnswer = R"({"result":{"text":"hallo"},"success":true})";
constexpr const char* kNova3 = "@cf/deepgram/nova-3";
constexpr const char* kWhisper = "@cf/openai/whisper-large-v3-turbo";

// Builds a provider with token "k" and the given account, model and configured language. It hands
// that provider to `test::round_trip` under the Cloudflare endpoint variable, which returns the
// outcome, the requests seen and the captured log. The factory lambda captures by reference and
// moves `account` and `language` out.
test::Exchange run(TranscriptionRequest request, const std::string& model, ScriptedResponse answer,
                   std::optional<std::string> language = std::nullopt, std::string account = "acc1") {
    return test::round_trip(
        "SORVANTA_ENDPOINT_CLOUDFLARE", std::move(answer),
        [&] {
            return std::make_shared<CloudflareProvider>("k", std::move(account), model, std::move(language),
                                                        platform::http::build_http_client());
        },
        std::move(request));
}

// Nova models get the raw WAV and a query. nova-3 without a language gets `language=multi` and
// nova-2 gets no language. A configured language of only blanks drops the pair. A requested "pt
// BR" overrides the configured "en" and goes out form-encoded as `pt+BR`. The prompt "New York,
// NASA" splits on commas into `keyterm` pairs, and the all-capital term also gets a spelled-out "N
// A S A" form.
TEST(Cloudflare, NovaModelsSendTheWavWithQueryPairs) {
    struct Case {
        std::string model;
        // `configured` is the provider's own language, `requested` is the request's language, and
        // `prompt` is the request's dictionary text.
        std::optional<std::string> configured, requested, prompt;
        std::string query;
    };
    const Case cases[] = {
        {kNova3, {}, {}, {}, "mip_opt_out=true&language=multi"},
        {"@cf/deepgram/nova-2", {}, {}, {}, "mip_opt_out=true"},
        {kNova3, "  ", {}, {}, "mip_opt_out=true"},
        {kNova3, "en", "pt BR", {}, "mip_opt_out=true&language=pt+BR"},
        {kNova3, {}, {}, "New York, NASA", "mip_opt_out=true&language=multi&keyterm=New+York&keyterm=NASA&keyterm=N+A+S+A"},
    };
    for (const auto& c : cases) {
        auto request = test::wav_request(0.1, 8000);
        request.language = c.requested;
        request.prompt = c.prompt;
        auto e = run(std::move(request), c.model, {200, kNovaAnswer}, c.configured);
        ASSERT_TRUE(e.outcome) << e.outcome.error().display();
        EXPECT_EQ(e.outcome->text, "hi");
        ASSERT_EQ(e.seen.size(), 1u);
        // The model's `@` and slashes reach the path unescaped, and the query is joined with a
        // single `?`.
        EXPECT_EQ(e.seen[0].target, "/client/v4/accounts/acc1/ai/run/" + c.model + "?" + c.query);
        EXPECT_EQ(e.seen[0].header("authorization"), "Bearer k");
        EXPECT_EQ(e.seen[0].header("content-type"), "audio/wav");
        // The body starts with "RIFF", which shows the audio goes out as a WAV file and not inside
        // JSON.
        EXPECT_EQ(e.seen[0].body.substr(0, 4), "RIFF");
    }
}

// Values from the command line or the shared settings stay inside their own
// part of the path: none reaches another path of the API or adds a query.
TEST(Cloudflare, AccountAndModelStayInsideTheirPathSegments) {
    // The account's `/`, `?`, `=` and `#` are percent-encoded. The model keeps its slashes as
    // separators, but each `..` becomes `%2E%2E`, so no segment can step up the path. That model
    // also gets no query, because it is not a Nova model.
    const struct {
        std::string account, model, target;
    } cases[] = {
        {"a/../b?x=1#", kNova3, "/client/v4/accounts/a%2F..%2Fb%3Fx%3D1%23/ai/run/@cf/deepgram/nova-3?mip_opt_out=true&language=multi"},
        {"acc1", "../../../../zones/evil", "/client/v4/accounts/acc1/ai/run/%2E%2E/%2E%2E/%2E%2E/%2E%2E/zones/evil"},
        // A blank no longer makes an address that does not parse.
        {"acc 1", kNova3, "/client/v4/accounts/acc%201/ai/run/@cf/deepgram/nova-3?mip_opt_out=true&language=multi"},
    };
    for (const auto& c : cases) {
        auto e = run(test::wav_request(0.1, 8000), c.model, {200, kWhisperAnswer}, std::nullopt, c.account);
        ASSERT_EQ(e.seen.size(), 1u) << c.account;
        EXPECT_EQ(e.seen[0].target, c.target);
    }
}

// Models without "nova" get a JSON body with base64 audio. Whisper language codes are mapped by
// exact, case-sensitive lookup: "de" becomes "german" and "yue" becomes "cantonese", while "EN",
// "en-US" and blanks pass unchanged. From the prompt only single-word entries become
// `initial_prompt`. Each multi-word entry is skipped and logged, so "beta gamma" alone leaves no
// prompt key at all.
TEST(Cloudflare, OtherModelsSendJsonWithBase64AudioAndWhisperLanguageNames) {
    struct Case {
        std::string model;
        std::optional<std::string> language, prompt;
        nlohmann::json rest;  // the body's keys besides `audio`
        // The expected count of the log line about a skipped multi-word entry.
        size_t warnings;
    };
    const Case cases[] = {
        {kWhisper, "de", {}, {{"language", "german"}}, 0},
        {kWhisper, "yue", {}, {{"language", "cantonese"}}, 0},
        {kWhisper, "EN", {}, {{"language", "EN"}}, 0},
        {kWhisper, "en-US", {}, {{"language", "en-US"}}, 0},
        {kWhisper, "  ", {}, {{"language", "  "}}, 0},
        {kWhisper, {}, "alpha, beta gamma", {{"initial_prompt", "alpha"}}, 1},
        {kWhisper, {}, "beta gamma", nlohmann::json::object(), 1},
        {"@cf/deepgram/Nova-3", {}, {}, nlohmann::json::object(), 0},  // "nova" is matched case-sensitively
    };
    for (const auto& c : cases) {
        auto request = test::wav_request(0.1, 8000);
        request.language = c.language;
        request.prompt = c.prompt;
        const std::vector<unsigned char> wav = *request.audio_data;
        auto e = run(std::move(request), c.model, {200, kWhisperAnswer});
        ASSERT_TRUE(e.outcome) << e.outcome.error().display();
        EXPECT_EQ(e.outcome->text, "hallo");
        // A Whisper answer without segments or `transcription_info` gives no segments and a
        // duration of 0.
        EXPECT_FALSE(e.outcome->segments.has_value());
        EXPECT_EQ(e.outcome->duration_s, 0.0);
        ASSERT_EQ(e.seen.size(), 1u);
        EXPECT_EQ(e.seen[0].target, "/client/v4/accounts/acc1/ai/run/" + c.model);
        EXPECT_EQ(e.seen[0].header("content-type"), "application/json");
        auto body = nlohmann::json::parse(e.seen[0].body);
        // The base64 text decodes to the whole WAV file, header included.
        auto audio = platform::base64_decode(body.at("audio").get<std::string>());
        ASSERT_TRUE(audio);
        EXPECT_EQ(std::string(audio->begin(), audio->begin() + 4), "RIFF");
        // Removing `audio` lets the remaining keys be compared as one JSON object against `rest`.
        body.erase("audio");
        EXPECT_EQ(body, c.rest) << c.model;
        EXPECT_EQ(test::LogCapture::count(e.log, "Cloudflare: skipped 1 multi-word dictionary entries (not supported by Whisper)"),
                  c.warnings);
    }
    // Compact, keys in sorted order.
    auto request = test::wav_request(0.1, 8000);
    request.language = "de";
    request.prompt = "alpha";
    // "de" and "alpha" are used so that the last two keys, `initial_prompt` and `language`, can be
    // checked byte for byte after the long audio string.
    auto e = run(std::move(request), kWhisper, {200, kWhisperAnswer});
    ASSERT_EQ(e.seen.size(), 1u);
    EXPECT_TRUE(e.seen[0].body.starts_with(R"({"audio":")"));
    // On failure only the last 60 characters are printed, because the base64 audio in front of
    // them is long.
    EXPECT_TRUE(e.seen[0].body.ends_with(R"(","initial_prompt":"alpha","language":"german"})")) << e.seen[0].body.substr(e.seen[0].body.size() - 60);
}

// When there is no reported duration, the duration is the end of the last word or segment. With
// Nova and no `metadata.duration`, a word ending at 3.2 gives 3.2; with no words it gives 0 and no
// segments. A reported `metadata.duration` of 7 wins over 3.2. For Whisper, a segment ending at
// 1.5 gives 1.5, but `transcription_info.duration` 9 wins.
TEST(Cloudflare, DurationFallsBackToTheLastSegment) {
    struct Case {
        std::string model;
        std::string result;
        double duration;
        std::optional<std::vector<TranscriptionSegment>> segments;
    };
    const Case cases[] = {
        {kNova3, R"({"results":{"channels":[{"alternatives":[{"transcript":"a","words":[{"word":"a","start":1,"end":3.2}]}]}]}})", 3.2,
         std::vector<TranscriptionSegment>{{"a", std::nullopt, 1, 3.2}}},
        {kNova3, R"({"results":{"channels":[{"alternatives":[{"transcript":"a"}]}]}})", 0, std::nullopt},
        {kNova3, R"({"metadata":{"duration":7},"results":{"channels":[{"alternatives":[{"transcript":"a","words":[{"word":"a","start":1,"end":3.2}]}]}]}})", 7,
         std::vector<TranscriptionSegment>{{"a", std::nullopt, 1, 3.2}}},
        {kNova3, R"({"metadata":{},"results":{"channels":[]}})", 0, std::nullopt},
        {kWhisper, R"({"text":"a","segments":[{"start":0,"end":1.5,"text":"a"}]})", 1.5,
         std::vector<TranscriptionSegment>{{"a", std::nullopt, 0, 1.5}}},
        {kWhisper, R"({"text":"a","segments":[{"start":0,"end":1.5,"text":"a"}],"transcription_info":{"duration":9}})", 9,
         std::vector<TranscriptionSegment>{{"a", std::nullopt, 0, 1.5}}},
    };
    for (const auto& c : cases) {
        // Each result is wrapped in a successful envelope, so only the result's shape varies.
        auto e = run(test::wav_request(0.1, 8000), c.model, {200, R"({"success":true,"result":)" + c.result + "}"});
        ASSERT_TRUE(e.outcome) << c.result << ": " << e.outcome.error().display();
        EXPECT_EQ(e.outcome->duration_s, c.duration) << c.result;
        EXPECT_EQ(e.outcome->segments, c.segments) << c.result;
    }
}

// When `success` is false, the message is the first entry of `errors`, or "Unknown error" if that
// array is empty or absent. A null result or a missing `success` is a parse failure. A Nova model
// given a Whisper-shaped result names the missing `result.results`. An HTTP 403 keeps its status
// and its plain-text body as the message.
TEST(Cloudflare, EnvelopeFailuresAndUnreadableAnswers) {
    struct Case {
        std::string model;
        ScriptedResponse answer;
        uint16_t status;
        // The message is checked as a prefix, because parse failures carry parser detail after it.
        std::string message;  // a prefix for parse failures
    };
    const Case cases[] = {
        {kWhisper, {200, R"({"result":{"text":"x"},"success":false,"errors":[]})"}, 0, "Unknown error"},
        {kWhisper, {200, R"({"result":{"text":"x"},"success":false})"}, 0, "Unknown error"},
        {kNova3, {200, R"({"result":{"results":{"channels":[]}},"success":false,"errors":[{"message":"first"},{"message":"second"}]})"}, 0, "first"},
        {kWhisper, {200, R"({"result":null,"success":true})"}, 0, "Failed to parse response: "},
        {kWhisper, {200, R"({"result":{"text":"x"}})"}, 0, "Failed to parse response: missing field `success`"},
        {kNova3, {200, R"({"result":{"text":"x"},"success":true})"}, 0, "Failed to parse response: missing field `result.results`"},
        {kNova3, {403, "forbidden", "text/plain"}, 403, "forbidden"},
    };
    for (const auto& c : cases) {
        auto e = run(test::wav_request(0.1, 8000), c.model, c.answer);
        ASSERT_FALSE(e.outcome) << c.answer.body;
        const auto* api = e.outcome.error().as<TranscriptionError::ApiError>();
        ASSERT_NE(api, nullptr) << e.outcome.error().display();
        EXPECT_EQ(api->status, c.status) << c.answer.body;
        EXPECT_TRUE(api->message.starts_with(c.message)) << api->message;
        // The "Cloudflare API error" line is logged once only for HTTP statuses of 400 and up.
        // Envelope failures with a 200 status log nothing.
        EXPECT_EQ(test::LogCapture::count(e.log, "Cloudflare API error: "), c.status >= 400 ? 1u : 0u);
    }
}

// `validate` checks the token, then the account, then the model, and reports the first one that is
// empty. A missing language is never an error.
TEST(Cloudflare, ValidateNamesTheFirstMissingValue) {
    auto client = platform::http::build_http_client();
    EXPECT_EQ(CloudflareProvider("", "", "", {}, client).validate().error(), "API token is required");
    EXPECT_EQ(CloudflareProvider("k", "", "", {}, client).validate().error(), "Account ID is required");
    EXPECT_EQ(CloudflareProvider("k", "a", "", {}, client).validate().error(), "Model is required");
    EXPECT_TRUE(CloudflareProvider("k", "a", kNova3, {}, client).validate());
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
