/*
 * Turns the account service's `/api/me` reply into records, then into stored settings or the
 * in-memory session slot. Each record's schema is a function-local static, built once on first use
 * and found by overload on the record type. parse_account_session reads a body against the
 * top-level schema, and get_account_session calls it after the bearer request, mapping transport,
 * status and decode failures to AuthError values. settings_from_account_session turns a reply into
 * the stored record, restore_auth_session turns a stored record back into the slot, and a shared
 * mutex in AuthService lets readers of the slot run together while a writer waits.
 */
#include "features/auth/account.h"

#include "features/analytics/analytics.h"
#include "platform/http.h"
#include "platform/json/json.h"
#include "platform/json/record.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <chrono>
#include <mutex>

namespace sorvanta::auth {

using platform::json::FieldOptions;
using platform::json::Missing;
using platform::json::NullAsDefaultCodec;
using platform::json::Schema;
using NullFalse = NullAsDefaultCodec<platform::json::BoolCodec>;
using NullZero = NullAsDefaultCodec<platform::json::I64Codec>;

// The reply's records, found by the record reader through argument-dependent
// lookup; declared before the records that contain them.
static const Schema<BetterAuthUsage>& record_schema(const BetterAuthUsage*) {
    using U = BetterAuthUsage;
    // Unlike the records below, this one is built with Missing::record_default, and every count
    // goes through NullZero, so a null count reads as 0 instead of failing the reply.
    static const auto schema = Schema<U>("struct BetterAuthUsage", Missing::record_default)
                                   .field("monthlyLimit", &U::monthly_limit, {}, NullZero{})
                                   .field("wordsThisMonth", &U::words_this_month, {}, NullZero{})
                                   .field("freeMeetingSummariesUsed", &U::free_meeting_summaries_used, {}, NullZero{})
                                   .field("freeMeetingSummariesLimit", &U::free_meeting_summaries_limit, {}, NullZero{});
    return schema;
}

static const Schema<BetterAuthSubscription>& record_schema(const BetterAuthSubscription*) {
    using S = BetterAuthSubscription;
    // All four keys use Missing::required; "usage" is read with the BetterAuthUsage schema above,
    // which is why that overload has to be declared before this one.
    static const auto schema = Schema<S>("struct BetterAuthSubscription", Missing::required)
                                   .field("tier", &S::tier)
                                   .field("status", &S::status)
                                   .field("usage", &S::usage)
                                   .field("usagePeriodEnd", &S::usage_period_end);
    return schema;
}

// Both keys are required, so a referral object that lacks either one fails the whole session read,
// not just the referral.
static const Schema<ReferralInfo>& record_schema(const ReferralInfo*) {
    static const auto schema = Schema<ReferralInfo>("struct ReferralInfo", Missing::required)
                                   .field("code", &ReferralInfo::code)
                                   .field("referralLink", &ReferralInfo::referral_link);
    return schema;
}

static const Schema<BetterAuthUser>& record_schema(const BetterAuthUser*) {
    using U = BetterAuthUser;
    // Only emailVerified and analyticsOptOut are given a default when missing, and both read a
    // null as false. emailVerified is also accepted under the snake_case key; id, name, email and
    // image use the record's required mode.
    static const auto schema =
        Schema<U>("struct BetterAuthUser", Missing::required)
            .field("id", &U::id)
            .field("name", &U::name)
            .field("email", &U::email)
            .field("emailVerified", &U::email_verified,
                   FieldOptions{.aliases = {"email_verified"}, .missing = Missing::record_default}, NullFalse{})
            .field("image", &U::image)
            .field("analyticsOptOut", &U::analytics_opt_out, FieldOptions{.missing = Missing::record_default},
                   NullFalse{});
    return schema;
}

static const Schema<BetterAuthSessionInfo>& record_schema(const BetterAuthSessionInfo*) {
    // Only "token" is read from the session object; its other keys are ignored.
    static const auto schema = Schema<BetterAuthSessionInfo>("struct BetterAuthSessionInfo", Missing::required)
                                   .field("token", &BetterAuthSessionInfo::token);
    return schema;
}

static const Schema<BetterAuthSession>& record_schema(const BetterAuthSession*) {
    using S = BetterAuthSession;
    // The top-level record reads the nested ones through the schemas above, so a failure in any
    // nested record fails the whole reply.
    static const auto schema = Schema<S>("struct BetterAuthSession", Missing::required)
                                   .field("user", &S::user)
                                   .field("session", &S::session)
                                   .field("subscription", &S::subscription)
                                   .field("referral", &S::referral)
                                   .field("signedSessionToken", &S::signed_session_token);
    return schema;
}

namespace {

constexpr const char* kLog = "sorvanta::auth";

// The API environment is loaded again on every call rather than cached. `path` is appended
// verbatim, so it must begin with "/", as "/api/me" does.
std::string account_url(std::string_view path) {
    return settings::api_base_url(settings::load_api_environment()) + std::string(path);
}

}  // namespace

std::expected<BetterAuthSession, std::string> parse_account_session(std::string_view body) {
    // Text that is not valid JSON returns the parser's error text unchanged; only a parsed value
    // reaches the schema.
    auto value = platform::json::parse_json_text(body, platform::json::DuplicateKeys::refuse_where_read);
    if (!value) return std::unexpected(std::move(value.error()));
    // The null pointer is never dereferenced: its static type only selects the record_schema
    // overload for BetterAuthSession.
    return record_schema(static_cast<const BetterAuthSession*>(nullptr)).read(*value);
}

std::string_view to_string(AuthError error) {
    switch (error) {
        case AuthError::NetworkError: return "Network error";
        case AuthError::InvalidCredentials: return "Invalid credentials";
        case AuthError::EmailAlreadyTaken: return "Email already taken";
        case AuthError::ServerError: return "Server error";
        case AuthError::SessionExpired: return "Session expired";
    }
    // Reached only for a value outside the enumerators, such as a cast integer; it falls back to
    // the ServerError text so that every path returns.
    return "Server error";
}

std::optional<AuthSession> AuthService::session() const {
    // A shared lock lets concurrent readers proceed. The slot is returned by value, so the
    // caller's copy does not change with a later set_session.
    std::shared_lock lock(mutex_);
    return session_;
}

void AuthService::set_session(std::optional<AuthSession> session) {
    // An exclusive lock keeps readers out while the optional is replaced.
    std::unique_lock lock(mutex_);
    session_ = std::move(session);
}

std::unique_ptr<AuthService> new_auth_service() {
    platform::http::ClientOptions options;
    options.timeout = std::chrono::seconds(15);
    options.connect_timeout = std::chrono::seconds(5);
    options.idle_connection_lifetime = std::chrono::seconds(300);
    options.tcp_keepalive_idle = std::chrono::seconds(60);
    // The client is held as a shared pointer to const, so the service and callers of client()
    // reach only its const interface.
    return std::make_unique<AuthService>(std::make_shared<const platform::http::Client>(options));
}

std::expected<BetterAuthSession, AuthError> get_account_session(const platform::http::Client& client,
                                                                const std::string& session_token) {
    platform::http::Request request = platform::http::Request::get(account_url("/api/me"));
    // Only the URL goes to the log, through shown_url; the token travels solely in the
    // Authorization header added next.
    SV_LOG_DEBUG(kLog, "Validating session token against {}", platform::http::shown_url(request.url));
    request.headers.push_back({"Authorization", "Bearer " + session_token});

    auto response = client.send(request);
    // body_error means a status arrived but its body could not be read. Both this and no response
    // at all count as NetworkError, and the log takes its message from whichever one failed.
    if (!response || response->body_error) {
        SV_LOG_ERROR(kLog, "Auth callback network error: {}", response ? response->body_error->message : response.error().message);
        return std::unexpected(AuthError::NetworkError);
    }
    // Any 2xx is accepted. 401 becomes SessionExpired, and every other status (403, 404, 500)
    // becomes ServerError; the logged excerpt converts the body lossily to UTF-8.
    if (response->status < 200 || response->status > 299) {
        SV_LOG_ERROR(kLog, "Auth callback failed: {} - {}", response->status,
                     platform::utf8_excerpt(platform::to_utf8_lossy(response->body)));
        return std::unexpected(response->status == 401 ? AuthError::SessionExpired : AuthError::ServerError);
    }
    // Even a 2xx is ServerError when its body does not decode into a BetterAuthSession.
    auto reply = parse_account_session(response->body);
    if (!reply) {
        SV_LOG_ERROR(kLog, "Failed to parse auth session response: {}", reply.error());
        return std::unexpected(AuthError::ServerError);
    }
    return std::move(*reply);
}

AuthUser auth_user_from_reply(const BetterAuthSession& reply) {
    // Aggregate initialization follows AuthUser's member order (id, name, email, image,
    // subscription, referral, email_verified), so reordering those members would silently
    // misassign fields here.
    return AuthUser{reply.user.id,       reply.user.name,   reply.user.email,         reply.user.image,
                    reply.subscription, reply.referral, reply.user.email_verified};
}

settings::AuthSettings settings_from_account_session(const BetterAuthSession& reply,
                                                     const settings::AuthSettings& stored) {
    // The record starts default-constructed, not copied from `stored`. Whatever the reply omits,
    // such as a missing subscription, keeps the AuthSettings default rather than the previously
    // stored tier or limits.
    settings::AuthSettings out;
    out.session_token = reply.session.token;
    out.signed_session_token = reply.signed_session_token;
    out.user_id = reply.user.id;
    out.user_name = reply.user.name;
    out.user_email = reply.user.email;
    out.user_image = reply.user.image;
    out.email_verified = reply.user.email_verified;
    // The subscription's status is not copied anywhere; restore_auth_session rebuilds every stored
    // subscription as "active".
    if (reply.subscription) {
        const auto& s = *reply.subscription;
        out.subscription_tier = s.tier;
        out.monthly_limit = s.usage.monthly_limit;
        out.words_this_month = s.usage.words_this_month;
        out.free_meeting_summaries_used = s.usage.free_meeting_summaries_used;
        out.free_meeting_summaries_limit = s.usage.free_meeting_summaries_limit;
        out.usage_period_end = s.usage_period_end;
    }
    if (reply.referral) {
        out.referral_code = reply.referral->code;
        out.referral_link = reply.referral->referral_link;
    }
    out.analytics_opt_out = reply.user.analytics_opt_out;
    // This is the only value taken from `stored`; every other field comes from the reply or stays
    // at its default.
    out.over_limit_notified_period_end = stored.over_limit_notified_period_end;
    return out;
}

void restore_auth_session(const settings::AuthSettings& stored, AuthService& service) {
    // All three of token, user id and email are needed to rebuild a session. A missing name is
    // tolerated and becomes the empty string.
    if (!stored.session_token || !stored.user_id || !stored.user_email) {
        service.set_session(std::nullopt);
        SV_LOG_DEBUG(kLog, "No stored auth session found");
        return;
    }
    AuthUser user;
    user.id = *stored.user_id;
    user.name = stored.user_name.value_or("");
    user.email = *stored.user_email;
    user.image = stored.user_image;
    user.email_verified = stored.email_verified;
    // The stored tier alone decides whether a subscription is rebuilt, and its status is always
    // "active" because the status is never stored. The usage numbers and period end are taken
    // exactly as stored.
    if (stored.subscription_tier) {
        user.subscription = BetterAuthSubscription{
            *stored.subscription_tier, "active",
            BetterAuthUsage{stored.monthly_limit, stored.words_this_month, stored.free_meeting_summaries_used,
                            stored.free_meeting_summaries_limit},
            stored.usage_period_end};
    }
    // A referral is rebuilt only when both its code and its link were stored.
    if (stored.referral_code && stored.referral_link)
        user.referral = ReferralInfo{*stored.referral_code, *stored.referral_link};
    // The signed session token is not put into the slot; it stays only in the settings.
    service.set_session(AuthSession{std::move(user), *stored.session_token});
    SV_LOG_INFO(kLog, "Restored auth session for user: {}", *stored.user_email);
    // Reached only on a successful restore: the empty-slot branch returns before applying any
    // analytics preference.
    analytics::sync_analytics_preference(stored.analytics_opt_out);
}

}  // namespace sorvanta::auth
