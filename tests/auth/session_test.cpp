// The signed session token: when it counts as expired, and its refresh
// against a loopback stand-in of the account service.
#include "features/auth/session.h"

#include "features/settings/account_settings.h"
#include "features/settings/store.h"
#include "platform/hashes.h"
#include "support/log_capture.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>

namespace sorvanta::auth {
namespace {

namespace fs = std::filesystem;

// Returns wall-clock seconds since the epoch, the unit the exp claim is compared in.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The base64url form without padding, as the service writes token parts.
std::string base64url(const std::string& bytes) {
    // The platform helper gives standard base64; the two url-safe substitutions and the stripping
    // of padding follow.
    std::string text = platform::base64_encode(std::string_view(bytes));
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// A token is the encoded payload, a dot, and a remainder the expiry check does not read.
std::string token_with(const std::string& payload_json, const std::string& rest = "sig") {
    return base64url(payload_json) + "." + rest;
}

TEST(SessionTokenExpired, Table) {
    // now is sampled once, before any check runs, and each check reads the clock again afterwards.
    const std::int64_t now = now_seconds();
    struct Case {
        std::string token;
        bool expired;
    };
    // Every row that cannot be read as a JSON object with an integer exp counts as expired. This
    // covers a missing or empty first part, bad base64url, a float exp (even the whole-valued
    // 4102444800.0), a string exp, one beyond i64, a missing exp, an array or non-JSON payload,
    // and a past or negative exp.
    const Case cases[] = {
        // The 120 s margin, on both sides of it (a second of slack for a slow clock tick).
        {token_with(fmt::format(R"({{"exp":{}}})", now + 119)), true},
        {token_with(fmt::format(R"({{"exp":{}}})", now + 125)), false},
        {token_with(fmt::format(R"({{"exp":{}}})", now + 3600)), false},
        {token_with(fmt::format(R"({{"exp":{}}})", now - 10)), true},
        {token_with(R"({"exp":-5})"), true},
        // No dot, or nothing before it.
        {"", true},
        {"abc", true},
        {".x", true},
        // Payload length 1 modulo 4, and non-zero trailing bits.
        {"abcde.x", true},
        {"eyJleHAiOjQxMDI0NDQ4MDB9X.x", true},
        {"eyJleHAiOjQxMDI0NDQ4MDAsIm4iOiI_Pz4ifQ.x", false},
        {"eyJleHAiOjQxMDI0NDQ4MDAsIm4iOiI_Pz4ifR.x", true},
        // "exp" that is not a 64-bit integer.
        {token_with(R"({"exp":1.9e9})"), true},
        {token_with(R"({"exp":4102444800.0})"), true},
        {token_with(R"({"exp":"4102444800"})"), true},
        {token_with(R"({"exp":99999999999999999999})"), true},
        {token_with(R"({"iat":4102444800})"), true},
        {token_with(R"([4102444800])"), true},
        {token_with("not json"), true},
    };
    // Printing the token names the failing row.
    for (const auto& c : cases) EXPECT_EQ(session_token_expired(c.token), c.expired) << c.token;
}

// Whatever follows the first dot is ignored: more dots, junk, or even a second payload with a
// different exp.
TEST(SessionTokenExpired, OnlyTheFirstPartIsRead) {
    const std::string first = base64url(R"({"exp":4102444800})");
    EXPECT_FALSE(session_token_expired(first + ".b"));
    EXPECT_FALSE(session_token_expired(first + ".b.c"));
    EXPECT_FALSE(session_token_expired(first + ".%%%.!!!"));
    const std::string stale = base64url(R"({"exp":1})");
    EXPECT_TRUE(session_token_expired(stale + ".b"));
    EXPECT_TRUE(session_token_expired(stale + ".b." + first));
}

// The set-up is the same as for the account tests, except the reply comes from handler_, which a
// test may swap or make write the settings file mid-request.
class Refresh : public ::testing::Test {
protected:
    void SetUp() override {
        settings::reset_settings_cache_for_tests();
        // The lambda calls handler_ at request time, so later assignments to handler_ take effect.
        server_ = std::make_unique<test::StandInServer>([this](const test::RecordedRequest& r) { return handler_(r); });
        account_env_.emplace("SORVANTA_ENDPOINT_ACCOUNT", server_->base_url());
    }
    void TearDown() override { settings::reset_settings_cache_for_tests(); }

    void write_settings(const std::string& text) {
        fs::create_directories(env_.data_dir());
        std::ofstream(settings_path(), std::ios::binary) << text;
    }
    fs::path settings_path() const { return env_.data_dir() / "settings.json"; }
    std::string read_settings_text() const {
        std::ifstream in(settings_path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void answer(int status, std::string body) {
        // Captures by value, so the handler keeps its own copies of status and body after answer
        // returns.
        handler_ = [=](const test::RecordedRequest&) { return test::ScriptedResponse{status, body}; };
    }
    // A fresh default client is used each time. refresh_signed_session_token reads the stored
    // session token itself and writes any new signed token back.
    RefreshOutcome refresh() {
        platform::http::Client client;
        return refresh_signed_session_token(client);
    }

    test::ScopedDataDir env_;
    std::function<test::ScriptedResponse(const test::RecordedRequest&)> handler_;
    std::unique_ptr<test::StandInServer> server_;
    std::optional<test::ScopedEnv> account_env_;
};

// Holds a signed token under auth and the same pair under the production entry. Staging has no
// signed token, and wordsThisMonth is the only counter present.
constexpr const char* kStored =
    R"({"auth":{"sessionToken":"tok","signedSessionToken":"OLD","userId":"u","userEmail":"e@x","wordsThisMonth":7},)"
    R"("dev":{"authByEnvironment":{"production":{"sessionToken":"tok","signedSessionToken":"OLD"},"staging":{"sessionToken":"st"}}}})";

TEST_F(Refresh, StoresOnlyTheNewSignedToken) {
    write_settings(kStored);
    answer(200, R"({"signedSessionToken":"NEW","user":{"id":"other"}})");
    EXPECT_EQ(refresh(), RefreshOutcome::Refreshed);
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/me");
    // The stored sessionToken, not the signed one, authorizes the refresh.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");

    auto doc = nlohmann::json::parse(read_settings_text());
    auto expected = nlohmann::json::parse(kStored);
    // Only the signed token changed: every other member, present or absent
    // (no defaults written for the counters or flags), is as it was.
    expected["auth"]["signedSessionToken"] = "NEW";
    // The production entry's signed token is updated as well, while staging is left as it was.
    expected["dev"]["authByEnvironment"]["production"]["signedSessionToken"] = "NEW";
    EXPECT_EQ(doc["auth"], expected["auth"]);
    EXPECT_EQ(doc["dev"]["authByEnvironment"], expected["dev"]["authByEnvironment"]);
    // Loading through the settings store also yields the new token.
    EXPECT_EQ(settings::load_auth_settings().signed_session_token, "NEW");
}

TEST_F(Refresh, EveryOtherOutcomeLeavesTheFileAsItWas) {
    struct Case {
        int status;
        const char* body;
        RefreshOutcome expected;
    };
    // Here SessionInvalid comes from a 401 or 403 whose body names session_revoked,
    // invalid_session or account_deleted, or carries both user and session as null. Other error
    // codes, a 500, a non-JSON or malformed 200 body, and a redirect give Unavailable.
    const Case cases[] = {
        {403, R"({"user":null,"session":null})", RefreshOutcome::SessionInvalid},
        {403, R"({"user":null})", RefreshOutcome::Unavailable},
        {401, R"({"error":"session_revoked"})", RefreshOutcome::SessionInvalid},
        {401, R"({"error":"invalid_session"})", RefreshOutcome::SessionInvalid},
        {403, R"({"error":"account_deleted"})", RefreshOutcome::SessionInvalid},
        {401, R"({"error":"rate_limited"})", RefreshOutcome::Unavailable},
        {401, "not json", RefreshOutcome::Unavailable},
        {500, R"({"error":"session_revoked"})", RefreshOutcome::Unavailable},
        {200, R"({"user":{}})", RefreshOutcome::Unavailable},
        {200, R"({"signedSessionToken":5})", RefreshOutcome::Unavailable},
        {200, "<html>", RefreshOutcome::Unavailable},
        {302, "", RefreshOutcome::Unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body);
        // The cache is cleared so each row reads the freshly written file.
        settings::reset_settings_cache_for_tests();
        write_settings(kStored);
        answer(c.status, c.body);
        EXPECT_EQ(refresh(), c.expected);
        // Byte-for-byte equality means a failed refresh must not rewrite the file, even in an
        // equivalent form.
        EXPECT_EQ(read_settings_text(), kStored);
    }
}

TEST_F(Refresh, NoStoredTokenSendsNothing) {
    // An empty session token, a missing one, or no auth section at all ends at SessionInvalid with
    // the file untouched.
    for (const char* stored : {R"({"auth":{"sessionToken":""}})", R"({"auth":{"userId":"u"}})", "{}"}) {
        settings::reset_settings_cache_for_tests();
        write_settings(stored);
        EXPECT_EQ(refresh(), RefreshOutcome::SessionInvalid) << stored;
        EXPECT_EQ(read_settings_text(), stored);
    }
    // None of those rows sent a request.
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Refresh, UnreachableServiceIsUnavailable) {
    write_settings(kStored);
    // Dropping the server makes the connection fail.
    server_.reset();
    EXPECT_EQ(refresh(), RefreshOutcome::Unavailable);
    EXPECT_EQ(read_settings_text(), kStored);
}

TEST_F(Refresh, ASignOutDuringTheRequestWins) {
    write_settings(kStored);
    const std::string signed_out = R"({"auth":{"sessionToken":null,"userId":null}})";
    // Captures by reference, because the handler writes through this fixture while the refresh
    // waits on the reply.
    handler_ = [&](const test::RecordedRequest&) {
        // The desktop application signs out while the request is under way.
        write_settings(signed_out);
        return test::ScriptedResponse{200, R"({"signedSessionToken":"NEW"})"};
    };
    test::LogCapture logs;
    // The sign-out written mid-request must survive: the new token is neither stored nor logged,
    // and the outcome is Unavailable.
    EXPECT_EQ(refresh(), RefreshOutcome::Unavailable);
    EXPECT_EQ(read_settings_text(), signed_out);
    for (const auto& line : logs.take()) EXPECT_EQ(line.find("NEW"), std::string::npos) << line;
}

TEST_F(Refresh, AnUnwritableSettingsFileIsUnavailable) {
    write_settings(kStored);
    // This answer is replaced at once by the handler below, which breaks the file before replying.
    answer(200, R"({"signedSessionToken":"NEW"})");
    // The file turns into something that cannot be read back before the store.
    handler_ = [&](const test::RecordedRequest&) {
        write_settings("{broken");
        return test::ScriptedResponse{200, R"({"signedSessionToken":"NEW"})"};
    };
    test::LogCapture logs;
    EXPECT_EQ(refresh(), RefreshOutcome::Unavailable);
    EXPECT_EQ(read_settings_text(), "{broken");
    // One error line records the failed store, and the file keeps the broken text instead of being
    // replaced.
    EXPECT_EQ(test::LogCapture::count(logs.take(), "Failed to persist refreshed signed token: "), 1u);
}

}  // namespace
}  // namespace sorvanta::auth
