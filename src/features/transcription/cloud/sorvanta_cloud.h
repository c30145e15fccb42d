#pragma once
// The product's own cloud service. It signs in with the stored account
// session instead of a key, renews an expired signed session token first,
// uploads through the OpenAI-compatible call, and turns the service's
// refusals into errors the rest of the program understands: an expired
// sign-in, an unverified e-mail address and an exhausted monthly allowance.
// An exhausted allowance is also written to the settings and remembered for
// the rest of the process (usage_snapshot.h), so later requests stop before
// the network.
#include "features/auth/session.h"
#include "features/providers/provider.h"
#include "features/settings/provider_settings.h"
#include "platform/http.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace sorvanta::transcription::cloud {

// The upload's time limit for audio of `duration_s` seconds: 3 + 0.3 s per
// second of audio, between 3 and 120 s; none without a positive, finite
// duration (the client's own limits apply then).
std::optional<std::chrono::milliseconds> sorvanta_upload_timeout(std::optional<double> duration_s);

class SorvantaCloudProvider : public providers::TranscriptionProvider {
public:
    using TokenExpired = std::function<bool(std::string_view signed_token)>;
    using RefreshToken = std::function<auth::RefreshOutcome(const platform::http::Client&)>;

    // The two session calls are the account module's; tests pass their own.
    SorvantaCloudProvider(settings::SorvantaCloudConfig config, platform::http::ClientPtr client,
                          TokenExpired token_expired = auth::session_token_expired,
                          RefreshToken refresh_token = auth::refresh_signed_session_token);
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::SorvantaCloud; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    // Always valid: there is no key; a missing sign-in shows when transcribing.
    std::expected<void, std::string> validate() const override { return {}; }

private:
    settings::SorvantaCloudConfig config_;
    platform::http::ClientPtr client_;
    TokenExpired token_expired_;
    RefreshToken refresh_token_;
};

}  // namespace sorvanta::transcription::cloud
