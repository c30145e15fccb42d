#pragma once
// The signed session token of the stored session: when it must be renewed,
// and its renewal. Callers of the product's hosted services test the stored
// `signedSessionToken` with `session_token_expired` (a missing token as the
// empty text) and, when it has expired, call `refresh_signed_session_token`
// with their own HTTP client; after `Refreshed` they read the settings again.
#include "platform/http.h"

#include <string_view>

namespace sorvanta::auth {

enum class RefreshOutcome {
    Refreshed,       // a new signed token is stored in the settings
    SessionInvalid,  // the session is gone: the user must sign in again
    Unavailable,     // the refresh failed for a reason that may pass; still signed in
};

// True when the token must be renewed: 120 s before its "exp", and whenever
// the payload (the text before the first ".", base64url) does not decode to
// a JSON object with an integer "exp".
bool session_token_expired(std::string_view token);

// GET {api_base_url}/api/me with the stored session token. A 2xx reply with a
// text "signedSessionToken" stores that token, and only while the stored
// session is still the one the request was made for (a sign-out meanwhile
// wins). 401/403 with "user" and "session" both null, or a session-ending
// "error" code, is SessionInvalid; everything else is Unavailable and leaves
// the settings as they were. No stored session token: SessionInvalid, no
// request.
RefreshOutcome refresh_signed_session_token(const platform::http::Client& client);

}  // namespace sorvanta::auth
