/*
 * Tests the Gradium streaming client against a scripted WebSocket server. The client sends a setup
 * message and waits for "ready". It then sends the prepared PCM as base64 JSON text frames of
 * 3,840 bytes and ends with `end_of_stream`. Text messages are gathered only after "ready", and
 * the gathering stops at the server's `end_of_stream`, a Close frame, an error message, a dropped
 * connection or a timeout. `GradiumTranscript` joins the pieces and keeps the last start as the
 * duration. The phase table checks both the outcome and whether the client sent its own Close
 * frame without a code.
 */
#include "features/transcription/cloud/gradium.h"

#include "features/providers/request_audio.h"
#include "features/transcription/cloud/streaming.h"
#include "platform/hashes.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/wav_request.h"
#include "transcription/cloud/streaming_test_util.h"

#include <gtest/gtest.h>

#include <random>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionRequest;
using test::WsFrame;
using test::WsStep;

using namespace std::chrono_literals;

// The exact setup message that the tests expect as the first frame, with its keys in sorted order.
constexpr const char* kSetup = R"({"input_format":"pcm","model_name":"default","type":"setup"})";
constexpr const char* kReady = R"({"type":"ready"})";
constexpr const char* kEnd = R"({"type":"end_of_stream"})";

using streaming_test::Run;
using streaming_test::short_timings;

// 0.8 s of audio: preparation pads 200 ms, so 1 s (48,000 bytes of PCM) goes out.
TranscriptionRequest request() { return test::wav_request(test::silence(0.8), ""); }

// Each run builds a new provider with key "k" and the timings from `short_timings`, which the
// timeout cases depend on.
Run run(test::WsScript script) {
    GradiumProvider provider("k", "default", std::nullopt, short_timings());
    return streaming_test::run_against(std::move(script), "SORVANTA_ENDPOINT_GRADIUM", provider, request());
}

// A space is inserted between pieces unless the previous one ends with a space or the next one
// starts with one. A trailing newline does not stop it, so "line\n" and "next" give "line\n next".
// An empty piece changes neither the text nor `last_start`, so "Hello" at 0.5 followed by "" at 9
// leaves 0.5.
TEST(GradiumTranscript, JoiningTable) {
    struct Case {
        std::vector<std::pair<std::string, double>> pieces;
        std::string text;
        double last_start;
    };
    const Case cases[] = {
        {{{"Hello", 0.5}, {"world", 1.0}}, "Hello world", 1.0},
        {{{"Hello ", 0.5}, {"world", 1.0}}, "Hello world", 1.0},
        {{{"Hello", 0.5}, {" world", 1.0}}, "Hello world", 1.0},
        {{{"line\n", 0.5}, {"next", 2.0}}, "line\n next", 2.0},
        // An empty piece adds nothing and keeps the last start.
        {{{"Hello", 0.5}, {"", 9.0}, {"world", 1.0}}, "Hello world", 1.0},
        {{{"Hello", 0.5}, {"", 9.0}}, "Hello", 0.5},
        {{}, "", 0.0},
    };
    for (const auto& c : cases) {
        GradiumTranscript t;
        for (const auto& [piece, start] : c.pieces) t.add(piece, start);
        EXPECT_EQ(t.text, c.text);
        EXPECT_DOUBLE_EQ(t.last_start, c.last_start) << c.text;
    }
}

// A key of only spaces counts as missing, while an empty model is still accepted.
TEST(GradiumProvider, ValidateRefusesABlankKeyOnly) {
    EXPECT_EQ(GradiumProvider("   ", "default", std::nullopt).validate().error(), "Gradium API key is required");
    EXPECT_EQ(GradiumProvider("", "default", std::nullopt).validate().error(), "Gradium API key is required");
    EXPECT_TRUE(GradiumProvider("k", "", std::nullopt).validate().has_value());
}

// The 48,000 bytes of PCM go out as 12 pieces of 3,840 bytes and one of 1,920. "step" messages and
// the empty piece at 9 s are ignored. "Hello" and "world" join into 11 characters, and the
// duration is the last start, 1.0.
TEST(GradiumProvider, StreamsPcmPiecesAndJoinsTheText) {
    test::LogCapture log(log::Level::info);
    auto r = run({WsStep::expect_frame(), WsStep::send(kReady), WsStep::collect_until(kEnd),
                  WsStep::send(R"({"type":"text","text":"Hello","start_s":0.5})"), WsStep::send(R"({"type":"step"})"),
                  WsStep::send(R"({"type":"text","text":"","start_s":9})"),
                  WsStep::send(R"({"type":"text","text":"world","start_s":1.0})"), WsStep::send(kEnd)});
    ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().display();
    EXPECT_EQ(r.outcome->text, "Hello world");
    EXPECT_DOUBLE_EQ(r.outcome->duration_s, 1.0);
    EXPECT_FALSE(r.outcome->segments.has_value());
    EXPECT_EQ(test::LogCapture::count(log.take(), "Gradium transcription complete: 11 chars, last_start=1.0s"), 1u);

    ASSERT_EQ(r.connections.size(), 1u);
    const auto& c = r.connections[0];
    EXPECT_EQ(c.target, "/api/speech/asr");
    EXPECT_EQ(c.header("x-api-key"), "k");
    const auto texts = c.of_kind(WsFrame::Kind::text);
    ASSERT_EQ(texts.size(), 15u);  // setup, 13 audio pieces, end
    EXPECT_EQ(texts.front().data, kSetup);
    EXPECT_EQ(texts.back().data, kEnd);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
        const auto& m = texts[i].data;
        ASSERT_TRUE(m.starts_with(R"({"audio":")") && m.ends_with(R"(","type":"audio"})")) << m.substr(0, 40);
        // This strips the 10-character prefix `{"audio":"` and the 17-character suffix
        // `","type":"audio"}`, leaving only the base64 text.
        auto decoded = platform::base64_decode(m.substr(10, m.size() - 10 - 17));
        ASSERT_TRUE(decoded.has_value());
        sizes.push_back(decoded->size());
    }
    std::vector<std::size_t> expected(12, 3840);
    expected.push_back(1920);
    EXPECT_EQ(sizes, expected);
    // The exchange ends with a Close frame carrying no code.
    ASSERT_FALSE(c.frames.empty());
    EXPECT_EQ(c.frames.back().kind, WsFrame::Kind::close);
    EXPECT_EQ(c.frames.back().data, "");
}

// The audio messages are written without the JSON serializer; what goes on
// the wire is still exactly what it writes, for audio whose base64 text uses
// every character and for a last piece that needs padding.
TEST(GradiumProvider, AudioMessagesAreTheSerializersBytes) {
    // The 16,333 samples come from a fixed seed of 7, so the bytes are the same on every run.
    std::vector<int16_t> noise(16000 + 333);
    std::mt19937 rng(7);
    for (auto& x : noise) x = static_cast<int16_t>(rng());
    GradiumProvider provider("k", "default", std::nullopt, short_timings());
    auto r = streaming_test::run_against({WsStep::expect_frame(), WsStep::send(kReady), WsStep::collect_until(kEnd), WsStep::send(kEnd)},
                                         "SORVANTA_ENDPOINT_GRADIUM", provider, test::wav_request(noise, ""));
    ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().display();

    // The expected frames are rebuilt by running the same preparation and sample reading, then
    // serializing each 3,840-byte piece with the JSON serializer through `message_text`.
    auto wav = providers::prepare_audio_for_provider(test::wav_request(noise, ""));
    ASSERT_TRUE(wav.has_value());
    auto pcm = providers::read_wav_samples_task(std::move(*wav));
    ASSERT_TRUE(pcm.has_value());
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < pcm->size(); at += 3840) {
        const auto piece = std::span<const unsigned char>(*pcm).subspan(at, std::min<std::size_t>(3840, pcm->size() - at));
        expected.push_back(message_text(platform::json::Json{{"audio", platform::base64_encode(piece)}, {"type", "audio"}}));
    }
    // A last piece whose length is not a multiple of 3 makes base64 end with `=` padding.
    ASSERT_NE(pcm->size() % 3840 % 3, 0u) << "the last piece should need base64 padding";

    ASSERT_EQ(r.connections.size(), 1u);
    const auto texts = r.connections[0].of_kind(WsFrame::Kind::text);
    ASSERT_EQ(texts.size(), expected.size() + 2);
    // The offset of one skips the setup frame, and the trailing `end_of_stream` frame is never
    // compared.
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(texts[i + 1].data, expected[i]) << "message " << i;
}

// Text sent before "ready" is dropped. Once gathering, messages that are not JSON, have no type,
// repeat a key, hold a string `start_s`, carry an unknown type, or are an error with a string code
// are all skipped. An error without fields gives code 0 and "Gradium error". Code 70000 keeps its
// low 16 bits: 70000 − 65536 = 4464. A Close frame before "ready" is skipped. A Close frame after
// "ready" ends the transcript with the text so far.
TEST(GradiumProvider, PhaseTable) {
    struct Case {
        const char* name;
        test::WsScript script;
        std::string expected;  // the result's text, or "Error: " + the error's display
        bool close_sent;       // the client's own Close frame (no code) reached the stand-in
    };
    const auto text = [](const char* t) { return WsStep::send(std::string(R"({"type":"text","text":")") + t + R"(","start_s":1})"); };
    const Case cases[] = {
        {"text before ready is not transcript",
         {WsStep::expect_frame(), text("early"), WsStep::send(kReady), WsStep::collect_until(kEnd), text("late"), WsStep::send(kEnd)},
         "late", true},
        {"unreadable messages are skipped",
         {WsStep::expect_frame(), WsStep::send("not json"), WsStep::send(R"({"text":"no tag"})"), WsStep::send(kReady),
          WsStep::collect_until(kEnd), WsStep::send(R"({"type":"text","text":"a","text":"b"})"),
          WsStep::send(R"({"type":"text","text":"x","start_s":"soon"})"), WsStep::send(R"({"type":"novel"})"),
          WsStep::send(R"({"type":"error","code":"bad"})"), text("ok"), WsStep::send(kEnd)},
         "ok", true},
        {"error without fields before ready", {WsStep::expect_frame(), WsStep::send(R"({"type":"error"})")},
         "Error: API error (0): Gradium error", false},
        {"error code keeps its low 16 bits",
         {WsStep::expect_frame(), WsStep::send(R"({"type":"error","message":"bad key","code":70000})")},
         "Error: API error (4464): bad key", false},
        {"error while gathering",
         {WsStep::expect_frame(), WsStep::send(kReady), WsStep::collect_until(kEnd), text("a"),
          WsStep::send(R"({"type":"error","message":"overloaded","code":1011})")},
         "Error: API error (1011): overloaded", true},
        {"end of the stream before ready", {WsStep::expect_frame(), WsStep::cut()}, "Error: Network error: Stream ended before ready",
         false},
        {"a Close frame before ready is skipped, then the stream ends", {WsStep::expect_frame(), WsStep::close()},
         "Error: Network error: Stream ended before ready", false},
        // The client's answer to the service's Close is the WebSocket
        // library's own and is not recorded.
        {"a Close frame ends the transcript",
         {WsStep::expect_frame(), WsStep::send(kReady), WsStep::collect_until(kEnd), text("so"), text("far"), WsStep::close(1000)},
         "so far", false},
        {"end without text", {WsStep::expect_frame(), WsStep::send(kReady), WsStep::collect_until(kEnd), WsStep::send(kEnd)}, "",
         true},
        {"no ready in time", {WsStep::expect_frame(), WsStep::silent()}, "Error: Network error: Timeout waiting for Gradium ready",
         false},
        {"no end in time", {WsStep::expect_frame(), WsStep::send(kReady), WsStep::collect_until(kEnd), text("a"), WsStep::silent()},
         "Error: Network error: Timeout waiting for Gradium transcript", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.script);
        // Text and errors are folded into one string, so each case's expectation is a single
        // comparison.
        const std::string got = r.outcome ? r.outcome->text : "Error: " + r.outcome.error().display();
        EXPECT_EQ(got, c.expected);
        ASSERT_EQ(r.connections.size(), 1u);
        const auto closes = r.connections[0].of_kind(WsFrame::Kind::close);
        // The client's own Close frame is recognized as the last Close frame with empty data,
        // meaning no code.
        EXPECT_EQ(!closes.empty() && closes.back().data.empty(), c.close_sent);
    }
}

// A dropped connection after "ready" is a `NetworkError`, even though text had arrived; a Close
// frame in the same place would return that text.
TEST(GradiumProvider, TcpCutWhileGatheringIsAFailure) {
    auto r = run({WsStep::expect_frame(), WsStep::send(kReady), WsStep::collect_until(kEnd),
                  WsStep::send(R"({"type":"text","text":"cut","start_s":1})"), WsStep::cut()});
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_TRUE(r.outcome.error().is<TranscriptionError::NetworkError>()) << r.outcome.error().display();
}

// A key with a newline fails as a configuration error before any connection opens, unlike the HTTP
// clients, which report it as a `NetworkError`.
TEST(GradiumProvider, KeyThatIsNotAHeaderValueNeverConnects) {
    test::WebSocketStandIn server({WsStep::silent()});
    test::ScopedEnv endpoint("SORVANTA_ENDPOINT_GRADIUM", server.base_url());
    GradiumProvider provider("k\nx", "default", std::nullopt, short_timings());
    auto outcome = provider.transcribe(request());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().display(), "Configuration error: failed to parse header value");
    EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
