// The transcribe command with Azure AI Speech. The resource keeps its real
// endpoint; a TLS stand-in with a certificate from a test CA answers for it,
// reached only through SORVANTA_CONNECT_TO and SORVANTA_CA_FILE.
#include "support/fixtures.h"
#include "support/stand_in_server.h"
#include "support/test_ca.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

using Args = std::vector<std::string>;
using test::RecordedRequest;
using test::ScriptedResponse;

// The real resource host. The certificate served must name it, and each request's recorded server
// name is compared with it.
constexpr const char* kHost = "res.cognitiveservices.azure.com";
// The transcript printed comes from combinedPhrases, so a successful run writes "hello world\n".
constexpr const char* kAnswer =
    R"({"durationMilliseconds":3000,"combinedPhrases":[{"text":"hello world"}],)"
    R"("phrases":[{"text":"hello","offsetMilliseconds":0,"durationMilliseconds":500,"speaker":1}]})";

class AzureSpeechCommand : public ::testing::Test {
protected:
    // Makes the speech WAV, writes the test CA as a PEM file for SORVANTA_CA_FILE, and starts a
    // server whose certificate names kHost.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::espeak_wav("hello world", env_.root() / "speech.wav"));
        ca_file_ = ca_.write_pem(env_.root() / "ca.pem").string();
        serve_as(kHost);
    }

    // A stand-in presenting a certificate for `name`.
    void serve_as(const std::string& name) {
        // The old server is destroyed before the new one is built, so only one is running at any
        // time.
        server_.reset();
        // The handler returns answer_ as it stands when each request arrives, so a test can change
        // answer_ after the server has started.
        server_ = std::make_unique<test::StandInServer>([this](const RecordedRequest&) { return answer_; }, ca_.issue({name}));
    }

    test::RunResult run(Args extra, test::RunOptions options = {}) {
        // The key " k " carries blanks on both sides; the request must carry the header value "k",
        // so it is sent trimmed.
        Args args = {"transcribe", "speech.wav", "--provider", "azure_speech", "--api-key", " k ", "--stdout-only"};
        args.insert(args.end(), extra.begin(), extra.end());
        // With a map, emplace leaves alone a key the caller already set. A test's own options,
        // such as a different endpoint or SORVANTA_CA_FILE with no value, therefore win over these
        // defaults.
        options.env.emplace("AZURE_SPEECH_ENDPOINT", std::string("https://") + kHost);
        options.env.emplace("SORVANTA_CONNECT_TO", std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server_->port()));
        options.env.emplace("SORVANTA_CA_FILE", ca_file_);
        options.env.emplace("SORVANTA_AZURE_SPEECH_API_KEY", std::nullopt);
        options.env.emplace("SORVANTA_LOG", std::nullopt);
        options.cwd = env_.root();
        return test::run_cli(args, options);
    }

    test::ScopedDataDir env_;
    test::TestCa ca_;
    std::string ca_file_;
    // The default reply is 200 with kAnswer; some tests replace it before a run.
    ScriptedResponse answer_{200, kAnswer};
    std::unique_ptr<test::StandInServer> server_;
};

TEST_F(AzureSpeechCommand, TranscribesThroughTheResourceUnderItsOwnName) {
    // The locale "pt_BR" reaches the service as "pt" in the definition's "locales".
    auto r = run({"--language", "pt_BR"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "hello world\n");
    auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u);
    // The TLS server name is the real host, even though the connection went to loopback.
    EXPECT_EQ(seen[0].server_name, kHost);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/speechtotext/transcriptions:transcribe?api-version=2025-10-15");
    EXPECT_EQ(seen[0].header("Ocp-Apim-Subscription-Key"), "k");
    ASSERT_EQ(seen[0].parts.size(), 2u);
    EXPECT_EQ(seen[0].parts[0].name, "audio");
    EXPECT_EQ(seen[0].parts[0].filename, "audio.wav");
    EXPECT_EQ(seen[0].parts[0].content_type, "audio/wav");
    // The audio part must be WAV bytes, checked by its "RIFF" start.
    EXPECT_TRUE(seen[0].parts[0].content.starts_with("RIFF"));
    EXPECT_EQ(seen[0].parts[1].name, "definition");
    EXPECT_EQ(seen[0].parts[1].content,
              R"({"diarization":{"enabled":false},"enhancedMode":{"enabled":true,"model":"MAI-Transcribe-2",)"
              R"("modelOptions":{"timestamps":"segment","transcribeStyle":"verbatim"}},"locales":["pt"]})");
}

// Both failures happen in the TLS handshake, before any HTTP request, so the server records
// nothing and the key never leaves the program. Both give the same fixed network sentence.
TEST_F(AzureSpeechCommand, AnUntrustedOrMisnamedCertificateIsNeverSentTheKey) {
    const std::string error = "Error: Network error: Could not connect to Azure Speech. Check your connection and endpoint.\n";
    test::RunOptions no_ca;
    no_ca.env["SORVANTA_CA_FILE"] = std::nullopt;
    // Without the CA file, the test CA that signed the certificate is not trusted.
    auto untrusted = run({}, no_ca);
    EXPECT_EQ(untrusted.exit_code, 1) << untrusted;
    EXPECT_EQ(untrusted.err, error) << untrusted;
    EXPECT_TRUE(server_->requests().empty());

    // The new server's certificate is for another host under the same domain, so the name check
    // fails. The new server starts with an empty request record.
    serve_as("other.cognitiveservices.azure.com");
    auto misnamed = run({});
    EXPECT_EQ(misnamed.exit_code, 1) << misnamed;
    EXPECT_EQ(misnamed.err, error) << misnamed;
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(AzureSpeechCommand, ConfigurationErrorsBeforeAnythingIsSent) {
    const std::string endpoint_error =
        "Error: Invalid provider config: Enter an Azure Speech resource endpoint, such as "
        "https://your-resource.cognitiveservices.azure.com\n";
    // These are refused one by one: http instead of https, an explicit port, a two-level
    // subdomain, a path after the host, and the bare domain with no resource name.
    for (const char* endpoint : {"http://res.cognitiveservices.azure.com", "https://res.cognitiveservices.azure.com:8443",
                                 "https://a.b.cognitiveservices.azure.com", "https://res.cognitiveservices.azure.com/speechtotext",
                                 "https://cognitiveservices.azure.com"}) {
        test::RunOptions options;
        options.env["AZURE_SPEECH_ENDPOINT"] = endpoint;
        auto r = run({}, options);
        EXPECT_EQ(r.exit_code, 1) << endpoint << r;
        EXPECT_EQ(r.err, endpoint_error) << endpoint;
    }
    // An unsupported language code is refused before any request is made.
    auto language = run({"--language", "zz"});
    EXPECT_EQ(language.exit_code, 1) << language;
    EXPECT_EQ(language.err,
              "Error: Invalid provider config: This language is not supported by MAI-Transcribe-2. Choose automatic "
              "detection or a supported language.\n");
    auto model = run({"--model", "whisper-1"});
    EXPECT_EQ(model.exit_code, 1) << model;
    EXPECT_EQ(model.err, "Error: Invalid provider config: Select MAI-Transcribe-2 for Azure Speech.\n");
    // This one check covers every refused run in this test, so no configuration error sent a
    // request.
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(AzureSpeechCommand, RefusalsHaveFixedSentencesAndRedirectsAreNotFollowed) {
    // The reply body "slow down" does not appear; a 429 always gives the fixed rate-limit
    // sentence.
    answer_ = ScriptedResponse{429, "slow down", "text/plain"};
    auto limited = run({});
    EXPECT_EQ(limited.exit_code, 1) << limited;
    EXPECT_EQ(limited.err, "Error: API error (429): Azure Speech rate limit reached. Wait and retry.\n");

    // The redirect points to the same host, yet it is not followed. The run reports status 302
    // with the generic sentence, and only the two first requests, one per run, reach the server.
    answer_ = ScriptedResponse{302, "", "text/plain", {{"Location", std::string("https://") + kHost + "/elsewhere"}}};
    auto moved = run({});
    EXPECT_EQ(moved.exit_code, 1) << moved;
    EXPECT_EQ(moved.err, "Error: API error (302): Azure Speech could not transcribe this recording.\n");
    EXPECT_EQ(server_->requests().size(), 2u);  // one each
}

}  // namespace
}  // namespace sorvanta
