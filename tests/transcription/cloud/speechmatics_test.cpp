/*
 * Exercises the Speechmatics streaming provider in two ways: the pure step that joins result items
 * into text, word segments and a duration, and whole WebSocket exchanges against a scripted
 * service. answering builds the usual script: take the start message, reply RecognitionStarted,
 * collect the client's frames up to EndOfStream, then send the given messages. run wraps the
 * provider with short timings and returns the outcome together with every recorded connection, so
 * tests check both what came back and every frame sent.
 */
#include "features/transcription/cloud/speechmatics.h"

#include "support/log_capture.h"
#include "support/wav_request.h"
#include "transcription/cloud/streaming_test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionRequest;
using providers::TranscriptionSegment;
using test::WsFrame;
using test::WsStep;

using namespace std::chrono_literals;

// RecognitionStarted must arrive before audio is collected, and EndOfTranscript ends a successful
// exchange.
constexpr const char* kStarted = R"({"message":"RecognitionStarted"})";
constexpr const char* kEndOfTranscript = R"({"message":"EndOfTranscript"})";
// One word spanning 0.1 to 0.4 s followed by a comma, which joins to "Hello," of 6 characters.
constexpr const char* kHelloComma =
    R"({"message":"AddTranscript","results":[{"type":"word","start_time":0.1,"end_time":0.4,"alternatives":[{"content":"Hello"}]},)"
    R"({"type":"punctuation","alternatives":[{"content":","}]}]})";

// Silence (never levelled) of the size that makes `prepared_bytes` after
// preparation appends 200 ms.
TranscriptionRequest request(std::size_t prepared_bytes = 40000) {
    // The 44 header bytes and the 6400 bytes added for 200 ms are subtracted, and the rest is
    // halved into 16-bit samples. For example, 40000 gives (40000 - 44 - 6400) / 2 = 16778
    // samples. prepared_bytes must exceed 6444.
    return test::wav_request(std::vector<int16_t>((prepared_bytes - 44 - 6400) / 2, 0), "");
}

using streaming_test::Run;

// Uses key "k" and operating point "enhanced"; language is the configured one, which a request's
// own language overrides.
Run run(test::WsScript script, TranscriptionRequest req = request(), std::optional<std::string> language = std::nullopt) {
    SpeechmaticsProvider provider("k", "enhanced", std::move(language), streaming_test::short_timings());
    return streaming_test::run_against(std::move(script), "SORVANTA_ENDPOINT_SPEECHMATICS", provider, std::move(req));
}

test::WsScript answering(std::vector<std::string> after_end) {
    test::WsScript s{WsStep::expect_frame(), WsStep::send(kStarted),
                     WsStep::collect_until("EndOfStream", R"({"message":"AudioAdded","seq_no":1})")};
    // Each message given is sent in order once EndOfStream has been collected.
    for (auto& m : after_end) s.push_back(WsStep::send(std::move(m)));
    return s;
}

SpeechmaticsItem item(std::string type, std::string content, std::optional<std::string> attaches = std::nullopt, double start = 0,
                      double end = 0) {
    return {std::move(type), start, end, {std::move(content)}, std::move(attaches)};
}

// Only an item that attaches to the previous one loses the space before it; punctuation attaches
// that way by default. "next" removes no space, so "a - b" keeps both. The first item never gets a
// leading space, and an item without alternatives adds neither text nor a space.
TEST(SpeechmaticsResult, JoiningTable) {
    struct Case {
        const char* name;
        std::vector<SpeechmaticsItem> items;
        std::string text;
    };
    const Case cases[] = {
        {"punctuation attaches by default",
         {item("word", "Hello"), item("punctuation", ","), item("word", "world"), item("punctuation", ".", "previous")},
         "Hello, world."},
        {"punctuation attaching to the next item", {item("word", "a"), item("punctuation", "-", "next"), item("word", "b")}, "a - b"},
        {"a word attaching to the previous item", {item("word", "can"), item("word", "'t", "previous")}, "can't"},
        {"the first item never gets a space", {item("word", "x", "next"), item("word", "y")}, "x y"},
        {"the first item attaching to nothing", {item("punctuation", "¿"), item("word", "Qué")}, "¿ Qué"},
        {"items without alternatives add nothing", {item("word", "a"), {"word", 0, 0, {}, std::nullopt}, item("word", "b")}, "a b"},
        {"no items", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(speechmatics_result(c.items).text, c.text) << c.name;

    // Segments hold words only, so the comma is dropped. The duration is the last end, 0.9. No
    // items give no segments and 0.
    auto words = speechmatics_result({item("word", "Hello", std::nullopt, 0.1, 0.4), item("punctuation", ",", std::nullopt, 0.4, 0.4),
                                      item("word", "world", std::nullopt, 0.5, 0.9)});
    ASSERT_TRUE(words.segments.has_value());
    EXPECT_EQ(*words.segments, (std::vector<TranscriptionSegment>{{"Hello", std::nullopt, 0.1, 0.4}, {"world", std::nullopt, 0.5, 0.9}}));
    EXPECT_DOUBLE_EQ(words.duration_s, 0.9);
    auto none = speechmatics_result({});
    EXPECT_FALSE(none.segments.has_value());
    EXPECT_DOUBLE_EQ(none.duration_s, 0.0);
}

// The key is checked before the model. A key of only spaces passes this check.
TEST(SpeechmaticsProvider, ValidateIsTheCommonCheck) {
    EXPECT_EQ(SpeechmaticsProvider("", "", std::nullopt).validate().error(), "API key is required");
    EXPECT_EQ(SpeechmaticsProvider("k", "", std::nullopt).validate().error(), "Model is required");
    EXPECT_TRUE(SpeechmaticsProvider("  ", "enhanced", std::nullopt).validate().has_value());
}

// The 40000-byte WAV goes out whole, header included, in frames of at most 16384 bytes: 16384 +
// 16384 + 7232. last_seq_no equals that frame count, 3. The multi-word "New York" is skipped and
// counted, leaving alpha and beta as vocabulary. The language defaults to "en" and partials are
// off. The reported 0.4 s is the last word's end.
TEST(SpeechmaticsProvider, SendsTheWavInFramesAndDeclaresTheirCount) {
    test::LogCapture log(log::Level::debug);
    auto req = request(40000);
    req.prompt = "alpha, New York, beta";
    auto r = run(answering({kHelloComma, kEndOfTranscript}), std::move(req));
    ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().display();
    EXPECT_EQ(r.outcome->text, "Hello,");
    const auto lines = log.take();
    EXPECT_EQ(test::LogCapture::count(lines, "Speechmatics: skipped 1 multi-word dictionary entries (not supported)"), 1u);
    EXPECT_EQ(test::LogCapture::count(lines, "Speechmatics: sent EndOfStream (last_seq_no=3)"), 1u);
    EXPECT_EQ(test::LogCapture::count(lines, "Speechmatics transcription complete: 6 chars, 0.4s"), 1u);

    ASSERT_EQ(r.connections.size(), 1u);
    const auto& c = r.connections[0];
    EXPECT_EQ(c.target, "/v2");
    EXPECT_EQ(c.header("authorization"), "Bearer k");
    const auto texts = c.of_kind(WsFrame::Kind::text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].data,
              R"({"audio_format":{"type":"file"},"message":"StartRecognition","transcription_config":{"additional_vocab":)"
              R"([{"content":"alpha"},{"content":"beta"}],"enable_partials":false,"language":"en","operating_point":"enhanced"}})");
    EXPECT_EQ(texts[1].data, R"({"last_seq_no":3,"message":"EndOfStream"})");
    std::vector<std::size_t> sizes;
    std::string audio;
    for (const auto& f : c.of_kind(WsFrame::Kind::binary)) {
        sizes.push_back(f.data.size());
        audio += f.data;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{16384, 16384, 7232}));
    EXPECT_TRUE(audio.starts_with("RIFF"));
    ASSERT_FALSE(c.frames.empty());
    EXPECT_EQ(c.frames.back().kind, WsFrame::Kind::close);
    EXPECT_EQ(c.frames.back().data, "");
}

// A requested language beats the configured one, which beats "en". Lowercase "es-bilingual-en"
// splits into language "es" and domain "bilingual-en", while the uppercase form is sent whole
// without a domain. With no prompt the vocabulary is an empty array.
TEST(SpeechmaticsProvider, LanguageTable) {
    struct Case {
        std::optional<std::string> requested, configured;
        std::string language;
        std::optional<std::string> domain;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "en", std::nullopt},
        {std::nullopt, "de", "de", std::nullopt},
        {"fr", "de", "fr", std::nullopt},
        {"es-bilingual-en", std::nullopt, "es", "bilingual-en"},
        {"ES-bilingual-en", std::nullopt, "ES-bilingual-en", std::nullopt},
    };
    for (const auto& c : cases) {
        auto req = request();
        req.language = c.requested;
        auto r = run(answering({kEndOfTranscript}), std::move(req), c.configured);
        ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().display();
        ASSERT_EQ(r.connections.size(), 1u);
        auto start = nlohmann::json::parse(r.connections[0].of_kind(WsFrame::Kind::text).at(0).data);
        const auto& config = start["transcription_config"];
        EXPECT_EQ(config["language"], c.language);
        EXPECT_EQ(config.contains("domain"), c.domain.has_value()) << c.language;
        if (c.domain) {
            EXPECT_EQ(config["domain"], *c.domain);
        }
        EXPECT_EQ(config["additional_vocab"], nlohmann::json::array());
    }
}

// An Error message fails the call at any phase, with its code and reason, or 0 and "Speechmatics
// error" when they are missing. A Close frame or cut before the start, or no start in time, fails
// with a network error. A Close frame after a transcript returns the text so far. Unknown
// messages, results without a type and non-object messages are ignored.
TEST(SpeechmaticsProvider, PhaseTable) {
    struct Case {
        const char* name;
        test::WsScript script;
        std::string expected;  // the result's text, or "Error: " + the error's display
    };
    const Case cases[] = {
        {"service error after the start", {WsStep::expect_frame(), WsStep::send(R"({"message":"Error","reason":"not authorised","code":4001})")},
         "Error: API error (4001): not authorised"},
        {"service error without fields", {WsStep::expect_frame(), WsStep::send(R"({"message":"Error"})")},
         "Error: API error (0): Speechmatics error"},
        {"service error while collecting", answering({kHelloComma, R"({"message":"Error","reason":"quota","code":4005})"}),
         "Error: API error (4005): quota"},
        {"Close frame before the start", {WsStep::expect_frame(), WsStep::close()},
         "Error: Network error: Connection closed before RecognitionStarted"},
        {"end of the stream before the start", {WsStep::expect_frame(), WsStep::cut()},
         "Error: Network error: Stream ended before RecognitionStarted"},
        {"Close frame after a transcript", answering({kHelloComma, ""}), "Hello,"},
        {"no start in time", {WsStep::expect_frame(), WsStep::silent()}, "Error: Network error: Timeout waiting for RecognitionStarted"},
        {"no end in time", answering({kHelloComma}), "Error: Network error: Timeout waiting for EndOfTranscript"},
        {"other messages are ignored",
         answering({R"({"message":"AddPartialTranscript","results":[]})", R"({"message":"Info","reason":"x"})", R"({"message":"Novel"})",
                    R"({"message":"AddTranscript","results":[{"alternatives":[{"content":"untyped"}]}]})",
                    R"({"message":"AddTranscript","results":[],"results":[]})", "[]", kHelloComma, kEndOfTranscript}),
         "Hello,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the case table is const and its empty messages are rewritten below.
        auto script = c.script;
        // An empty message in a script stands for the service's Close frame.
        for (auto& step : script)
            if (step.kind == WsStep::Kind::send_text && step.text.empty()) step = WsStep::close(1000);
        auto r = run(script);
        EXPECT_EQ(r.outcome ? r.outcome->text : "Error: " + r.outcome.error().display(), c.expected);
    }
}

// A warning before the start and one during collection are both logged and neither stops the
// exchange. The reasonless one logs an empty reason, and the prefix count of 2 includes the "slow"
// line.
TEST(SpeechmaticsProvider, WarningsAreLoggedAndTheExchangeGoesOn) {
    test::LogCapture log(log::Level::warn);
    auto r = run({WsStep::expect_frame(), WsStep::send(R"({"message":"Warning","reason":"slow"})"), WsStep::send(kStarted),
                  WsStep::collect_until("EndOfStream"), WsStep::send(R"({"message":"Warning"})"), WsStep::send(kEndOfTranscript)});
    ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().display();
    const auto lines = log.take();
    EXPECT_EQ(test::LogCapture::count(lines, "Speechmatics warning: slow"), 1u);
    EXPECT_EQ(test::LogCapture::count(lines, "Speechmatics warning: "), 2u);
}

// Unlike a Close frame, a dropped connection after a transcript fails with a network error about
// the closing handshake instead of returning the text.
TEST(SpeechmaticsProvider, TcpCutWhileCollectingIsAFailure) {
    auto cut = answering({kHelloComma});
    cut.push_back(WsStep::cut());
    auto r = run(cut);
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_TRUE(r.outcome.error().is<TranscriptionError::NetworkError>()) << r.outcome.error().display();
    EXPECT_NE(r.outcome.error().display().find("closing handshake"), std::string::npos) << r.outcome.error().display();
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
