/*
 * Renders a TranscriptionError as user text (display) and as structural text (debug) by visiting
 * the held alternative with one lambda each. It also builds API errors from HTTP answers and
 * records on a result why a fallback transcription ran. A session expiry is recognised by the
 * message prefix of a configuration error.
 */
#include "features/providers/result.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <fmt/format.h>

namespace sorvanta::providers {
namespace {

// Merges the lambdas' call operators into one visitor for std::visit. Each alternative needs a
// matching lambda, or the visit does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

TranscriptionError TranscriptionError::api_answer(uint16_t status, std::string body) {
    // Any 3xx status replaces the body with a fixed explanation, so for example a 302 page body is
    // never shown. Other statuses keep their body.
    if (status >= 300 && status <= 399)
        return api(status, "the service redirected the request elsewhere; redirects are not followed");
    return api(status, std::move(body));
}

std::string TranscriptionError::display() const {
    return std::visit(
        Overloaded{
            [](const NetworkError& e) { return "Network error: " + e.message; },
            // A service's answer body is quoted cut short. A text with status 0
            // is the program's own (a local model's error with its file's
            // path, an unreadable answer) or a service's error field: it keeps
            // far more, so that a long path does not hide the cause.
            [](const ApiError& e) {
                // With status 500, a 1000-character body shows at most 300 characters.
                return fmt::format("API error ({}): {}", e.status, platform::utf8_excerpt(e.message, e.status == 0 ? 4096 : 300));
            },
            [](const InvalidAudio& e) { return "Invalid audio: " + e.message; },
            [](const ProviderNotConfigured&) { return std::string("Transcription provider not configured"); },
            [](const FileReadError& e) { return "File read error: " + e.message; },
            [](const ConfigurationError& e) { return "Configuration error: " + e.message; },
            [](const UsageLimitExceeded& e) {
                // Here used comes before limit, as in "(1200/1000 words on free plan)", while
                // debug() lists limit first.
                return fmt::format(
                    "Cloud transcription allowance reached ({}/{} words on {} plan). Upgrade your plan or use a local model.",
                    e.used, e.limit, e.tier);
            },
        },
        value);
}

std::string TranscriptionError::debug() const {
    return std::visit(
        Overloaded{
            [](const NetworkError& e) { return "NetworkError(" + platform::debug_quoted(e.message) + ")"; },
            [](const ApiError& e) { return fmt::format("ApiError {{ status: {}, message: {} }}", e.status, platform::debug_quoted(e.message)); },
            [](const InvalidAudio& e) { return "InvalidAudio(" + platform::debug_quoted(e.message) + ")"; },
            [](const ProviderNotConfigured&) { return std::string("ProviderNotConfigured"); },
            [](const FileReadError& e) { return "FileReadError(" + platform::debug_quoted(e.message) + ")"; },
            [](const ConfigurationError& e) { return "ConfigurationError(" + platform::debug_quoted(e.message) + ")"; },
            [](const UsageLimitExceeded& e) {
                return fmt::format("UsageLimitExceeded {{ limit: {}, used: {}, tier: {} }}", e.limit, e.used, platform::debug_quoted(e.tier));
            },
        },
        value);
}

bool TranscriptionError::is_session_expired() const {
    const auto* e = as<ConfigurationError>();
    // Only a ConfigurationError whose message starts with exactly one of the two prefixes counts.
    // Another alternative with the same text returns false.
    return e != nullptr && (e->message.starts_with("Session expired") || e->message.starts_with("Please sign in"));
}

// fallback_reason is always overwritten with the display text. The two flags are only ever set to
// true here, never cleared.
void mark_offline_fallback(TranscriptionResult& result, TranscriptionProviderId primary, const TranscriptionError& error) {
    result.fallback_reason = error.display();
    // The session flag is set only when the primary was the cloud id. The same error from another
    // provider leaves it unset.
    if (primary == TranscriptionProviderId::SorvantaCloud && error.is_session_expired()) result.session_expired_fallback = true;
    if (error.is<TranscriptionError::UsageLimitExceeded>()) result.usage_limit_fallback = true;
}

}  // namespace sorvanta::providers
