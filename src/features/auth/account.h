#pragma once
// The client side of the product's account service: the session reply and
// its records, the in-memory session an account command works on, how that
// session is rebuilt from the stored `auth` settings and how a reply becomes
// the stored record.
//
// Two tokens make up a session: the long-lived session token that sign-in
// obtains, and the short-lived signed session token the service hands out
// with each reply (see session.h for its expiry and refresh). Neither is
// ever logged.
#include "features/settings/account_settings.h"
#include "platform/http.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace sorvanta::auth {

// ---------------------------------------------------------------- the reply of GET {}/api/me

struct BetterAuthUsage {
    std::int64_t monthly_limit = 0;                 // monthlyLimit
    std::int64_t words_this_month = 0;              // wordsThisMonth
    std::int64_t free_meeting_summaries_used = 0;   // freeMeetingSummariesUsed
    std::int64_t free_meeting_summaries_limit = 0;  // freeMeetingSummariesLimit
    bool operator==(const BetterAuthUsage&) const = default;
};

struct BetterAuthSubscription {
    std::string tier;
    std::string status;
    BetterAuthUsage usage;
    std::optional<std::string> usage_period_end;  // usagePeriodEnd
    bool operator==(const BetterAuthSubscription&) const = default;
};

struct ReferralInfo {
    std::string code;
    std::string referral_link;  // referralLink
    bool operator==(const ReferralInfo&) const = default;
};

struct BetterAuthUser {
    std::string id;
    std::string name;
    std::string email;
    bool email_verified = false;  // emailVerified, also read as "email_verified"
    std::optional<std::string> image;
    bool analytics_opt_out = false;  // analyticsOptOut
};

struct BetterAuthSessionInfo {
    std::string token;
};

struct BetterAuthSession {
    BetterAuthUser user;
    BetterAuthSessionInfo session;
    std::optional<BetterAuthSubscription> subscription;
    std::optional<ReferralInfo> referral;
    std::optional<std::string> signed_session_token;  // signedSessionToken
};

// Reads a reply body: strict JSON, unknown keys ignored, "missing field `x`"
// and "duplicate field `x`" for a required key that is missing or a key given
// twice.
std::expected<BetterAuthSession, std::string> parse_account_session(std::string_view body);

// ---------------------------------------------------------------- in-memory session

enum class AuthError { NetworkError, InvalidCredentials, EmailAlreadyTaken, ServerError, SessionExpired };
// "Network error", "Invalid credentials", "Email already taken", "Server error", "Session expired".
std::string_view to_string(AuthError error);

struct AuthUser {
    std::string id;
    std::string name;
    std::string email;
    std::optional<std::string> image;
    std::optional<BetterAuthSubscription> subscription;
    std::optional<ReferralInfo> referral;
    bool email_verified = false;
};

// The signed-in user and the session token (the signed token lives only in
// the settings).
struct AuthSession {
    AuthUser user;
    std::string session_token;
};

// What one account command works with: the client for account calls and the
// session slot. Not shared between commands.
class AuthService {
public:
    explicit AuthService(platform::http::ClientPtr client) : client_(std::move(client)) {}

    const platform::http::Client& client() const { return *client_; }
    std::optional<AuthSession> session() const;
    void set_session(std::optional<AuthSession> session);

private:
    platform::http::ClientPtr client_;
    mutable std::shared_mutex mutex_;
    std::optional<AuthSession> session_;
};

// A service whose client has a 15 s total and a 5 s connect time-out, keeps
// idle connections for 300 s and probes idle ones after 60 s. The slot is
// empty.
std::unique_ptr<AuthService> new_auth_service();

// GET {api_base_url}/api/me with the bearer `session_token`: the decoded
// reply, or NetworkError (no answer), SessionExpired (401), ServerError (any
// other status, or a reply that does not read).
std::expected<BetterAuthSession, AuthError> get_account_session(const platform::http::Client& client,
                                                                const std::string& session_token);

AuthUser auth_user_from_reply(const BetterAuthSession& reply);
// The record sign-in stores: everything from the reply, except
// `overLimitNotifiedPeriodEnd`, which is kept from `stored`.
settings::AuthSettings settings_from_account_session(const BetterAuthSession& reply,
                                                     const settings::AuthSettings& stored);

// Fills the slot from the stored record (empties it when `sessionToken`,
// `userId` or `userEmail` is absent), then applies the account's analytics
// opt-out.
void restore_auth_session(const settings::AuthSettings& stored, AuthService& service);

}  // namespace sorvanta::auth
