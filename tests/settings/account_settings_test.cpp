/*
 * Tests the account side of the settings store: base addresses per API environment, reading the
 * environment and the signed-in session from the settings file, and writing them back.
 * save_auth_settings replaces the top-level auth record whole and copies it into
 * dev.authByEnvironment under the current environment, keeping other environments and other dev
 * keys. update_auth_settings rereads the file and lets a callback edit the record. It writes to
 * both places only when the callback returns true. Loads are cached, so
 * reset_settings_cache_for_tests runs between rewrites of the file.
 */
#include "features/settings/account_settings.h"

#include "settings_fixture.h"

namespace sorvanta::test {
namespace {

using settings::ApiEnvironment;
using settings::AuthSettings;
using platform::json::Json;

// Derives every field from the token, so two calls with the same token compare equal to what is
// later loaded.
AuthSettings session(const std::string& token) {
    AuthSettings a;
    a.session_token = token;
    a.signed_session_token = "signed-" + token;
    a.user_id = "user-1";
    a.user_email = "a@example.com";
    a.monthly_limit = 1000;
    a.email_verified = true;
    return a;
}

using AccountSettingsTest = SettingsTest;

TEST_F(AccountSettingsTest, Addresses) {
    EXPECT_EQ(settings::api_base_url(ApiEnvironment::local), "http://localhost:6560");
    EXPECT_EQ(settings::website_base_url(ApiEnvironment::local), "http://localhost:6550");
    for (auto env : {ApiEnvironment::staging, ApiEnvironment::production}) {
        EXPECT_TRUE(settings::api_base_url(env).starts_with("https://"));
        EXPECT_TRUE(settings::website_base_url(env).starts_with("https://"));
    }
    // A replacement applies whichever environment the settings name, so a
    // test or proxy set-up never reaches a real host.
    ScopedEnv api("SORVANTA_ENDPOINT_ACCOUNT", "http://127.0.0.1:9");
    // Once the overrides are set, every environment, local included, resolves to the override
    // address.
    ScopedEnv web("SORVANTA_ENDPOINT_WEBSITE", "http://127.0.0.1:8");
    for (auto env : {ApiEnvironment::local, ApiEnvironment::staging, ApiEnvironment::production}) {
        SCOPED_TRACE(static_cast<int>(env));
        EXPECT_EQ(settings::api_base_url(env), "http://127.0.0.1:9");
        EXPECT_EQ(settings::website_base_url(env), "http://127.0.0.1:8");
    }
}

TEST_F(AccountSettingsTest, EnvironmentTexts) {
    EXPECT_EQ(settings::to_string(ApiEnvironment::staging), "staging");
    EXPECT_EQ(settings::parse_api_environment("local"), ApiEnvironment::local);
    // Parsing is case-sensitive, and the error lists the accepted spellings.
    EXPECT_EQ(settings::parse_api_environment("Local").error(),
              "unknown variant, expected one of `local`, `staging`, `production`");
}

TEST_F(AccountSettingsTest, ApiEnvironmentFromDev) {
    struct Case {
        const char* dev;  // nullptr: no dev section
        ApiEnvironment expected;
        bool warns;
    };
    // An absent or empty dev section gives production silently. The string form and the one-key
    // object form both read. A wrong case or unknown name falls back to production with one
    // warning. An unknown key under authByEnvironment fails the whole section, so even a valid
    // "local" is lost.
    const Case cases[] = {
        {nullptr, ApiEnvironment::production, false},
        {R"({})", ApiEnvironment::production, false},
        {R"({"apiEnvironment":"staging"})", ApiEnvironment::staging, false},
        {R"({"apiEnvironment":{"local":null}})", ApiEnvironment::local, false},
        {R"({"apiEnvironment":"Production"})", ApiEnvironment::production, true},
        {R"({"apiEnvironment":"nowhere"})", ApiEnvironment::production, true},
        {R"({"apiEnvironment":"local","authByEnvironment":{"bogus":{}}})", ApiEnvironment::production, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dev ? c.dev : "none");
        // Without this the cached document from the previous case would be read instead of the new
        // file.
        settings::reset_settings_cache_for_tests();
        Json doc = {{"version", 1}};
        if (c.dev) doc["dev"] = Json::parse(c.dev);
        write_settings(doc);
        // Discards the lines logged so far, so the count below sees only this load.
        logs();
        EXPECT_EQ(settings::load_api_environment(), c.expected);
        EXPECT_EQ(count_containing(logs(), "WARN sorvanta::settings: Failed to deserialize 'dev' settings, using defaults: "),
                  c.warns ? 1u : 0u);
    }
}

TEST_F(AccountSettingsTest, LoadAuthFollowsTheProtocol) {
    // No file: the empty session, no warning.
    EXPECT_EQ(settings::load_auth_settings(), AuthSettings{});
    EXPECT_EQ(count_containing(logs(), "WARN"), 0u);

    settings::reset_settings_cache_for_tests();
    // A null token reads as absent, and missing numeric fields default to 0.
    write_settings(std::string(R"({"auth":{"sessionToken":null,"userId":"u-7"}})"));
    auto auth = settings::load_auth_settings();
    EXPECT_FALSE(auth.session_token);
    EXPECT_EQ(auth.user_id, "u-7");
    EXPECT_EQ(auth.monthly_limit, 0);

    settings::reset_settings_cache_for_tests();
    // An auth section of the wrong type loads as defaults and logs one warning naming the type.
    write_settings(std::string(R"({"auth":5})"));
    EXPECT_EQ(settings::load_auth_settings(), AuthSettings{});
    EXPECT_EQ(count_containing(logs(), "WARN sorvanta::settings: Failed to deserialize 'auth' settings, using defaults: "
                                       "invalid type: integer, expected struct AuthSettings"),
              1u);
}

TEST_F(AccountSettingsTest, DevWriter) {
    // An empty dev section writes as an empty object, yet a default AuthSettings still writes all
    // 17 fields, and the result reads back equal.
    EXPECT_EQ(settings::write_dev_settings({}), Json::object());
    settings::DevSettings dev;
    dev.auth_by_environment[ApiEnvironment::staging] = AuthSettings{};
    Json written = settings::write_dev_settings(dev);
    EXPECT_EQ(written.size(), 1u);
    EXPECT_EQ(written["authByEnvironment"].size(), 1u);
    EXPECT_EQ(written["authByEnvironment"]["staging"].size(), 17u);
    auto back = settings::read_dev_settings(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, dev);
}

TEST_F(AccountSettingsTest, SaveStoresTheSessionTwice) {
    write_settings(std::string(R"({"auth":{"sessionToken":"old","laterKey":1},"version":1})"));
    ASSERT_TRUE(settings::save_auth_settings(session("t1")));
    Json doc = read_settings();
    EXPECT_EQ(doc["auth"]["sessionToken"], "t1");
    EXPECT_EQ(doc["auth"].size(), 17u);  // the record alone: the old session's other keys are gone
    ASSERT_EQ(doc["dev"].size(), 1u);
    ASSERT_EQ(doc["dev"]["authByEnvironment"].size(), 1u);
    // With no environment named in dev, the copy goes under production.
    EXPECT_EQ(doc["dev"]["authByEnvironment"]["production"]["sessionToken"], "t1");
    EXPECT_EQ(settings::load_auth_settings(), session("t1"));
}

// Signing out leaves no credential behind, not even under a key this
// program does not know; other environments' sessions stay.
TEST_F(AccountSettingsTest, ClearingTheSessionKeepsNothingOfIt) {
    write_settings(std::string(
        R"({"auth":{"sessionToken":"t","refreshToken":"R"},)"
        R"("dev":{"authByEnvironment":{"production":{"sessionToken":"t","refreshToken":"R"},"staging":{"sessionToken":"s"}}}})"));
    // Saving a default record signs out. The refresh token "R" vanishes from both places, although
    // AuthSettings has no field for it, while staging's session survives.
    ASSERT_TRUE(settings::save_auth_settings(AuthSettings{}));
    const std::string text = read_settings_text();
    EXPECT_EQ(text.find("\"R\""), std::string::npos) << text;
    Json doc = read_settings();
    EXPECT_TRUE(doc["auth"]["sessionToken"].is_null());
    EXPECT_EQ(doc["dev"]["authByEnvironment"]["staging"]["sessionToken"], "s");
}

TEST_F(AccountSettingsTest, SaveUsesTheCurrentEnvironmentAndKeepsOthers) {
    write_settings(std::string(
        R"({"dev":{"apiEnvironment":"local","authByEnvironment":{"staging":{"sessionToken":"s"}},"devKey":true}})"));
    // The copy goes under the environment the file names, here local, and unrelated dev keys stay.
    ASSERT_TRUE(settings::save_auth_settings(session("t2")));
    Json dev = read_settings()["dev"];
    EXPECT_EQ(dev["apiEnvironment"], "local");
    EXPECT_EQ(dev["devKey"], true);
    EXPECT_EQ(dev["authByEnvironment"]["staging"]["sessionToken"], "s");
    EXPECT_EQ(dev["authByEnvironment"]["local"]["sessionToken"], "t2");
}

TEST_F(AccountSettingsTest, SaveWithAnUnusableDev) {
    // A dev that is not an object is replaced by one holding only the session.
    write_settings(std::string(R"({"dev":"garbage"})"));
    ASSERT_TRUE(settings::save_auth_settings(session("t3")));
    Json dev = read_settings()["dev"];
    EXPECT_EQ(dev.size(), 1u);
    EXPECT_EQ(dev["authByEnvironment"]["production"]["sessionToken"], "t3");

    // An object that does not read keeps what it holds and gains the session.
    settings::reset_settings_cache_for_tests();
    // "preview" is not a known environment, so dev does not read; the save merges into the object
    // instead of replacing it.
    write_settings(std::string(R"({"dev":{"apiEnvironment":"local","authByEnvironment":{"preview":{"x":1}}}})"));
    ASSERT_TRUE(settings::save_auth_settings(session("t4")));
    dev = read_settings()["dev"];
    EXPECT_EQ(dev["apiEnvironment"], "local");
    EXPECT_EQ(dev["authByEnvironment"]["preview"], Json::parse(R"({"x":1})"));
    EXPECT_EQ(dev["authByEnvironment"]["production"]["sessionToken"], "t4");
}

TEST_F(AccountSettingsTest, SaveFailsOnARootThatIsNotAnObject) {
    // A root that is not an object makes the save fail and leaves the file byte for byte as it
    // was.
    write_settings(std::string("[1]"));
    auto saved = settings::save_auth_settings(session("t5"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Settings root must be a JSON object");
    EXPECT_EQ(read_settings_text(), "[1]");
}

TEST_F(AccountSettingsTest, UpdateChangesTheStoredRecordInBothPlaces) {
    write_settings(std::string(
        R"({"auth":{"sessionToken":"t","userId":"u","userEmail":"e","laterKey":1},)"
        R"("dev":{"authByEnvironment":{"staging":{"sessionToken":"s"}}}})"));
    // Unlike a save, an update keeps unknown auth keys such as laterKey, and copies the edited
    // record into dev under production next to the existing staging entry.
    auto updated = settings::update_auth_settings([](AuthSettings& auth) {
        EXPECT_EQ(auth.session_token, "t");
        auth.signed_session_token = "NEW";
        return true;
    });
    ASSERT_TRUE(updated);
    EXPECT_TRUE(*updated);
    Json doc = read_settings();
    EXPECT_EQ(doc["auth"]["signedSessionToken"], "NEW");
    EXPECT_EQ(doc["auth"]["userId"], "u");
    EXPECT_EQ(doc["auth"]["laterKey"], 1);
    EXPECT_EQ(doc["dev"]["authByEnvironment"]["production"]["signedSessionToken"], "NEW");
    EXPECT_EQ(doc["dev"]["authByEnvironment"]["production"]["sessionToken"], "t");
    EXPECT_EQ(doc["dev"]["authByEnvironment"]["staging"]["sessionToken"], "s");
}

TEST_F(AccountSettingsTest, UpdateThatDeclinesOrCannotReadWritesNothing) {
    // A callback returning false discards its edits, and the file stays byte-identical.
    const std::string declined = R"({"auth":{"sessionToken":"t"}})";
    write_settings(declined);
    auto updated = settings::update_auth_settings([](AuthSettings& auth) {
        auth.session_token = "changed but not kept";
        return false;
    });
    ASSERT_TRUE(updated);
    EXPECT_FALSE(*updated);
    EXPECT_EQ(read_settings_text(), declined);

    // An `auth` that does not read is never replaced by a guess.
    settings::reset_settings_cache_for_tests();
    // A string where a number belongs fails the read with a message naming the field. The callback
    // is never called and the file is not touched.
    const std::string unreadable = R"({"auth":{"monthlyLimit":"many"}})";
    write_settings(unreadable);
    bool called = false;
    updated = settings::update_auth_settings([&](AuthSettings&) { return called = true; });
    ASSERT_FALSE(updated);
    EXPECT_FALSE(called);
    EXPECT_EQ(updated.error().message, "invalid type for `monthlyLimit`: string, expected i64");
    EXPECT_EQ(read_settings_text(), unreadable);
}

TEST_F(AccountSettingsTest, UpdateReadsTheFileNotTheCache) {
    // Another program signed out after this process cached the document.
    write_settings(std::string(R"({"auth":{"sessionToken":"t"}})"));
    // Fills the cache with token "t" before the file changes underneath it.
    EXPECT_EQ(settings::load_auth_settings().session_token, "t");
    write_settings(std::string(R"({"auth":{"sessionToken":null}})"));
    std::optional<std::string> seen = "unset";
    ASSERT_TRUE(settings::update_auth_settings([&](AuthSettings& auth) {
        seen = auth.session_token;
        return false;
    }));
    EXPECT_EQ(seen, std::nullopt);
}

TEST_F(AccountSettingsTest, SessionTokenNeverReachesTheLog) {
    ASSERT_TRUE(settings::save_auth_settings(session("tok-SECRET-1")));
    settings::load_auth_settings();
    settings::load_api_environment();
    settings::reset_settings_cache_for_tests();
    settings::load_auth_settings();
    // A damaged file that breaks off inside the token.
    std::string text = read_settings_text();
    // Cuts the file eight characters into the token, so it no longer parses, and the save on it
    // must fail.
    write_settings(text.substr(0, text.find("tok-SECRET-1") + 8));
    settings::reset_settings_cache_for_tests();
    settings::load_auth_settings();
    ASSERT_FALSE(settings::save_auth_settings(session("tok-SECRET-1")));
    auto lines = logs();
    // More than three lines must have been logged, so the check below covers real output.
    EXPECT_GT(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

}  // namespace
}  // namespace sorvanta::test
