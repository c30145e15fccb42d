// The two streaming services through the built program, against a loopback
// WebSocket stand-in: what goes over the wire, what is printed, and TLS
// through the production addresses with the test CA.
#include "platform/hashes.h"
#include "support/fixtures.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/websocket_stand_in.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvanta {
namespace {

using Args = std::vector<std::string>;
using test::WsFrame;
using test::WsStep;

// These are the production hosts, reached only in the TLS test, where SORVANTA_CONNECT_TO
// redirects them to the loopback.
constexpr const char* kGradiumHost = "eu.api.gradium.ai";
constexpr const char* kSpeechmaticsHost = "eu2.rt.speechmatics.com";

constexpr const char* kSmStarted = R"({"message":"RecognitionStarted"})";
// Punctuation results join the word before them whether or not attaches_to is set, which is why
// this prints "Hello, world.".
constexpr const char* kSmHelloWorld =
    R"({"message":"AddTranscript","results":[{"type":"word","start_time":0.1,"end_time":0.5,"alternatives":[{"content":"Hello"}]},)"
    R"({"type":"punctuation","alternatives":[{"content":","}]},)"
    R"({"type":"word","start_time":0.6,"end_time":1.0,"alternatives":[{"content":"world"}]},)"
    R"({"type":"punctuation","attaches_to":"previous","alternatives":[{"content":"."}]}]})";
// This holds only the first word and its comma; the close and cut cases use it to test what
// happens to text that arrived before the stream ended early.
constexpr const char* kSmHelloComma =
    R"({"message":"AddTranscript","results":[{"type":"word","start_time":0.1,"end_time":0.5,"alternatives":[{"content":"Hello"}]},)"
    R"({"type":"punctuation","alternatives":[{"content":","}]}]})";
constexpr const char* kSmEnd = R"({"message":"EndOfTranscript"})";

constexpr const char* kGrReady = R"({"type":"ready"})";
constexpr const char* kGrEnd = R"({"type":"end_of_stream"})";

// The script expects one frame, the start message, then replies RecognitionStarted and collects
// frames until one contains "EndOfStream". Each later entry is then sent, and an empty string
// stands for a normal close with code 1000.
test::WsScript speechmatics_script(std::vector<std::string> after_end) {
    test::WsScript s{WsStep::expect_frame(), WsStep::send(kSmStarted),
                     WsStep::collect_until("EndOfStream", R"({"message":"AudioAdded","seq_no":1})")};
    for (auto& m : after_end) s.push_back(m.empty() ? WsStep::close(1000) : WsStep::send(std::move(m)));
    return s;
}

// The "step" message and the empty text piece at start_s 9 are interleaved with real words; the
// expected "Hello world" shows that both are dropped and that the words are joined with a space.
test::WsScript gradium_script() {
    return {WsStep::expect_frame(),
            WsStep::send(kGrReady),
            WsStep::collect_until(kGrEnd),
            WsStep::send(R"({"type":"text","text":"Hello","start_s":0.5})"),
            WsStep::send(R"({"type":"step"})"),
            WsStep::send(R"({"type":"text","text":"","start_s":9})"),
            WsStep::send(R"({"type":"text","text":"world","start_s":1.0})"),
            WsStep::send(kGrEnd)};
}

class Streaming : public ::testing::Test {
protected:
    // Real synthesized speech gives the program a genuine WAV file; ASSERT_NO_FATAL_FAILURE stops
    // the test if synthesis fails.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::espeak_wav("hello world, this is a test", env_.root() / "speech.wav")); }

    test::RunResult run(const Args& args, std::map<std::string, std::optional<std::string>> env) {
        test::RunOptions options;
        options.cwd = env_.root();
        options.env = std::move(env);
        // emplace does not replace a key that is already present, so a caller's own value for a
        // key variable wins and otherwise the variable gets a nullopt entry.
        for (const char* name : {"SORVANTA_GRADIUM_API_KEY", "SORVANTA_SPEECHMATICS_API_KEY"}) options.env.emplace(name, std::nullopt);
        return test::run_cli(args, options);
    }
    test::RunResult speechmatics(const test::WebSocketStandIn& server, Args extra = {}) {
        Args args{"transcribe", "speech.wav", "--provider", "speechmatics", "--api-key", "k", "--stdout-only"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, {{"SORVANTA_ENDPOINT_SPEECHMATICS", server.base_url()}});
    }
    test::RunResult gradium(const test::WebSocketStandIn& server, const std::string& key = "k") {
        return run({"transcribe", "speech.wav", "--provider", "gradium", "--api-key", key, "--stdout-only"},
                   {{"SORVANTA_ENDPOINT_GRADIUM", server.base_url()}});
    }

    test::ScopedDataDir env_;
};

TEST_F(Streaming, SpeechmaticsExchange) {
    test::WebSocketStandIn server(speechmatics_script({kSmHelloWorld, kSmEnd}));
    auto r = speechmatics(server);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "Hello, world.\n");

    auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& c = connections[0];
    EXPECT_EQ(c.target, "/v2");
    EXPECT_EQ(c.header("authorization"), "Bearer k");
    const auto texts = c.of_kind(WsFrame::Kind::text);
    ASSERT_EQ(texts.size(), 2u);
    // The start message is compared byte for byte, so key order and the empty additional_vocab
    // list are part of the contract.
    EXPECT_EQ(texts[0].data,
              R"({"audio_format":{"type":"file"},"message":"StartRecognition","transcription_config":{"additional_vocab":[],)"
              R"("enable_partials":false,"language":"en","operating_point":"enhanced"}})");
    const auto binary = c.of_kind(WsFrame::Kind::binary);
    ASSERT_FALSE(binary.empty());
    std::string audio;
    // Every binary frame except the last must be exactly 16384 bytes; the last may be shorter, and
    // together the frames reproduce the file, which starts with "RIFF".
    for (std::size_t i = 0; i < binary.size(); ++i) {
        if (i + 1 < binary.size()) {
            EXPECT_EQ(binary[i].data.size(), 16384u) << i;
        }
        audio += binary[i].data;
    }
    EXPECT_LE(binary.back().data.size(), 16384u);
    EXPECT_TRUE(audio.starts_with("RIFF"));
    // last_seq_no must equal the number of audio frames sent; with 5 binary frames it would read
    // {"last_seq_no":5,"message":"EndOfStream"}.
    EXPECT_EQ(texts[1].data, R"({"last_seq_no":)" + std::to_string(binary.size()) + R"(,"message":"EndOfStream"})");
    ASSERT_FALSE(c.frames.empty());
    // The program ends the exchange with a close frame that has an empty payload.
    EXPECT_EQ(c.frames.back().kind, WsFrame::Kind::close);
    EXPECT_EQ(c.frames.back().data, "");
}

TEST_F(Streaming, SpeechmaticsLanguagesAndFailures) {
    struct Case {
        const char* name;
        test::WsScript script;
        Args extra;
        int exit_code;
        std::string out_or_error;    // stdout when it succeeds, the error line prefix when it fails
        std::string start_fragment;  // in the start message
    };
    const Case cases[] = {
        {"bilingual Spanish", speechmatics_script({kSmEnd}), {"--language", "es-bilingual-en"}, 0, "\n",
         R"("domain":"bilingual-en","enable_partials":false,"language":"es",)"},
        {"language sent unchanged", speechmatics_script({kSmEnd}), {"--language", "ES-bilingual-en"}, 0, "\n",
         R"("enable_partials":false,"language":"ES-bilingual-en",)"},
        {"service error", {WsStep::expect_frame(), WsStep::send(R"({"message":"Error","reason":"not authorised","code":4001})")}, {}, 1,
         "Error: API error (4001): not authorised\n", ""},
        {"service error without fields", {WsStep::expect_frame(), WsStep::send(R"({"message":"Error"})")}, {}, 1,
         "Error: API error (0): Speechmatics error\n", ""},
        {"Close before the start", {WsStep::expect_frame(), WsStep::close(1000)}, {}, 1,
         "Error: Network error: Connection closed before RecognitionStarted\n", ""},
        {"Close after a transcript", speechmatics_script({kSmHelloComma, ""}), {}, 0, "Hello,\n", ""},
        {"TCP cut after a transcript", [] {
             auto s = speechmatics_script({kSmHelloComma});
             s.push_back(WsStep::cut());
             return s;
         }(), {}, 1, "Error: Network error: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WebSocketStandIn server(c.script);
        auto r = speechmatics(server, c.extra);
        EXPECT_EQ(r.exit_code, c.exit_code) << r;
        if (c.exit_code == 0) {
            EXPECT_EQ(r.out, c.out_or_error);
        } else {
            // Failures are matched on a contained prefix plus a trailing newline because the rest
            // of a network error text is not fixed.
            EXPECT_TRUE(r.err.ends_with("\n") && r.err.find(c.out_or_error) != std::string::npos) << r;
        }
        // Only cases with a fragment open the first text frame, which is the start message.
        if (!c.start_fragment.empty()) {
            auto connections = server.connections();
            ASSERT_EQ(connections.size(), 1u);
            EXPECT_NE(connections[0].of_kind(WsFrame::Kind::text).at(0).data.find(c.start_fragment), std::string::npos)
                << connections[0].of_kind(WsFrame::Kind::text).at(0).data;
        }
    }
}

TEST_F(Streaming, GradiumExchange) {
    test::WebSocketStandIn server(gradium_script());
    auto r = gradium(server);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "Hello world\n");

    auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& c = connections[0];
    EXPECT_EQ(c.target, "/api/speech/asr");
    EXPECT_EQ(c.header("x-api-key"), "k");
    const auto texts = c.of_kind(WsFrame::Kind::text);
    // There must be at least the setup frame, one audio frame and the end-of-stream frame.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front().data, R"({"input_format":"pcm","model_name":"default","type":"setup"})");
    EXPECT_EQ(texts.back().data, kGrEnd);
    for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
        const auto& m = texts[i].data;
        ASSERT_TRUE(m.starts_with(R"({"audio":")") && m.ends_with(R"(","type":"audio"})")) << i;
        // The base64 sits between the 10-character prefix {"audio":" and the 17-character suffix
        // ","type":"audio"}, so 27 characters are cut in total.
        auto piece = platform::base64_decode(m.substr(10, m.size() - 27));
        ASSERT_TRUE(piece.has_value()) << i;
        // The last audio frame is at index texts.size() - 2, so every audio frame before it must
        // decode to exactly 3840 bytes, and that last one to at most 3840.
        if (i + 2 < texts.size()) {
            EXPECT_EQ(piece->size(), 3840u) << i;
        } else {
            EXPECT_LE(piece->size(), 3840u);
        }
    }
    ASSERT_FALSE(c.frames.empty());
    EXPECT_EQ(c.frames.back().kind, WsFrame::Kind::close);
    EXPECT_EQ(c.frames.back().data, "");
}

TEST_F(Streaming, GradiumKeysAndServiceErrors) {
    struct Case {
        const char* name;
        std::string key;
        test::WsScript script;
        std::string error;
        bool connects;
    };
    const Case cases[] = {
        {"blank key", "   ", gradium_script(), "Error: Invalid provider config: Gradium API key is required\n", false},
        {"key with a line break", "k\nx", gradium_script(), "Error: Configuration error: failed to parse header value\n", false},
        {"error before ready", "k", {WsStep::expect_frame(), WsStep::send(R"({"type":"error","message":"bad key","code":4001})")},
         "Error: API error (4001): bad key\n", true},
        {"error code beyond 16 bits", "k",
         {WsStep::expect_frame(), WsStep::send(R"({"type":"error","message":"bad key","code":70000})")},
         "Error: API error (4464): bad key\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WebSocketStandIn server(c.script);
        auto r = gradium(server, c.key);
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_TRUE(r.err.ends_with(c.error)) << r;
        // accepted() shows whether the program opened a connection at all, which separates local
        // config failures from service errors.
        EXPECT_EQ(server.accepted() > 0, c.connects);
    }
}

// The production addresses, reached on the loopback through
// SORVANTA_CONNECT_TO with the test CA trusted through SORVANTA_CA_FILE.
TEST_F(Streaming, TlsThroughTheProductionAddresses) {
    test::TestCa ca;
    // The test CA's certificate is written as a PEM file so SORVANTA_CA_FILE can point at it.
    const auto ca_file = ca.write_pem(env_.root() / "ca.pem");
    struct Service {
        const char* provider;
        const char* host;
        test::WsScript script;
        std::string printed;
    };
    const Service services[] = {
        {"gradium", kGradiumHost, gradium_script(), "Hello world\n"},
        {"speechmatics", kSpeechmaticsHost, speechmatics_script({kSmHelloWorld, kSmEnd}), "Hello, world.\n"},
    };
    for (const auto& s : services) {
        SCOPED_TRACE(s.provider);
        const Args args{"transcribe", "speech.wav", "--provider", s.provider, "--api-key", "k", "--stdout-only"};
        auto env_for = [&](const test::WebSocketStandIn& server, bool with_ca) {
            std::map<std::string, std::optional<std::string>> env{
                {"SORVANTA_CONNECT_TO", std::string(s.host) + ":443:127.0.0.1:" + std::to_string(server.port())},
                {"SORVANTA_ENDPOINT_GRADIUM", std::nullopt},
                {"SORVANTA_ENDPOINT_SPEECHMATICS", std::nullopt}};
            // Without the CA the variable gets a nullopt entry, leaving the program only its
            // default trust.
            env.emplace("SORVANTA_CA_FILE", with_ca ? std::optional<std::string>(ca_file.string()) : std::nullopt);
            return env;
        };
        {
            test::WebSocketStandIn server(s.script, ca.issue({s.host}));
            auto r = run(args, env_for(server, true));
            EXPECT_EQ(r.exit_code, 0) << r;
            EXPECT_EQ(r.out, s.printed);
            auto connections = server.connections();
            ASSERT_EQ(connections.size(), 1u);
            EXPECT_EQ(connections[0].server_name, s.host);
        }
        for (bool with_ca : {false, true}) {
            // Without the CA nothing vouches for the leaf; with it, the leaf names another host.
            test::WebSocketStandIn server(s.script, ca.issue({with_ca ? "other.example.com" : s.host}));
            auto r = run(args, env_for(server, with_ca));
            EXPECT_EQ(r.exit_code, 1) << r;
            EXPECT_TRUE(r.err.starts_with("Error: Network error: ")) << r;
            EXPECT_NE(r.err.find("certificate verify failed"), std::string::npos) << r;
            // A failed certificate check must stop the exchange before the WebSocket upgrade on
            // every connection that was opened.
            for (const auto& c : server.connections()) EXPECT_FALSE(c.upgraded);
        }
    }
}

}  // namespace
}  // namespace sorvanta
