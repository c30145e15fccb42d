#pragma once
// The account sections of settings.json: `auth`, the signed-in session with
// the account data the account service last reported, and `dev`, which
// account-service environment the program talks to plus a copy of the session
// for each environment. Both are shared with the desktop application.
//
// The session tokens are the user's secrets: nothing here logs them, and the
// reader's error texts never quote a value that reads correctly.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "features/settings/store.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

// Which instance of the product's account service to use.
enum class ApiEnvironment : std::uint8_t { local, staging, production };

std::string_view to_string(ApiEnvironment environment);
// "local", "staging" or "production" (case-sensitive); otherwise the reader's
// "unknown variant" error naming the three texts.
std::expected<ApiEnvironment, std::string> parse_api_environment(std::string_view text);

// The base address of the product's account service: "http://localhost:6560"
// for `local`, the HTTPS hosts for staging and production. The environment
// variable SORVANTA_ENDPOINT_ACCOUNT, when set and non-empty, replaces the
// production address (tests and proxies). Every endpoint is this address
// followed by a fixed path ("{}/api/me").
std::string api_base_url(ApiEnvironment environment);
// The base address of the product's sign-in web pages: "http://localhost:6550"
// for `local`; SORVANTA_ENDPOINT_WEBSITE replaces the production address.
std::string website_base_url(ApiEnvironment environment);

// The section `auth` (17 keys). Defaults: the empty session.
struct AuthSettings {
    std::optional<std::string> session_token;         // sessionToken
    std::optional<std::string> signed_session_token;  // signedSessionToken
    std::optional<std::string> user_id;               // userId
    std::optional<std::string> user_name;             // userName
    std::optional<std::string> user_email;            // userEmail
    std::optional<std::string> user_image;            // userImage
    bool email_verified = false;                      // emailVerified
    std::optional<std::string> subscription_tier;     // subscriptionTier
    std::int64_t monthly_limit = 0;                   // monthlyLimit
    std::int64_t words_this_month = 0;                // wordsThisMonth
    std::int64_t free_meeting_summaries_used = 0;     // freeMeetingSummariesUsed
    std::int64_t free_meeting_summaries_limit = 0;    // freeMeetingSummariesLimit
    std::optional<std::string> usage_period_end;      // usagePeriodEnd
    std::optional<std::string> referral_code;         // referralCode
    std::optional<std::string> referral_link;         // referralLink
    bool analytics_opt_out = false;                   // analyticsOptOut
    std::optional<std::string> over_limit_notified_period_end;  // overLimitNotifiedPeriodEnd

    bool operator==(const AuthSettings&) const = default;
};

// The section `dev`. Written without `apiEnvironment` when it is none and
// without `authByEnvironment` when it is empty.
struct DevSettings {
    std::optional<ApiEnvironment> api_environment;  // apiEnvironment; none means production
    std::map<ApiEnvironment, AuthSettings> auth_by_environment;  // authByEnvironment

    bool operator==(const DevSettings&) const = default;
};

// Readers (object or array form) and writers of the two records.
std::expected<AuthSettings, std::string> read_auth_settings(const Json& value);
Json write_auth_settings(const AuthSettings& auth);
std::expected<DevSettings, std::string> read_dev_settings(const Json& value);
Json write_dev_settings(const DevSettings& dev);

// The stored session, by the section loading protocol; the empty session on
// any failure. Reads only `auth`.
AuthSettings load_auth_settings();
// `dev.apiEnvironment`, or production when it is none or on any failure.
ApiEnvironment load_api_environment();
// `dev` of a document in hand, read without the fill-in and without logging;
// the defaults when the document has none or it does not read.
DevSettings load_dev_settings_value(const Json& root);

// Stores the session as the current one (`auth`) and under the current
// environment in `dev.authByEnvironment`, in one read-modify-write under the
// settings write lock. Members of the stored sections that the records do not
// know are kept. A `dev` object that cannot be read keeps everything it holds
// and only gets the session under `authByEnvironment`; a `dev` that is not an
// object is replaced. Errors are the store's. The whole record is replaced,
// whatever `auth` held before (sign-in, sign-out).
std::expected<void, SettingsError> save_auth_settings(const AuthSettings& auth);

// Changes part of the stored session without losing what another writer
// (the desktop application, a parallel request) stored meanwhile: under the
// settings write lock it re-reads the document, reads `auth` from it (the
// empty session when there is none) and applies `change`. When `change`
// returns true only the members it changed are written, to `auth` and to the
// current environment's copy (every other member, present or absent, stays
// as it was there), and the result is true; when it returns false nothing is written and the result is
// false. An `auth` section that exists but does not read is an error (the
// reader's text) and is left as it is.
std::expected<bool, SettingsError> update_auth_settings(const std::function<bool(AuthSettings&)>& change);

}  // namespace sorvanta::settings
