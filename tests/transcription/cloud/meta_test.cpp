// The Meta client: its language table and "request" part, and against a
// loopback stand-in the form it uploads and how its answer is read.
#include "features/transcription/cloud/meta.h"

#include "support/cloud_stand_in.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionSegment;

// The cases pin the lookup rule: only the part before the first '-' or '_' is looked up, in any
// case, so "EN-us", "en_US" and "en" all give English. "fil" and "tl" both map to Tagalog. Unknown
// codes ("xx"), longer codes that merely start with a known one ("filx", "eng"), the empty string
// and a leading separator ("-en") all give no name.
TEST(MetaLanguageName, PrefixLowerCasedAndLookedUp) {
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"EN-us", "English"}, {"en_US", "English"}, {"en", "English"},   {"fil", "Tagalog"}, {"tl", "Tagalog"},
        {"zh-Hans", "Mandarin Chinese"}, {"xx", std::nullopt}, {"filx", std::nullopt}, {"eng", std::nullopt},
        {"", std::nullopt},   {"-en", std::nullopt},
    };
    // Streaming the code into the assertion labels which input failed, because the loop otherwise
    // reports every case at the same place.
    for (const auto& [code, name] : cases) EXPECT_EQ(meta_language_name(code), name) << code;
}

// The expected JSON lists its keys in byte order, so "keywords" comes before "languageBias". In
// the second call "xx" has no name, so languageBias is dropped. The prompt " a, b , a, , c d" is
// split on commas, each piece trimmed, and empty and repeated pieces dropped while the first order
// is kept, giving ["a","b","c d"]. A prompt of only commas and spaces leaves out "keywords"
// entirely.
TEST(MetaRequestJson, KeysInByteOrderWithOptionalBiasAndKeywords) {
    const std::string model = "muse-voice-transcribe-1.0";
    EXPECT_EQ(meta_request_json(model, "en-US", std::nullopt),
              R"({"audioEncoding":"WAV","languageBias":["English"],"mode":"ENDPOINTING","model":"muse-voice-transcribe-1.0"})");
    EXPECT_EQ(meta_request_json(model, "xx", " a, b , a, , c d"),
              R"({"audioEncoding":"WAV","keywords":["a","b","c d"],"mode":"ENDPOINTING","model":"muse-voice-transcribe-1.0"})");
    EXPECT_EQ(meta_request_json("m", std::nullopt, ", , "), R"({"audioEncoding":"WAV","mode":"ENDPOINTING","model":"m"})");
}

// Each call to transcribe builds a fresh MetaProvider, so no state carries between calls except
// what service_ records and answers.
class Meta : public ::testing::Test {
protected:
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) {
        // The key " k\n" carries surrounding whitespace on purpose, and the upload test expects
        // "Bearer k". The configured language "fr" is overridden whenever the request sets its own
        // language.
        MetaProvider provider(" k\n", "muse-voice-transcribe-1.0", "fr", platform::http::build_http_client());
        return provider.transcribe(std::move(request));
    }
    test::CloudStandIn service_{"SORVANTA_ENDPOINT_META"};
};

TEST_F(Meta, UploadsTheRequestPartAndTheWav) {
    service_.answer(200, R"({"transcript":"hi"})");
    auto request = test::wav_request();
    request.mime_type = "audio/ogg";
    request.file_extension = "ogg";
    request.language = "de-DE";
    // A non-ASCII prompt reaches the JSON unescaped as keyword "Zürich", next to languageBias
    // "German" taken from "de-DE" rather than the configured "fr".
    request.prompt = "Zürich";
    ASSERT_TRUE(transcribe(std::move(request)));

    auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v1/asr/transcribe");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer k");  // the stored key trimmed
    // Order matters: the JSON "request" part must come before the "audio" part.
    ASSERT_EQ(test::form_part_names(sent[0]), (std::vector<std::string>{"request", "audio"}));
    const auto& described = sent[0].parts[0];
    EXPECT_EQ(described.filename, "");
    EXPECT_EQ(described.content_type, "application/json");
    EXPECT_EQ(described.content, R"({"audioEncoding":"WAV","keywords":["Zürich"],"languageBias":["German"],)"
                                 R"("mode":"ENDPOINTING","model":"muse-voice-transcribe-1.0"})");
    test::expect_wav_part(sent[0], "audio");
}

TEST_F(Meta, TurnsBecomeSegments) {
    // Worked numbers: audioDurationMs 61500 becomes 61.5 s, and a turn ending at 1250 ms becomes
    // 1.25 s. The top-level transcript is trimmed to "hi there", while each turn's text keeps its
    // spaces. A null speaker becomes nullopt, and the unknown key "x" is ignored.
    service_.answer(200, R"({"transcript":"  hi there \n","audioDurationMs":61500,"turns":[)"
                         R"({"transcript":" hi","speaker":"A","startMs":0,"endMs":1250},)"
                         R"({"transcript":"there ","speaker":null,"startMs":1250,"endMs":61500,"x":1}]})");
    auto result = transcribe(test::wav_request());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, "hi there");
    EXPECT_EQ(result->segments, (std::vector<TranscriptionSegment>{{" hi", "A", 0.0, 1.25}, {"there ", std::nullopt, 1.25, 61.5}}));
    EXPECT_EQ(result->duration_s, 61.5);
    EXPECT_EQ(result->model, "muse-voice-transcribe-1.0");

    // An absent "turns" key and an empty array both leave segments unset rather than an empty
    // list. A missing or null duration reads as 0.0.
    for (const char* answer : {R"({"transcript":"x"})", R"({"transcript":"x","turns":[],"audioDurationMs":null})"}) {
        service_.answer(200, answer);
        auto plain = transcribe(test::wav_request());
        ASSERT_TRUE(plain) << answer;
        EXPECT_FALSE(plain->segments) << answer;
        EXPECT_EQ(plain->duration_s, 0.0);
    }
}

// Each failure keeps the HTTP status it arrived with, including 200 and 201 for unreadable bodies.
// Nested fields are named by dotted path such as `turns.endMs`. Millisecond fields accept only
// non-negative integers, so both 1.5 and -1 are refused.
TEST_F(Meta, FailuresKeepTheStatusTheyCameWith) {
    const std::pair<test::ScriptedResponse, TranscriptionError> cases[] = {
        {{401, "nope"}, TranscriptionError::api(401, "nope")},
        {{200, R"({"turns":[]})"}, TranscriptionError::api(200, "Failed to parse Meta transcription response: missing field `transcript`")},
        {{201, R"({"transcript":"x","turns":[{"transcript":"x","startMs":0}]})"},
         TranscriptionError::api(201, "Failed to parse Meta transcription response: missing field `turns.endMs`")},
        {{200, R"({"transcript":"x","audioDurationMs":1.5})"},
         TranscriptionError::api(200, "Failed to parse Meta transcription response: invalid type for `audioDurationMs`: floating point, expected u64")},
        {{200, R"({"transcript":"x","turns":[{"transcript":"x","startMs":-1,"endMs":2}]})"},
         TranscriptionError::api(200, "Failed to parse Meta transcription response: invalid value for `turns.startMs`: integer, expected u64")},
    };
    for (const auto& [answer, expected] : cases) {
        service_.answer(answer);
        auto r = transcribe(test::wav_request());
        ASSERT_FALSE(r) << answer.body;
        // Comparing debug forms checks the error variant and status as well as the message text.
        EXPECT_EQ(r.error().debug(), expected.debug());
    }
}

// The scripted response announces 100 bytes but sends 5. Whatever the status, the truncated body
// surfaces as a NetworkError rather than an API error.
TEST_F(Meta, ABodyCutShortIsANetworkError) {
    for (int status : {200, 500}) {
        test::ScriptedResponse cut{status, "12345"};
        cut.announced_length = 100;
        service_.answer(cut);
        auto r = transcribe(test::wav_request());
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<TranscriptionError::NetworkError>()) << r.error().display();
    }
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
