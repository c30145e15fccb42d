/*
 * Runs one transcription through the product's own service. It reads the stored sign-in from the
 * settings and stops early when the remembered allowance is used up. It then renews an expired
 * signed token, builds an OpenAI-compatible call, and hands it the request and the shared HTTP
 * client. Any failure from that call passes through map_refusal, which turns a 401 and two coded
 * 403 answers into configuration or usage-limit errors and leaves all others as they came. A
 * usage-limit answer is also written into the settings and arms the usage snapshot, which lets
 * transcribe's early stop fire on later calls in the same process.
 */
#include "features/transcription/cloud/sorvanta_cloud.h"

#include "features/settings/account_settings.h"
#include "features/transcription/cloud/openai_compatible.h"
#include "features/auth/usage_snapshot.h"
#include "features/transcription/cloud_model.h"
#include "platform/json/json.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::sorvanta_cloud";
constexpr const char* kSignIn = "Please sign in to use Sorvanta. Go to Settings > Account.";
constexpr const char* kSessionExpired = "Session expired. Please sign in again in Settings > Account.";
constexpr const char* kVerifyEmail =
    "Please verify your email to use Sorvanta. Check your inbox or go to Settings > Account.";

using providers::TranscriptionError;
using platform::json::Json;

// A whole number of the refusal, or 0 when it is missing, fractional or
// beyond 64 bits.
std::int64_t whole_number(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    // Signed integers come back as they are, negatives included; floats, strings and other types
    // fall through to 0.
    if (it->type() == Json::value_t::number_integer) return it->get<std::int64_t>();
    if (it->type() == Json::value_t::number_unsigned) {
        auto n = it->get<std::uint64_t>();
        // An unsigned value of 2^63 or more would not fit in int64 and yields 0.
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(n);
    }
    return 0;
}

// Stores the figures of an exhausted allowance. Only the two counters change,
// re-read under the settings write lock, so a signed token that a parallel
// request or the desktop application stored meanwhile is kept.
void record_exhaustion(std::int64_t limit, std::int64_t used, const std::string& tier) {
    auto stored = settings::update_auth_settings([&](settings::AuthSettings& auth) {
        auth.monthly_limit = limit;
        // Raising the count to at least the limit makes transcribe's words_this_month >=
        // monthly_limit check true even when the service reports fewer used; for example limit
        // 2000 and used 1990 store 2000.
        auth.words_this_month = std::max(used, limit);
        return true;
    });
    // A failed write is only logged; the snapshot is still armed and the usage-limit error is
    // still returned by the caller.
    if (!stored) SV_LOG_ERROR(kTarget, "Failed to persist exhausted usage: {}", stored.error().message);
    // Arming is what lets transcribe trust the stored counters and stop later requests before the
    // network.
    auth::arm_usage_snapshot();
    SV_LOG_WARN(kTarget, "Cloud usage limit reached ({}/{} on {} plan)", used, limit, tier);
}

// The service's refusals, in the program's terms; everything else unchanged.
TranscriptionError map_refusal(TranscriptionError error) {
    const auto* api = error.as<TranscriptionError::ApiError>();
    if (api == nullptr) return error;
    // Any 401 means the session is no longer accepted, whatever its body says.
    if (api->status == 401) return TranscriptionError::configuration(kSessionExpired);
    if (api->status != 403) return error;
    // For a 403 the error's message is read as the JSON body; a body that is not an object with a
    // string "error" keeps the original error.
    auto body = platform::json::parse_json_text(api->message);
    if (!body || !body->is_object()) return error;
    auto code = body->find("error");
    if (code == body->end() || !code->is_string()) return error;
    if (*code == "email_not_verified") return TranscriptionError::configuration(kVerifyEmail);
    if (*code != "usage_limit_exceeded") return error;
    const std::int64_t limit = whole_number(*body, "limit");
    const std::int64_t used = whole_number(*body, "used");
    auto tier_it = body->find("tier");
    // A missing or non-string tier is reported as "free", the same default transcribe uses.
    std::string tier = tier_it != body->end() && tier_it->is_string() ? tier_it->get<std::string>() : "free";
    record_exhaustion(limit, used, tier);
    return TranscriptionError::usage_limit(limit, used, std::move(tier));
}

}  // namespace

std::optional<std::chrono::milliseconds> sorvanta_upload_timeout(std::optional<double> duration_s) {
    if (!duration_s || !std::isfinite(*duration_s) || *duration_s <= 0) return std::nullopt;
    const double seconds = std::clamp(3.0 + 0.3 * *duration_s, 3.0, 120.0);
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

SorvantaCloudProvider::SorvantaCloudProvider(settings::SorvantaCloudConfig config, platform::http::ClientPtr client,
                                             TokenExpired token_expired, RefreshToken refresh_token)
    : config_(std::move(config)),
      client_(std::move(client)),
      token_expired_(std::move(token_expired)),
      refresh_token_(std::move(refresh_token)) {}

providers::TranscriptionOutcome SorvantaCloudProvider::transcribe(providers::TranscriptionRequest request) {
    settings::AuthSettings auth = settings::load_auth_settings();
    const std::string bearer = auth.session_token.value_or("");
    if (bearer.empty()) {
        SV_LOG_INFO(kTarget, "Sorvanta Cloud has no auth token");
        return std::unexpected(TranscriptionError::configuration(kSignIn));
    }
    // The stored counters count only once this process has armed the snapshot, and a limit below 1
    // never stops here. With limit 2000 and 2000 words used, the call fails before any network
    // traffic so a fallback wrapper can take over.
    if (sorvanta::auth::usage_snapshot_armed() && auth.monthly_limit >= 1 && auth.words_this_month >= auth.monthly_limit) {
        SV_LOG_INFO(kTarget, "Sorvanta Cloud allowance exhausted ({}/{}), returning limit error for fallback wrapper",
                    auth.words_this_month, auth.monthly_limit);
        return std::unexpected(TranscriptionError::usage_limit(auth.monthly_limit, auth.words_this_month,
                                                               auth.subscription_tier.value_or("free")));
    }
    // Only a successful refresh reloads the settings, picking up the new signed token sent below.
    // An unexpired token or any other refresh outcome keeps the loaded copy, and the bearer from
    // the first load is used either way.
    if (token_expired_(auth.signed_session_token.value_or("")) &&
        refresh_token_(*client_) == auth::RefreshOutcome::Refreshed)
        auth = settings::load_auth_settings();

    const std::string model = resolve_cloud_model(config_.model);
    OpenAiCompatibleCall call;
    call.upload_timeout = sorvanta_upload_timeout(request.audio_duration_s);
    call.url = settings::api_base_url(settings::load_api_environment()) + "/api/transcribe";
    call.api_key = bearer;
    call.model = model;
    call.response_format = "verbose_json";
    call.display_name = "Sorvanta";
    call.default_language = config_.language;
    call.session_token = auth.signed_session_token;
    call.use_language_list = false;
    // The prompt is sent as written only for models of the default family.
    call.send_prompt_verbatim = classify_cloud_model(model) == CloudModelFamily::Default;

    auto outcome = transcribe_openai_compatible(std::move(request), *client_, call);
    // A successful outcome is returned untouched.
    if (!outcome) return std::unexpected(map_refusal(std::move(outcome.error())));
    return outcome;
}

}  // namespace sorvanta::transcription::cloud
