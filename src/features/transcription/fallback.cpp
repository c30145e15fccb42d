/*
 * Answers failed cloud transcriptions with an offline engine. BatchFallbackProvider forwards each
 * request to its inner provider. When the error passes is_fallback_eligible, it runs
 * offline_fallback_transcribe, which picks Apple Speech or the best downloaded local model through
 * the replaceable OfflineEngines hooks. A FallbackCircuit shared by a wrapper and its diarization
 * copies remembers a rate limit. Once armed and then opened, later requests skip the cloud and go
 * straight offline, carrying the stored error.
 */
#include "features/transcription/fallback.h"

#include "features/local_model/apple_speech.h"
#include "features/local_model/local_provider.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

#include <algorithm>
#include <array>

namespace sorvanta::transcription {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::fallback";

// Plain substring search; callers lowercase the text first, since every needle is lowercase.
bool contains_any(const std::string& text, std::span<const std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return text.find(n) != std::string::npos; });
}

bool is_blank(const std::string& s) {
    // Space plus the ASCII range from tab through carriage return counts as blank. An empty string
    // counts as blank too, since all_of holds on an empty range.
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Removes partial downloads ("*.part") that a killed download left in a
// model folder. The models folder is shared with the desktop application,
// which may be downloading into it right now: only a file an hour old that
// no process holds locked is a leftover.
void remove_stale_parts(const std::filesystem::path& dir) {
    // The name filter matches on the extension alone, so "model.bin.part" qualifies and a bare
    // "part" with no dot does not.
    platform::remove_stale_files(
        dir, [](std::string_view name) { return std::filesystem::path(name).extension() == ".part"; },
        platform::kLeftoverAge,
        [](const std::filesystem::path& path) { SV_LOG_DEBUG(kTarget, "Removing stale .part file: {}", path.string()); });
}

// Scans every variant in kAllVariants order, collecting those whose folder exists with no file
// missing. It then prefers the configured model if downloaded, else WhisperSmall, else the first
// downloaded variant in catalogue order. Returns nullopt when none is complete.
std::optional<local_model::LocalModelVariant> choose_local_model(const OfflineFallbackSettings& settings,
                                                                 const std::shared_ptr<local_model::LocalModelManager>& manager,
                                                                 const OfflineEngines& engines) {
    using local_model::LocalModelVariant;
    std::vector<LocalModelVariant> downloaded;
    bool probed = false;
    for (auto variant : local_model::kAllVariants) {
        // The Vulkan probe runs at most once, just before the first Whisper-engine variant, and
        // its answer is discarded. It is skipped when no probe hook is set.
        if (local_model::engine_kind(variant) == local_model::LocalEngineKind::Whisper && !probed && engines.vulkan_supported) {
            engines.vulkan_supported();  // the status of Whisper variants includes the GPU probe
            probed = true;
        }
        auto dir = engines.model_dir(variant);
        // A variant whose folder can't be resolved, or doesn't exist (filesystem errors swallowed
        // via ec), is simply not a candidate.
        if (!dir) continue;
        std::error_code ec;
        if (!std::filesystem::exists(*dir, ec)) continue;
        // Cleanup is skipped for a variant this manager is downloading, so its live .part file
        // survives; with no manager, every existing folder is cleaned.
        if (!manager || !manager->download_in_progress(variant)) remove_stale_parts(*dir);
        if (!local_model::first_missing_file(*dir, variant)) downloaded.push_back(variant);
    }
    auto is_downloaded = [&](LocalModelVariant v) { return std::find(downloaded.begin(), downloaded.end(), v) != downloaded.end(); };
    if (settings.preferred_local_model) {
        // An unknown preferred id, or one not downloaded, falls through silently to the defaults
        // below.
        if (auto preferred = local_model::variant_from_id(*settings.preferred_local_model); preferred && is_downloaded(*preferred))
            return preferred;
    }
    if (is_downloaded(LocalModelVariant::WhisperSmall)) return LocalModelVariant::WhisperSmall;
    if (!downloaded.empty()) return downloaded.front();
    return std::nullopt;
}

}  // namespace

// ------------------------------------------------------------ circuit
void FallbackCircuit::arm() {
    std::lock_guard lock(mutex_);
    // Arming only moves Idle forward: arming an Armed or Open circuit changes nothing, and no
    // method here returns a circuit to Idle.
    if (state_ == State::Idle) state_ = State::Armed;
}

std::optional<providers::TranscriptionError> FallbackCircuit::open_error() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Open ? error_ : std::nullopt;
}

bool FallbackCircuit::open_if_armed(const providers::TranscriptionError& error) {
    std::lock_guard lock(mutex_);
    // The test and the transition happen under one lock, so among concurrent rate limits exactly
    // one caller gets true and stores its error.
    if (state_ != State::Armed) return false;
    state_ = State::Open;
    error_ = error;
    return true;
}

FallbackCircuit::State FallbackCircuit::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// ------------------------------------------------------------ rules
bool is_fallback_eligible(const providers::TranscriptionError& error, providers::TranscriptionProviderId provider_id) {
    // Consulted only for API errors whose status is 0. Matching is by substring, so "unavailable"
    // already covers "temporarily unavailable".
    static constexpr std::array<std::string_view, 13> kTransient = {
        "not authorized", "unauthorized", "quota", "rate limit", "rate_limit", "too many requests", "concurrent",
        "capacity", "overloaded", "temporarily unavailable", "unavailable", "timeout", "timed out"};
    // Network failures and usage-limit errors always qualify, whatever the provider.
    if (error.is<providers::TranscriptionError::NetworkError>() || error.is<providers::TranscriptionError::UsageLimitExceeded>()) return true;
    if (const auto* api = error.as<providers::TranscriptionError::ApiError>()) {
        auto s = api->status;
        // Statuses 401, 403, 408, 429 and anything from 500 up qualify; for example, 404 falls to
        // the false below.
        if (s == 401 || s == 403 || s == 408 || s == 429 || s >= 500) return true;
        // Example: status 0 with the message "Request Timed Out" lowercases to contain "timed out"
        // and qualifies.
        if (s == 0) return contains_any(platform::ascii_lower(api->message), kTransient);
        return false;
    }
    if (error.is<providers::TranscriptionError::ConfigurationError>())
        return provider_id == providers::TranscriptionProviderId::SorvantaCloud && error.is_session_expired();
    return false;
}

bool is_rate_limit(const providers::TranscriptionError& error) {
    // A narrower keyword set than kTransient: quota or overload messages fall back but do not open
    // the circuit.
    static constexpr std::array<std::string_view, 3> kRate = {"rate limit", "rate_limit", "too many requests"};
    if (error.is<providers::TranscriptionError::UsageLimitExceeded>()) return true;
    if (const auto* api = error.as<providers::TranscriptionError::ApiError>())
        return api->status == 429 || (api->status == 0 && contains_any(platform::ascii_lower(api->message), kRate));
    return false;
}

// ------------------------------------------------------------ offline path
OfflineEngines OfflineEngines::system() {
    OfflineEngines e;
    e.make_local = [](local_model::LocalModelVariant variant, local_model::LocalModelAccelerator accelerator,
                      std::shared_ptr<local_model::LocalModelManager> manager) -> providers::ProviderPtr {
        return std::make_shared<local_model::LocalProvider>(std::nullopt, accelerator, variant, std::move(manager));
    };
    e.make_apple_speech = [](const std::string& language) -> providers::ProviderPtr {
        return std::make_shared<local_model::AppleSpeechProvider>(language);
    };
    e.model_dir = [](local_model::LocalModelVariant v) { return local_model::variant_model_dir(v); };
    e.vulkan_supported = [] { return local_model::vulkan_supported(); };
    return e;
}

providers::TranscriptionOutcome offline_fallback_transcribe(const providers::TranscriptionRequest& request, const OfflineFallbackSettings& settings,
                                                 const std::shared_ptr<local_model::LocalModelManager>& manager,
                                                 providers::TranscriptionProviderId provider_id,
                                                 const std::optional<providers::TranscriptionError>& primary, const OfflineEngines& engines) {
    const auto id_text = as_str(provider_id);
    // In every failure branch below, a primary error wins over the fallback's own, so the caller
    // sees the cloud error that led here.
    if (settings.target == OfflineFallbackTarget::Disabled) {
        if (primary) return std::unexpected(*primary);
        return std::unexpected(providers::TranscriptionError::configuration("Offline fallback is disabled"));
    }
    if (settings.target == OfflineFallbackTarget::AppleSpeech) {
        // An absent or whitespace-only language counts as unset.
        if (!settings.apple_speech_language || is_blank(*settings.apple_speech_language)) {
            if (primary) return std::unexpected(*primary);
            return std::unexpected(providers::TranscriptionError::configuration("No Apple Speech language selected for offline fallback"));
        }
        SV_LOG_INFO(kTarget, "Falling back from {} to Apple Speech ({})", id_text, *settings.apple_speech_language);
        auto provider = engines.make_apple_speech(*settings.apple_speech_language);
        auto outcome = provider->transcribe(request);
        if (!outcome) {
            SV_LOG_WARN(kTarget, "Apple Speech fallback failed after {} error: {}", id_text, outcome.error().display());
            if (primary) return std::unexpected(*primary);
            return outcome;
        }
        // The result is relabelled as coming from Apple Speech, with the language reported in the
        // model field.
        outcome->provider = "apple_speech";
        outcome->model = *settings.apple_speech_language;
        // Marked here only when a primary error exists; on the wrapper's normal path the wrapper
        // marks the result itself after this returns.
        if (primary) mark_offline_fallback(*outcome, provider_id, *primary);
        return outcome;
    }

    auto chosen = choose_local_model(settings, manager, engines);
    if (!chosen) {
        SV_LOG_INFO(kTarget, "No local model available for offline fallback");
        if (primary) return std::unexpected(*primary);
        // With no model downloaded and no primary error, the caller gets a network-kind error.
        return std::unexpected(providers::TranscriptionError::network("No local model downloaded for offline fallback"));
    }
    SV_LOG_INFO(kTarget, "Falling back from {} to local model {}", id_text, local_model::debug_name(*chosen));
    auto provider = engines.make_local(*chosen, settings.local_accelerator, manager);
    auto outcome = provider->transcribe(request);
    if (!outcome) {
        SV_LOG_WARN(kTarget, "Offline fallback failed after {} error: {}", id_text, outcome.error().display());
        if (primary) return std::unexpected(*primary);
        return outcome;
    }
    outcome->provider = "local";
    outcome->model = std::string(local_model::as_str(*chosen));
    if (primary) mark_offline_fallback(*outcome, provider_id, *primary);
    return outcome;
}

// ------------------------------------------------------------ wrapper
BatchFallbackProvider::BatchFallbackProvider(providers::ProviderPtr inner, std::shared_ptr<local_model::LocalModelManager> manager,
                                             std::shared_ptr<FallbackCircuit> circuit, providers::TranscriptionProviderId provider_id,
                                             OfflineFallbackSettings settings, OfflineEngines engines)
    : inner_(std::move(inner)),
      manager_(std::move(manager)),
      circuit_(std::move(circuit)),
      provider_id_(provider_id),
      settings_(std::move(settings)),
      engines_(std::move(engines)) {}

providers::TranscriptionOutcome BatchFallbackProvider::transcribe(providers::TranscriptionRequest request) {
    const auto id_text = as_str(provider_id_);
    // Copied before the request is moved into the inner provider, so the offline path still has
    // the audio.
    providers::TranscriptionRequest kept = request;
    // An open circuit skips the cloud entirely. The stored rate-limit error rides along as
    // primary, so it labels a success and replaces an offline failure.
    if (auto opened = circuit_->open_error())
        return offline_fallback_transcribe(kept, settings_, manager_, provider_id_, opened, engines_);

    auto outcome = inner_->transcribe(std::move(request));
    if (outcome) return outcome;
    const auto& error = outcome.error();
    // Failures are returned untouched when fallback is disabled or the error isn't eligible; for
    // example, an ApiError with status 400 ends here.
    if (settings_.target == OfflineFallbackTarget::Disabled) return outcome;
    if (!is_fallback_eligible(error, provider_id_)) return outcome;

    SV_LOG_INFO(kTarget, "{} transcription failed with fallback-eligible error: {}", id_text, error.display());
    // No primary here, so a fallback failure keeps its own error for the log, and the caller gets
    // the cloud error.
    auto fallback = offline_fallback_transcribe(kept, settings_, manager_, provider_id_, std::nullopt, engines_);
    if (!fallback) {
        SV_LOG_WARN(kTarget, "Offline fallback failed after {} error: {}", id_text, fallback.error().display());
        return outcome;
    }
    // The circuit opens only after the offline path succeeded, and only if something armed it. An
    // unarmed wrapper keeps trying the cloud first on every request.
    if (is_rate_limit(error) && circuit_->open_if_armed(error))
        SV_LOG_INFO(kTarget, "Rate limit opened batch fallback circuit for {}", id_text);
    mark_offline_fallback(*fallback, provider_id_, error);
    return fallback;
}

std::shared_ptr<providers::TranscriptionProvider> BatchFallbackProvider::with_diarization(bool enabled) const {
    auto inner = inner_->with_diarization(enabled);
    if (!inner) return nullptr;
    // The copy shares the manager, circuit and settings, so a circuit opened through either
    // wrapper affects both. Returns nullptr when the inner provider returns none.
    return std::make_shared<BatchFallbackProvider>(std::move(inner), manager_, circuit_, provider_id_, settings_, engines_);
}

}  // namespace sorvanta::transcription
