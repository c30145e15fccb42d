#pragma once
// A cloud provider whose eligible failures (network, overload, rate limits,
// the cloud allowance, a lapsed sign-in to the product cloud) are answered by
// transcribing the same request offline with a downloaded local model (or
// Apple Speech). The result says that the fallback answered and why.
#include "features/local_model/accelerators.h"
#include "features/local_model/catalogue.h"
#include "features/local_model/model_manager.h"
#include "features/providers/provider.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvanta::transcription {

enum class OfflineFallbackTarget : uint8_t { LocalModel, AppleSpeech, Disabled };

// Shared by a wrapper and every copy made from it. Idle -> Armed (by
// arm_fallback_circuit) -> Open (by a rate limit the fallback answered).
class FallbackCircuit {
public:
    void arm();
    std::optional<providers::TranscriptionError> open_error() const;
    // Opens an armed circuit; true when this call opened it.
    bool open_if_armed(const providers::TranscriptionError& error);
    enum class State { Idle, Armed, Open };
    State state() const;

private:
    mutable std::mutex mutex_;
    State state_ = State::Idle;
    std::optional<providers::TranscriptionError> error_;
};

// How the offline path reaches its engines (replaceable in tests).
struct OfflineEngines {
    std::function<providers::ProviderPtr(local_model::LocalModelVariant, local_model::LocalModelAccelerator,
                              std::shared_ptr<local_model::LocalModelManager>)>
        make_local;
    std::function<providers::ProviderPtr(const std::string& language)> make_apple_speech;
    std::function<std::expected<std::filesystem::path, std::string>(local_model::LocalModelVariant)> model_dir;
    std::function<bool()> vulkan_supported;
    static OfflineEngines system();
};

struct OfflineFallbackSettings {
    std::optional<std::string> preferred_local_model;
    std::optional<std::string> apple_speech_language;
    OfflineFallbackTarget target = OfflineFallbackTarget::LocalModel;
    local_model::LocalModelAccelerator local_accelerator = local_model::LocalModelAccelerator::Auto;
};

// Eligible for the offline fallback (see the wrapper's rules).
bool is_fallback_eligible(const providers::TranscriptionError& error, providers::TranscriptionProviderId provider_id);
// Counts as a rate limit for the circuit.
bool is_rate_limit(const providers::TranscriptionError& error);

// Transcribes offline. With a primary error (the request never reached the
// cloud), the result is marked with it and a failure hands back a copy of it.
providers::TranscriptionOutcome offline_fallback_transcribe(const providers::TranscriptionRequest& request, const OfflineFallbackSettings& settings,
                                                 const std::shared_ptr<local_model::LocalModelManager>& manager,
                                                 providers::TranscriptionProviderId provider_id,
                                                 const std::optional<providers::TranscriptionError>& primary,
                                                 const OfflineEngines& engines = OfflineEngines::system());

class BatchFallbackProvider final : public providers::TranscriptionProvider {
public:
    BatchFallbackProvider(providers::ProviderPtr inner, std::shared_ptr<local_model::LocalModelManager> manager,
                          std::shared_ptr<FallbackCircuit> circuit, providers::TranscriptionProviderId provider_id,
                          OfflineFallbackSettings settings = {}, OfflineEngines engines = OfflineEngines::system());
    providers::TranscriptionProviderId id() const override { return inner_->id(); }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    std::shared_ptr<providers::TranscriptionProvider> with_diarization(bool enabled) const override;
    std::expected<void, std::string> validate() const override { return inner_->validate(); }
    void prewarm() override { inner_->prewarm(); }
    void arm_fallback_circuit() override { circuit_->arm(); }
    const std::shared_ptr<FallbackCircuit>& circuit() const { return circuit_; }

private:
    providers::ProviderPtr inner_;
    std::shared_ptr<local_model::LocalModelManager> manager_;
    std::shared_ptr<FallbackCircuit> circuit_;
    providers::TranscriptionProviderId provider_id_;
    OfflineFallbackSettings settings_;
    OfflineEngines engines_;
};

}  // namespace sorvanta::transcription
