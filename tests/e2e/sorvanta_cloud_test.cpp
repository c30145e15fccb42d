// `transcribe --provider sorvanta_cloud` through the built program, against a
// loopback stand-in of the product's service: the account session it sends,
// and the refusals it turns into the program's own errors.
#include "support/cli_checks.h"
#include "support/cloud_cli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sorvanta {
namespace {

using nlohmann::json;

// The session holds two tokens and an extra "future" object that the program does not use; a later
// test checks that all three survive a rewrite of the settings.
constexpr const char* kSignedIn = R"({"auth":{"sessionToken":"s1","signedSessionToken":"t1","future":{"a":1}}})";

class SorvantaCloudCli : public test::CloudCliTest {
protected:
    // The base fixture is given the names of the account endpoint variable and the API key
    // variable for this provider.
    SorvantaCloudCli() : CloudCliTest("SORVANTA_ENDPOINT_ACCOUNT", "SORVANTA_SORVANTA_CLOUD_API_KEY") {}

    void SetUp() override {
        CloudCliTest::SetUp();
        // "t1" is no signed token that could be current, so every run first
        // asks the account service for a new one; it is unavailable here.
        service_.server().set_handler([this](const test::RecordedRequest& r) {
            if (r.path == "/api/me") return test::ScriptedResponse{503, "busy"};
            // Every other path gets whatever answer_ holds when the request arrives, so a test
            // sets answer_ before it calls transcribe.
            return answer_;
        });
    }
    // Writing the settings file is the only sign-in step; calling it again resets any allowance
    // figures that an earlier run stored.
    void sign_in(const std::string& settings = kSignedIn) { test::write_text(settings_path(), settings); }
    std::filesystem::path settings_path() const { return env_.data_dir() / "settings.json"; }
    json settings() const { return json::parse(test::read_text(settings_path())); }
    // Keeps only the non-account requests, so counts and indexes refer to uploads alone and ignore
    // each failed /api/me check.
    std::vector<test::RecordedRequest> uploads() const {
        std::vector<test::RecordedRequest> out;
        for (auto& r : service_.requests())
            if (r.path != "/api/me") out.push_back(r);
        return out;
    }

    test::ScriptedResponse answer_{200, R"({"text":"Hello there.","duration":2.5})"};
};

TEST_F(SorvantaCloudCli, SignedOutSendsNothing) {
    auto r = transcribe({"--provider", "sorvanta_cloud"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.err, "Error: Configuration error: Please sign in to use Sorvanta. Go to Settings > Account.\n");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SorvantaCloudCli, SignedInUploadsThePipelinesOggWithTheSession) {
    sign_in();
    auto r = transcribe({"--provider", "sorvanta_cloud"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "Hello there.\n");
    auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/transcribe");
    // The session token travels as the bearer credential, and the signed token goes in its own
    // header.
    EXPECT_EQ(sent[0].header("authorization"), "Bearer s1");
    EXPECT_EQ(sent[0].header("x-session-token"), "t1");
    // form_part returns null when the multipart body has no part of that name, so the check comes
    // before the pointer is used.
    const auto* file = test::form_part(sent[0], "file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "audio.ogg");
    EXPECT_EQ(file->content_type, "audio/ogg");
    // "OggS" is the capture pattern at the start of every Ogg page, so the upload is an Ogg stream
    // and not the raw input.
    EXPECT_EQ(file->content.substr(0, 4), "OggS");
    EXPECT_EQ(test::form_part(sent[0], "model")->content, "sorvanta-cloud-default-v2");
    EXPECT_EQ(test::form_part(sent[0], "response_format")->content, "verbose_json");

    // Asking for the batch-style model name maps to a different service model in the second
    // upload's form.
    ASSERT_EQ(transcribe({"--provider", "sorvanta_cloud", "--model", "whisper-large-v3-turbo"}).exit_code, 0);
    EXPECT_EQ(test::form_part(uploads().at(1), "model")->content, "sorvanta-cloud-batch");
}

TEST_F(SorvantaCloudCli, AnExhaustedAllowanceIsStored) {
    sign_in();
    answer_ = {403, R"({"error":"usage_limit_exceeded","limit":1000,"used":1200,"tier":"pro"})"};
    auto r = transcribe({"--provider", "sorvanta_cloud"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_NE(r.err.find("Cloud usage limit reached (1200/1000 on pro plan)"), std::string::npos) << r;
    EXPECT_TRUE(r.err.ends_with("Error: Cloud transcription allowance reached (1200/1000 words on pro plan). Upgrade your "
                                "plan or use a local model.\n"))
        << r;

    // The fields that were written at sign-in, including the unused "future" object, must come
    // back unchanged next to the new allowance fields.
    json expected = json::parse(kSignedIn)["auth"];
    auto stored = settings();
    for (const char* key : {"sessionToken", "signedSessionToken", "future"}) EXPECT_EQ(stored["auth"][key], expected[key]) << key;
    EXPECT_EQ(stored["auth"]["monthlyLimit"], 1000);
    EXPECT_EQ(stored["auth"]["wordsThisMonth"], 1200);
    // Every stored auth field except "future" is also copied under the production environment
    // entry.
    auto mirrored = stored["dev"]["authByEnvironment"]["production"];
    for (const auto& [key, value] : stored["auth"].items()) {
        if (key != "future") {
            EXPECT_EQ(mirrored[key], value) << key;
        }
    }

    // A new process asks the service again.
    transcribe({"--provider", "sorvanta_cloud"});
    // The stored allowance does not block the next run, so the second process still uploads and
    // the count reaches two.
    EXPECT_EQ(uploads().size(), 2u);

    sign_in();
    // This refusal has no tier, which the message reports as the free plan; the test expects a
    // stored count of 1000, the limit, rather than the reported 800.
    answer_ = {403, R"({"error":"usage_limit_exceeded","limit":1000,"used":800})"};
    auto free = transcribe({"--provider", "sorvanta_cloud"});
    EXPECT_TRUE(free.err.ends_with("(800/1000 words on free plan). Upgrade your plan or use a local model.\n")) << free;
    EXPECT_EQ(settings()["auth"]["wordsThisMonth"], 1000);
}

TEST_F(SorvantaCloudCli, OtherRefusals) {
    sign_in();
    // A 403 is told apart by its JSON error field, and a body that is not JSON falls back to a
    // generic API error that carries the status and the raw body.
    const std::pair<test::ScriptedResponse, std::string> cases[] = {
        {{401, "no"}, "Error: Configuration error: Session expired. Please sign in again in Settings > Account.\n"},
        {{403, R"({"error":"email_not_verified"})"},
         "Error: Configuration error: Please verify your email to use Sorvanta. Check your inbox or go to Settings > Account.\n"},
        {{403, "forbidden"}, "Error: API error (403): forbidden\n"},
    };
    for (const auto& [answer, error] : cases) {
        answer_ = answer;
        auto r = transcribe({"--provider", "sorvanta_cloud"});
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_TRUE(r.err.ends_with(error)) << r;
    }
}

}  // namespace
}  // namespace sorvanta
