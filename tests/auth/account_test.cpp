// The account service client: the session reply and its records, the
// session request against a loopback stand-in, the stored form of a reply and
// the session rebuilt from the stored settings.
#include "features/auth/account.h"

#include "features/analytics/analytics.h"
#include "features/settings/store.h"
#include "support/log_capture.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace sorvanta::auth {
namespace {

namespace fs = std::filesystem;

// A minimal valid session reply. The fixture's server answers every request with it until a test
// reassigns answer_.
constexpr const char* kMinimal = R"({"user":{"id":"u1","name":"Ann","email":"ann@example.com"},"session":{"token":"tok"}})";

TEST(AccountReply, ReadsEveryRecord) {
    // The reply mixes snake and camel keys (email_verified, analyticsOptOut) and has a null image,
    // a null counter and unknown members (role, extra), all of which must read without error.
    auto reply = parse_account_session(R"({
        "user":{"id":"u1","name":"Ann","email":"a@x","email_verified":true,"image":null,"analyticsOptOut":true,"role":"x"},
        "session":{"token":"tok","expiresAt":"later"},
        "subscription":{"tier":"pro","status":"trialing","usage":{"monthlyLimit":5000,"wordsThisMonth":null},
                        "usagePeriodEnd":"2027-01-01"},
        "referral":{"code":"C","referralLink":"https://r/C"},
        "signedSessionToken":"sig","extra":[1]})");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->user.id, "u1");
    EXPECT_TRUE(reply->user.email_verified);
    EXPECT_EQ(reply->user.image, std::nullopt);
    EXPECT_TRUE(reply->user.analytics_opt_out);
    EXPECT_EQ(reply->session.token, "tok");
    ASSERT_TRUE(reply->subscription);
    // The null wordsThisMonth and the absent summary counters all read as 0, so only monthlyLimit
    // keeps a value.
    EXPECT_EQ(reply->subscription->usage, (BetterAuthUsage{5000, 0, 0, 0}));
    EXPECT_EQ(reply->subscription->usage_period_end, "2027-01-01");
    EXPECT_EQ(reply->referral, (ReferralInfo{"C", "https://r/C"}));
    EXPECT_EQ(reply->signed_session_token, "sig");
}

// Each refusal names the dotted path of the offending member. The duplicate row shows that
// email_verified and emailVerified count as the same field, reported under the camel name.
// 9223372036854775808 is one past the i64 maximum and is refused as an invalid value rather than
// an invalid type.
TEST(AccountReply, RefusesWhatDoesNotRead) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"user":{"id":"u","name":"n","email":"e"}})", "missing field `session`"},
        {R"({"session":{"token":"t"}})", "missing field `user`"},
        {R"({"user":{"id":"u","email":"e"},"session":{"token":"t"}})", "missing field `user.name`"},
        {R"({"user":{"id":"u","name":"n","email":"e"},"session":{}})", "missing field `session.token`"},
        {R"({"user":{"id":"u","name":"n","email":"e","emailVerified":true,"email_verified":true},"session":{"token":"t"}})",
         "duplicate field `user.emailVerified`"},
        {R"({"user":{"id":"u","name":"n","email":"e"},"session":{"token":"t"},"subscription":{"tier":"pro","status":"a","usage":{"wordsThisMonth":1.5}}})",
         "invalid type for `subscription.usage.wordsThisMonth`: floating point, expected i64"},
        {R"({"user":{"id":"u","name":"n","email":"e"},"session":{"token":"t"},"subscription":{"tier":"pro","status":"a","usage":{"monthlyLimit":9223372036854775808}}})",
         "invalid value for `subscription.usage.monthlyLimit`: integer, expected i64"},
        {R"({"user":{"id":"u","name":"n","email":"e"},"session":{"token":"t"},"referral":{"code":"c"}})",
         "missing field `referral.referralLink`"},
    };
    for (const auto& [body, error] : cases) {
        auto reply = parse_account_session(body);
        ASSERT_FALSE(reply) << body;
        EXPECT_EQ(reply.error(), error) << body;
    }
    // Bodies that are not an object, or are not complete JSON, fail too; their messages are not
    // pinned.
    EXPECT_FALSE(parse_account_session("[]"));
    EXPECT_FALSE(parse_account_session("{"));
}

TEST(AccountReply, ErrorTexts) {
    const std::pair<AuthError, const char*> texts[] = {
        {AuthError::NetworkError, "Network error"},     {AuthError::InvalidCredentials, "Invalid credentials"},
        {AuthError::EmailAlreadyTaken, "Email already taken"}, {AuthError::ServerError, "Server error"},
        {AuthError::SessionExpired, "Session expired"},
    };
    // to_string gives the user-facing text for each AuthError.
    for (const auto& [error, text] : texts) EXPECT_EQ(to_string(error), text);
}

// settings_from_account_session builds the stored form from a reply plus the previous stored
// settings. Every reply-derived field is overwritten, while over_limit_notified_period_end is
// carried over from the previous value.
TEST(AccountReply, StoredFormKeepsOnlyTheNotifiedPeriod) {
    auto with_subscription = parse_account_session(
        R"({"user":{"id":"u1","name":"Ann","email":"a@x","image":"i.png","emailVerified":true},"session":{"token":"tok"},)"
        R"("subscription":{"tier":"pro","status":"past_due","usage":{"monthlyLimit":10,"wordsThisMonth":3,)"
        R"("freeMeetingSummariesUsed":1,"freeMeetingSummariesLimit":2},"usagePeriodEnd":"end"},)"
        R"("referral":{"code":"C","referralLink":"L"},"signedSessionToken":"sig"})");
    ASSERT_TRUE(with_subscription);
    settings::AuthSettings stored;
    stored.session_token = "old";
    stored.subscription_tier = "free";
    stored.monthly_limit = 99;
    // Only this member should survive into the result; the old token, tier and limit set above
    // must be replaced.
    stored.over_limit_notified_period_end = "notified";

    settings::AuthSettings expected;
    expected.session_token = "tok";
    expected.signed_session_token = "sig";
    expected.user_id = "u1";
    expected.user_name = "Ann";
    expected.user_email = "a@x";
    expected.user_image = "i.png";
    expected.email_verified = true;
    expected.subscription_tier = "pro";
    expected.monthly_limit = 10;
    expected.words_this_month = 3;
    expected.free_meeting_summaries_used = 1;
    expected.free_meeting_summaries_limit = 2;
    expected.usage_period_end = "end";
    expected.referral_code = "C";
    expected.referral_link = "L";
    expected.over_limit_notified_period_end = "notified";
    // Whole-struct equality also proves that no other member takes a value the reply did not
    // supply.
    EXPECT_EQ(settings_from_account_session(*with_subscription, stored), expected);

    // Without a subscription: no tier, counters 0; a null subscription is none.
    auto bare = parse_account_session(
        R"({"user":{"id":"u1","name":"Ann","email":"a@x"},"session":{"token":"tok"},"subscription":null})");
    ASSERT_TRUE(bare);
    // Reusing stored, which has tier free and monthly_limit 99, shows that those are reset rather
    // than kept when the reply has no subscription.
    auto stored_form = settings_from_account_session(*bare, stored);
    EXPECT_EQ(stored_form.subscription_tier, std::nullopt);
    EXPECT_EQ(stored_form.monthly_limit, 0);
    EXPECT_EQ(stored_form.signed_session_token, std::nullopt);
    EXPECT_EQ(stored_form.referral_code, std::nullopt);

    // auth_user_from_reply builds the in-memory user, keeping the subscription status as sent.
    auto user = auth_user_from_reply(*with_subscription);
    EXPECT_EQ(user.name, "Ann");
    EXPECT_EQ(user.image, "i.png");
    EXPECT_EQ(user.subscription->status, "past_due");
    EXPECT_TRUE(user.email_verified);
}

// Each test gets its own data directory, a cleared settings cache and a local HTTP server whose
// address is published through SORVANTA_ENDPOINT_ACCOUNT for the account client to use.
class AccountService : public ::testing::Test {
protected:
    void SetUp() override {
        settings::reset_settings_cache_for_tests();
        // The handler returns whatever answer_ holds at request time, so a test changes the reply
        // between calls by assigning answer_.
        server_ = std::make_unique<test::StandInServer>([this](const test::RecordedRequest&) { return answer_; });
        // This is set only after the server exists, because base_url carries the port it bound.
        account_env_.emplace("SORVANTA_ENDPOINT_ACCOUNT", server_->base_url());
    }
    void TearDown() override {
        // Clearing the settings and analytics state keeps one test's values out of the next.
        settings::reset_settings_cache_for_tests();
        analytics::reset_analytics_state_for_tests();
    }
    void write_settings(const std::string& text) {
        fs::create_directories(env_.data_dir());
        // Binary mode writes the text byte for byte, with no newline translation.
        std::ofstream(env_.data_dir() / "settings.json", std::ios::binary) << text;
    }

    // Members are destroyed in reverse order, so the endpoint variable is restored before the
    // server stops, and the data directory goes last.
    test::ScopedDataDir env_;
    test::ScriptedResponse answer_{200, kMinimal};
    std::unique_ptr<test::StandInServer> server_;
    std::optional<test::ScopedEnv> account_env_;
};

TEST_F(AccountService, SessionRequest) {
    auto service = new_auth_service();
    // These are the timeouts of the client that new_auth_service builds: 15 s for the whole
    // request and 5 s to connect.
    EXPECT_EQ(service->client().options().timeout, std::chrono::seconds(15));
    EXPECT_EQ(service->client().options().connect_timeout, std::chrono::seconds(5));
    // A new service holds no session until one is restored or set.
    EXPECT_FALSE(service->session());

    test::LogCapture logs;
    auto reply = get_account_session(service->client(), "tok");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->user.email, "ann@example.com");
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/me");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
    auto lines = logs.take();
    // The token travels only in the authorization header. The log names the URL being validated,
    // and no logged line contains tok followed by a quote.
    EXPECT_EQ(test::LogCapture::count(lines, "Validating session token against " + server_->base_url() + "/api/me"), 1u);
    for (const auto& line : lines) EXPECT_EQ(line.find("tok\""), std::string::npos) << line;
}

TEST_F(AccountService, SessionRequestFailures) {
    struct Case {
        int status;
        std::string body;
        AuthError error;
        std::string log;
    };
    // 401 maps to SessionExpired, while 500 and 403 map to ServerError, as does a 200 whose body
    // does not parse. Each case logs exactly one error line with either the status and body or the
    // parse message.
    const Case cases[] = {
        {401, "gone", AuthError::SessionExpired, "ERROR sorvanta::auth: Auth callback failed: 401 - gone"},
        {500, "", AuthError::ServerError, "ERROR sorvanta::auth: Auth callback failed: 500 - "},
        {403, "{}", AuthError::ServerError, "ERROR sorvanta::auth: Auth callback failed: 403 - {}"},
        {200, R"({"user":{"id":"u","name":"n","email":"e"}})", AuthError::ServerError,
         "ERROR sorvanta::auth: Failed to parse auth session response: missing field `session`"},
        {200, R"({"user":{"id":"u","name":"n","email":"e"},"session":{"token":"t"},"subscription":{"tier":"t","status":"s","usage":{"wordsThisMonth":1.5}}})",
         AuthError::ServerError,
         "ERROR sorvanta::auth: Failed to parse auth session response: invalid type for `subscription.usage.wordsThisMonth`: floating point, expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answer_ = {c.status, c.body};
        test::LogCapture logs(log::Level::error);
        // A default client reaches the same server, so the address comes from the environment
        // rather than from the client.
        auto reply = get_account_session(platform::http::Client{}, "tok");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_EQ(logs.take(), std::vector<std::string>{c.log});
    }
    // With the server gone the connection fails, which maps to NetworkError. The text after the
    // log prefix depends on the platform and is not pinned.
    server_.reset();
    test::LogCapture logs(log::Level::error);
    auto reply = get_account_session(platform::http::Client{}, "tok");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), AuthError::NetworkError);
    EXPECT_EQ(test::LogCapture::count(logs.take(), "Auth callback network error: "), 1u);
}

// restore_auth_session needs only session_token, user_id and user_email. An empty token still
// counts as present, absent fields fall back to empty or none, and a stored tier yields a
// subscription marked active.
TEST_F(AccountService, RestoreFromStoredSettings) {
    auto service = new_auth_service();
    settings::AuthSettings stored;
    stored.session_token = "";
    stored.user_id = "u";
    stored.user_email = "e@x";
    stored.referral_code = "C";  // without a link: no referral
    stored.subscription_tier = "pro";
    stored.monthly_limit = 10;
    stored.usage_period_end = "end";
    restore_auth_session(stored, *service);
    auto session = service->session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->session_token, "");
    EXPECT_EQ(session->user.name, "");
    EXPECT_EQ(session->user.referral, std::nullopt);
    ASSERT_TRUE(session->user.subscription);
    EXPECT_EQ(session->user.subscription->status, "active");
    EXPECT_EQ(session->user.subscription->tier, "pro");
    EXPECT_EQ(session->user.subscription->usage.monthly_limit, 10);
    EXPECT_EQ(session->user.subscription->usage_period_end, "end");

    // Any of the three keys missing empties the slot.
    for (auto field : {&settings::AuthSettings::session_token, &settings::AuthSettings::user_id,
                       &settings::AuthSettings::user_email}) {
        settings::AuthSettings incomplete = stored;
        // The pointer-to-member lets one loop null each required key in turn.
        incomplete.*field = std::nullopt;
        // Restoring the complete copy first proves that it is the incomplete restore that clears
        // the slot, not state left over from before.
        restore_auth_session(stored, *service);
        ASSERT_TRUE(service->session());
        test::LogCapture logs;
        restore_auth_session(incomplete, *service);
        EXPECT_FALSE(service->session());
        EXPECT_EQ(logs.take(), std::vector<std::string>{"DEBUG sorvanta::auth: No stored auth session found"});
    }
}

// A stored opt-out is written back to the settings file. telemetryLevel turns off, and unknown
// members like futureKey survive the rewrite.
TEST_F(AccountService, RestoreAppliesTheOptOut) {
    write_settings(R"({"general":{"telemetryLevel":"on","futureKey":1}})");
    settings::AuthSettings stored;
    stored.session_token = "t";
    stored.user_id = "u";
    stored.user_email = "e@x";
    stored.analytics_opt_out = true;
    auto service = new_auth_service();
    restore_auth_session(stored, *service);
    std::ifstream in(env_.data_dir() / "settings.json");
    auto doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc["general"], nlohmann::json::parse(R"({"telemetryLevel":"off","futureKey":1})"));
}

}  // namespace
}  // namespace sorvanta::auth
