/*
 * Decides when the stored signed session token must be renewed, and renews it through the account
 * service. session_token_expired reads the token's "exp" claim locally, without any network call.
 * refresh_signed_session_token reads the settings once, requests a fresh token, and writes it back
 * through an update that first checks the stored session token is still the one it sent. 401/403
 * bodies are sorted by says_session_ended into a session that has ended and a failure that may
 * pass.
 */
#include "features/auth/session.h"

#include "features/settings/account_settings.h"
#include "platform/json/json.h"
#include "platform/hashes.h"
#include "platform/log.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace sorvanta::auth {
namespace {

constexpr const char* kLog = "sorvanta::auth";
// Renewal margin. With exp 1000 at now 880, 1000 < 880 + 120 is false, so the token is still good;
// at now 881 it counts as expired.
constexpr std::int64_t kRenewBeforeSeconds = 120;

// The "exp" member as a signed 64-bit integer; 0 when there is none.
std::int64_t expiry_of(const platform::json::Json& payload) {
    // A non-object payload, a missing "exp", or a non-integer one (float, string) all give 0,
    // which lies before any current time, so the token counts as expired.
    if (!payload.is_object()) return 0;
    auto exp = payload.find("exp");
    if (exp == payload.end()) return 0;
    if (exp->type() == platform::json::Json::value_t::number_integer) return exp->get<std::int64_t>();
    if (exp->type() == platform::json::Json::value_t::number_unsigned) {
        auto value = exp->get<std::uint64_t>();
        // An unsigned value above the int64 maximum also gives 0 instead of wrapping to a negative
        // number.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
        return static_cast<std::int64_t>(value);
    }
    return 0;
}

std::int64_t now_seconds() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A system clock set before the epoch is clamped to 0.
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// A 401/403 body that says the session itself has ended.
bool says_session_ended(const std::string& body) {
    auto value = platform::json::parse_json_text(body);
    // A body that is not a JSON object never counts as an ended session, so the refresh reports
    // Unavailable.
    if (!value || !value->is_object()) return false;
    auto user = value->find("user");
    auto session = value->find("session");
    // Both keys must be present and both null; one null key alone falls through to the "error"
    // check.
    if (user != value->end() && session != value->end() && user->is_null() && session->is_null()) return true;
    auto error = value->find("error");
    if (error == value->end() || !error->is_string()) return false;
    const auto& code = error->get_ref<const std::string&>();
    // Only these four codes end the session; any other error text leaves the user signed in.
    return code == "invalid_session" || code == "session_expired" || code == "session_revoked" ||
           code == "account_deleted";
}

}  // namespace

bool session_token_expired(std::string_view token) {
    auto dot = token.find('.');
    // An empty token, or one without a ".", cannot carry a payload, so it counts as expired.
    if (token.empty() || dot == std::string_view::npos) return true;
    std::string payload(token.substr(0, dot));
    // Maps the base64url alphabet onto standard base64 so the strict decoder accepts it.
    for (char& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // Pads to a multiple of 4: a 10-character payload gets "==" to reach 12. A remainder of 1 is
    // never valid base64, so the token counts as expired.
    switch (payload.size() % 4) {
        case 1: return true;
        case 2: payload += "=="; break;
        case 3: payload += "="; break;
        default: break;
    }
    auto bytes = platform::base64_decode(payload, platform::Base64::strict);
    if (!bytes) return true;
    auto json = platform::json::parse_json_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!json) return true;
    return expiry_of(*json) < now_seconds() + kRenewBeforeSeconds;
}

RefreshOutcome refresh_signed_session_token(const platform::http::Client& client) {
    const settings::AuthSettings stored = settings::load_auth_settings();
    // An empty stored token is treated like a missing one, and no request is made.
    if (!stored.session_token || stored.session_token->empty()) return RefreshOutcome::SessionInvalid;
    // This copy of the token that was sent is what the update below compares against.
    const std::string sent = *stored.session_token;

    platform::http::Request request =
        platform::http::Request::get(settings::api_base_url(settings::load_api_environment()) + "/api/me");
    request.headers.push_back({"Authorization", "Bearer " + sent});
    auto response = client.send(request);
    if (!response) return RefreshOutcome::Unavailable;

    if (response->status >= 200 && response->status <= 299) {
        auto value = platform::json::parse_json_text(response->body);
        // A 2xx without an object body or a text "signedSessionToken" leaves the settings
        // untouched.
        if (!value || !value->is_object()) return RefreshOutcome::Unavailable;
        auto token = value->find("signedSessionToken");
        if (token == value->end() || !token->is_string()) return RefreshOutcome::Unavailable;
        const std::string fresh = token->get<std::string>();
        // Only while the session the token belongs to is still stored: a
        // sign-out (here or in the desktop application) must not be undone.
        auto stored_now = settings::update_auth_settings([&](settings::AuthSettings& auth) {
            // Comparing the optional with `sent` also fails when the token was cleared by a
            // sign-out, so nothing is written in that case.
            if (auth.session_token != sent) return false;
            auth.signed_session_token = fresh;
            return true;
        });
        // The outer error means the update itself failed; the inner false means the lambda
        // declined to write.
        if (!stored_now) {
            SV_LOG_ERROR(kLog, "Failed to persist refreshed signed token: {}", stored_now.error().message);
            return RefreshOutcome::Unavailable;
        }
        if (!*stored_now) {
            SV_LOG_DEBUG(kLog, "The stored session changed during the token refresh; the new token was not stored");
            return RefreshOutcome::Unavailable;
        }
        SV_LOG_INFO(kLog, "Refreshed expired signed session token");
        return RefreshOutcome::Refreshed;
    }
    if (response->status == 401 || response->status == 403)
        return says_session_ended(response->body) ? RefreshOutcome::SessionInvalid : RefreshOutcome::Unavailable;
    // Any other status (404, 500, 3xx) is Unavailable.
    return RefreshOutcome::Unavailable;
}

}  // namespace sorvanta::auth
