// The product cloud client against a loopback stand-in of the product's
// service: sign-in and allowance checks, the signed-token step, the model and
// prompt it sends, and what the service's refusals become.
#include "features/transcription/cloud/sorvanta_cloud.h"

#include "features/settings/account_settings.h"
#include "features/settings/store.h"
#include "features/auth/usage_snapshot.h"
#include "support/cloud_stand_in.h"
#include "support/log_capture.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace sorvanta::transcription::cloud {
namespace {

namespace fs = std::filesystem;
using providers::TranscriptionError;
using nlohmann::json;

// Besides both tokens, this holds an unknown "future" field, used to show that writes keep keys
// the settings do not model.
constexpr const char* kSignedIn =
    R"({"auth":{"sessionToken":"s1","signedSessionToken":"t1","subscriptionTier":"pro","future":7}})";
// A usage refusal whose used figure, 1200, is above the limit of 1000.
constexpr const char* kAllowance = R"({"error":"usage_limit_exceeded","limit":1000,"used":1200,"tier":"pro"})";

class SorvantaCloud : public ::testing::Test {
protected:
    // Both caches are reset before and after each test so that figures stored by one test cannot
    // stop calls in the next.
    void SetUp() override {
        settings::reset_settings_cache_for_tests();
        auth::reset_usage_snapshot_for_tests();
        service_.answer(200, R"({"text":"Hello there.","duration":2.5})");
    }
    void TearDown() override {
        settings::reset_settings_cache_for_tests();
        auth::reset_usage_snapshot_for_tests();
    }

    fs::path settings_path() const { return env_.data_dir() / "settings.json"; }
    void write_settings(const std::string& text) {
        fs::create_directories(env_.data_dir());
        std::ofstream(settings_path(), std::ios::binary) << text;
        // The reset makes the provider read the file just written rather than a copy cached
        // earlier.
        settings::reset_settings_cache_for_tests();
    }
    json read_settings() const {
        std::ifstream in(settings_path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return json::parse(ss.str());
    }

    // A provider whose signed token never needs renewing, unless told otherwise.
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request, std::string model = "sorvanta-cloud-default-v2",
                                               SorvantaCloudProvider::TokenExpired expired = [](std::string_view) { return false; },
                                               SorvantaCloudProvider::RefreshToken refresh = nullptr) {
        settings::SorvantaCloudConfig config;
        config.model = std::move(model);
        // The default renewal reports Unavailable, which leaves an expired signed token in use, as
        // the renewal test shows.
        if (!refresh) refresh = [](const platform::http::Client&) { return auth::RefreshOutcome::Unavailable; };
        SorvantaCloudProvider provider(config, platform::http::build_http_client(), std::move(expired), std::move(refresh));
        return provider.transcribe(std::move(request));
    }

    test::ScopedDataDir env_;
    test::CloudStandIn service_{"SORVANTA_ENDPOINT_ACCOUNT"};
};

// Neither stored form counts as signed in: no auth at all, and an empty session token despite a
// signed token. Each fails before any request with one info line.
TEST_F(SorvantaCloud, SignedOutSendsNothing) {
    for (const char* stored : {"{}", R"({"auth":{"sessionToken":"","signedSessionToken":"t1"}})"}) {
        write_settings(stored);
        test::LogCapture log(log::Level::info);
        auto r = transcribe(test::wav_request());
        ASSERT_FALSE(r) << stored;
        EXPECT_EQ(r.error().debug(), TranscriptionError::configuration("Please sign in to use Sorvanta. Go to Settings > Account.").debug());
        EXPECT_EQ(test::LogCapture::count(log.take(), "Sorvanta Cloud has no auth token"), 1u);
    }
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SorvantaCloud, SendsTheSessionTheModelAndThePromptByFamily) {
    write_settings(kSignedIn);
    struct Case {
        const char* configured;
        const char* sent;
        std::optional<std::string> prompt;
    };
    // The default, an unknown model and an empty model all send "sorvanta-cloud-default-v2" with
    // the whole prompt. The whisper name maps to "sorvanta-cloud-batch". The batch and
    // experimental models receive only "Paris" from "New York, Paris".
    const Case cases[] = {
        {"sorvanta-cloud-default-v2", "sorvanta-cloud-default-v2", "New York, Paris"},
        {"nova-3", "sorvanta-cloud-default-v2", "New York, Paris"},
        {"", "sorvanta-cloud-default-v2", "New York, Paris"},
        {"whisper-large-v3-turbo", "sorvanta-cloud-batch", "Paris"},
        {"sorvanta-cloud-experimental", "sorvanta-cloud-experimental", "Paris"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        auto request = test::wav_request();
        request.prompt = "New York, Paris";
        auto result = transcribe(std::move(request), c.configured);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->text, "Hello there.");
        const auto sent = service_.requests().back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/api/transcribe");
        // The session token is the bearer credential, and the signed token travels in its own
        // header.
        EXPECT_EQ(sent.header("authorization"), "Bearer s1");
        EXPECT_EQ(sent.header("x-session-token"), "t1");
        EXPECT_EQ(test::form_part(sent, "model")->content, c.sent);
        EXPECT_EQ(test::form_part(sent, "response_format")->content, "verbose_json");
        EXPECT_EQ(test::form_part(sent, "prompt")->content, c.prompt);
    }
}

// Renewal stores t2 through the settings. The provider sends that new token, so it must read the
// signed token again after refreshing, while the bearer stays s1.
TEST_F(SorvantaCloud, TheSignedTokenIsRenewedWhenExpired) {
    write_settings(kSignedIn);
    auto expired = [](std::string_view token) { return token == "t1"; };
    auto stores_t2 = [](const platform::http::Client&) {
        auto stored = settings::update_auth_settings([](settings::AuthSettings& auth) {
            auth.signed_session_token = "t2";
            return true;
        });
        return stored ? auth::RefreshOutcome::Refreshed : auth::RefreshOutcome::Unavailable;
    };
    ASSERT_TRUE(transcribe(test::wav_request(), "", expired, stores_t2));
    EXPECT_EQ(service_.requests().back().header("x-session-token"), "t2");
    EXPECT_EQ(service_.requests().back().header("authorization"), "Bearer s1");

    // When renewal fails or reports an invalid session, it is tried exactly once. The call still
    // goes out with the old t1 and succeeds.
    for (auto outcome : {auth::RefreshOutcome::Unavailable, auth::RefreshOutcome::SessionInvalid}) {
        write_settings(kSignedIn);
        int calls = 0;
        ASSERT_TRUE(transcribe(test::wav_request(), "", expired, [&](const platform::http::Client&) {
            ++calls;
            return outcome;
        }));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(service_.requests().back().header("x-session-token"), "t1");
    }
    // A fresh token is not renewed.
    int calls = 0;
    ASSERT_TRUE(transcribe(test::wav_request(), "", [](std::string_view) { return false; }, [&](const platform::http::Client&) {
        ++calls;
        return auth::RefreshOutcome::Refreshed;
    }));
    EXPECT_EQ(calls, 0);
}

// A 401 means an expired session whatever its body. A 403 becomes a configuration error only for
// email_not_verified. Other 403 bodies, non-object bodies and a usage error under another status
// stay raw api errors. None of them arms the usage snapshot.
TEST_F(SorvantaCloud, RefusalsBecomeTheProgramsErrors) {
    write_settings(kSignedIn);
    const std::pair<test::ScriptedResponse, TranscriptionError> cases[] = {
        {{401, R"({"error":"whatever"})"},
         TranscriptionError::configuration("Session expired. Please sign in again in Settings > Account.")},
        {{403, R"({"error":"email_not_verified"})"},
         TranscriptionError::configuration(
             "Please verify your email to use Sorvanta. Check your inbox or go to Settings > Account.")},
        {{403, "forbidden"}, TranscriptionError::api(403, "forbidden")},
        {{403, R"({"error":"banned"})"}, TranscriptionError::api(403, R"({"error":"banned"})")},
        {{403, R"(["usage_limit_exceeded"])"}, TranscriptionError::api(403, R"(["usage_limit_exceeded"])")},
        {{500, R"({"error":"usage_limit_exceeded"})"}, TranscriptionError::api(500, R"({"error":"usage_limit_exceeded"})")},
    };
    for (const auto& [answer, expected] : cases) {
        service_.answer(answer);
        auto r = transcribe(test::wav_request());
        ASSERT_FALSE(r) << answer.body;
        EXPECT_EQ(r.error().debug(), expected.debug());
    }
    EXPECT_FALSE(auth::usage_snapshot_armed());
}

// The refusal is written to auth beside the existing tokens and the unknown field. It is also
// written under the production entry of dev.authByEnvironment, while staging is left untouched.
TEST_F(SorvantaCloud, AnExhaustedAllowanceIsStoredAndStopsLaterCalls) {
    write_settings(R"({"auth":{"sessionToken":"s1","signedSessionToken":"t1","subscriptionTier":"pro","future":7},)"
                   R"("dev":{"authByEnvironment":{"staging":{"sessionToken":"st"}}}})");
    service_.answer(403, kAllowance);
    test::LogCapture log(log::Level::warn);
    auto first = transcribe(test::wav_request());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().debug(), TranscriptionError::usage_limit(1000, 1200, "pro").debug());
    EXPECT_EQ(test::LogCapture::count(log.take(), "Cloud usage limit reached (1200/1000 on pro plan)"), 1u);

    auto doc = read_settings();
    EXPECT_EQ(doc["auth"]["monthlyLimit"], 1000);
    EXPECT_EQ(doc["auth"]["wordsThisMonth"], 1200);
    EXPECT_EQ(doc["auth"]["sessionToken"], "s1");
    EXPECT_EQ(doc["auth"]["signedSessionToken"], "t1");
    EXPECT_EQ(doc["auth"]["future"], 7);
    EXPECT_EQ(doc["dev"]["authByEnvironment"]["production"]["wordsThisMonth"], 1200);
    EXPECT_EQ(doc["dev"]["authByEnvironment"]["staging"], json::parse(R"({"sessionToken":"st"})"));

    // The same process asks no more: the stored figures answer.
    auto second = transcribe(test::wav_request());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().debug(), TranscriptionError::usage_limit(1000, 1200, "pro").debug());
    EXPECT_EQ(service_.requests().size(), 1u);

    // Lower figures stored meanwhile lift the stop.
    write_settings(R"({"auth":{"sessionToken":"s1","monthlyLimit":1000,"wordsThisMonth":10}})");
    service_.answer(200, R"({"text":"again"})");
    ASSERT_TRUE(transcribe(test::wav_request()));
}

// The figures are read only as integers that fit in 64 bits, so 1.5, "9" and the unsigned maximum
// become 0, while -3 is kept. A tier that is not a string becomes "free". The stored word count
// never falls below the limit: 800 used against 1000 stores 1000.
TEST_F(SorvantaCloud, TheRefusalsFiguresAreReadLeniently) {
    struct Case {
        const char* answer;
        TranscriptionError error;
        std::int64_t stored_limit, stored_words;
    };
    const Case cases[] = {
        {R"({"error":"usage_limit_exceeded","limit":1000,"used":800})", TranscriptionError::usage_limit(1000, 800, "free"), 1000, 1000},
        {R"({"error":"usage_limit_exceeded","limit":1.5,"used":"9","tier":5})", TranscriptionError::usage_limit(0, 0, "free"), 0, 0},
        {R"({"error":"usage_limit_exceeded","limit":18446744073709551615,"used":-3,"tier":null})",
         TranscriptionError::usage_limit(0, -3, "free"), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each case starts from settings without figures, so nothing carries over between cases.
        write_settings(kSignedIn);
        service_.answer(403, c.answer);
        auto r = transcribe(test::wav_request());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().debug(), c.error.debug());
        // An update writes only what changed: a figure equal to the one the
        // settings already read as (absent means 0) stays as it was.
        auto doc = read_settings();
        EXPECT_EQ(doc["auth"].value("monthlyLimit", std::int64_t{0}), c.stored_limit);
        EXPECT_EQ(doc["auth"].value("wordsThisMonth", std::int64_t{0}), c.stored_words);
    }
    // A limit below 1 never stops a call before the network.
    const auto before = service_.requests().size();
    (void)transcribe(test::wav_request());
    EXPECT_EQ(service_.requests().size(), before + 1);
}

// The figures are merged into what the file holds at write time, so a signed token renewed during
// the upload survives the update.
TEST_F(SorvantaCloud, RecordingTheAllowanceKeepsWhatOthersStoredMeanwhile) {
    write_settings(kSignedIn);
    service_.server().set_handler([&](const test::RecordedRequest&) {
        // The desktop application renews the signed token while the upload runs.
        std::ofstream(settings_path(), std::ios::binary)
            << R"({"auth":{"sessionToken":"s1","signedSessionToken":"t-new","subscriptionTier":"pro","future":7}})";
        return test::ScriptedResponse{403, kAllowance};
    });
    ASSERT_FALSE(transcribe(test::wav_request()));
    auto doc = read_settings();
    EXPECT_EQ(doc["auth"]["signedSessionToken"], "t-new");
    EXPECT_EQ(doc["auth"]["wordsThisMonth"], 1200);

    // An `auth` that no longer reads is left as it is; the error still stands.
    write_settings(kSignedIn);
    // A monthlyLimit that is not a number makes auth unreadable. The file is then left
    // byte-for-byte as written, one error is logged, and the usage error is still returned. The
    // in-memory snapshot is armed all the same.
    const std::string unreadable = R"({"auth":{"sessionToken":"s1","monthlyLimit":"lots"}})";
    service_.server().set_handler([&](const test::RecordedRequest&) {
        std::ofstream(settings_path(), std::ios::binary) << unreadable;
        return test::ScriptedResponse{403, kAllowance};
    });
    test::LogCapture log(log::Level::error);
    auto r = transcribe(test::wav_request());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<TranscriptionError::UsageLimitExceeded>());
    EXPECT_EQ(test::LogCapture::count(log.take(), "Failed to persist exhausted usage: "), 1u);
    EXPECT_EQ(read_settings(), json::parse(unreadable));
    EXPECT_TRUE(auth::usage_snapshot_armed());
}

// The finite positive cases fit 3 s plus 300 ms per second of audio, capped at 120 s. So 10 s
// gives 3000 + 3000 = 6000 ms, 0.5 s gives 3150 ms, and 500 s hits the cap. Zero, negative, NaN,
// infinite or absent durations get no limit.
TEST_F(SorvantaCloud, UploadTimeLimit) {
    using std::chrono::milliseconds;
    const std::pair<std::optional<double>, std::optional<milliseconds>> cases[] = {
        {10.0, milliseconds(6000)}, {500.0, milliseconds(120000)}, {0.5, milliseconds(3150)},
        {std::nullopt, std::nullopt}, {0.0, std::nullopt},         {-1.0, std::nullopt},
        {NAN, std::nullopt},          {INFINITY, std::nullopt},
    };
    for (const auto& [duration, limit] : cases) EXPECT_EQ(sorvanta_upload_timeout(duration), limit) << duration.value_or(-99);

    write_settings(kSignedIn);
    test::LogCapture log(log::Level::debug);
    auto request = test::wav_request();
    request.audio_duration_s = 10.0;
    ASSERT_TRUE(transcribe(std::move(request)));
    // The log shows both durations with one decimal place.
    EXPECT_EQ(test::LogCapture::count(log.take(), "Sorvanta upload timeout: 6.0s for 10.0s audio"), 1u);
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
