#pragma once
// The result and the error of every transcription path.
#include "features/providers/provider_id.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvanta::providers {

struct TranscriptionSegment {
    std::string text;
    std::optional<std::string> speaker;
    double start_s = 0;
    double end_s = 0;
    bool operator==(const TranscriptionSegment&) const = default;
};

struct TranscriptionResult {
    std::string text;
    std::optional<std::vector<TranscriptionSegment>> segments;  // none and empty are different
    std::optional<std::string> provider;         // set only by the offline fallback
    std::optional<std::string> model;
    std::optional<std::string> fallback_reason;  // set only by mark_offline_fallback
    double duration_s = 0;
    bool session_expired_fallback = false;
    bool usage_limit_fallback = false;
    bool operator==(const TranscriptionResult&) const = default;
};

// The seven kinds of transcription failure; `display()` gives the fixed texts.
struct TranscriptionError {
    struct NetworkError { std::string message; };
    struct ApiError { uint16_t status; std::string message; };
    struct InvalidAudio { std::string message; };
    struct ProviderNotConfigured {};
    struct FileReadError { std::string message; };
    struct ConfigurationError { std::string message; };
    struct UsageLimitExceeded { int64_t limit; int64_t used; std::string tier; };
    using Variant = std::variant<NetworkError, ApiError, InvalidAudio, ProviderNotConfigured, FileReadError,
                                 ConfigurationError, UsageLimitExceeded>;
    Variant value;

    static TranscriptionError network(std::string m) { return {NetworkError{std::move(m)}}; }
    static TranscriptionError api(uint16_t status, std::string m) { return {ApiError{status, std::move(m)}}; }
    // A service's answer outside 2xx: its body, except for a redirect, whose
    // body is usually empty and which is never followed (a key must not be
    // sent to wherever the answer points).
    static TranscriptionError api_answer(uint16_t status, std::string body);
    static TranscriptionError invalid_audio(std::string m) { return {InvalidAudio{std::move(m)}}; }
    static TranscriptionError not_configured() { return {ProviderNotConfigured{}}; }
    static TranscriptionError file_read(std::string m) { return {FileReadError{std::move(m)}}; }
    static TranscriptionError configuration(std::string m) { return {ConfigurationError{std::move(m)}}; }
    static TranscriptionError usage_limit(int64_t limit, int64_t used, std::string tier) {
        return {UsageLimitExceeded{limit, used, std::move(tier)}};
    }

    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <typename T>
    const T* as() const { return std::get_if<T>(&value); }

    // "Network error: {}", "API error ({}): {}", ...
    std::string display() const;
    // The conventional debug form: `ApiError { status: 503, message: "busy" }`.
    std::string debug() const;
    // A ConfigurationError whose text begins with "Session expired" or "Please sign in".
    bool is_session_expired() const;
};

// Records on a fallback engine's result why the offline fallback answered.
void mark_offline_fallback(TranscriptionResult& result, TranscriptionProviderId primary, const TranscriptionError& error);

}  // namespace sorvanta::providers
