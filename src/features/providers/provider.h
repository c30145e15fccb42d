#pragma once
// The interface of every speech engine, cloud or local, and the request it is
// handed. Provider objects are shared (std::shared_ptr) and immutable after
// construction; `transcribe` may run concurrently on one object from several
// threads (the orchestrator sends every chunk at once). Calls block the
// calling thread: run them on the worker pool (platform/runtime.h) to overlap.
#include "features/audio/vad_engine.h"
#include "features/providers/provider_id.h"
#include "features/providers/result.h"

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::providers {

struct TranscriptionRequest {
    std::string audio_path;
    std::optional<std::vector<unsigned char>> audio_data;
    std::optional<std::string> mime_type;
    std::optional<std::string> file_extension;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<double> audio_duration_s;
    std::optional<std::vector<float>> vad_scores;
    std::optional<audio::VadEngine> vad_engine;
};

using TranscriptionOutcome = std::expected<TranscriptionResult, TranscriptionError>;

// Set by the caller to ask a running transcription to stop early; providers
// check it between steps (polling loops, retries). Optional.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class TranscriptionProvider {
public:
    virtual ~TranscriptionProvider() = default;
    virtual TranscriptionProviderId id() const = 0;
    virtual TranscriptionOutcome transcribe(TranscriptionRequest request) = 0;
    // Only the Azure client (and the fallback wrapper around it) answers.
    virtual std::shared_ptr<TranscriptionProvider> with_diarization(bool /*enabled*/) const { return nullptr; }
    // Nothing on success, or the problem's text.
    virtual std::expected<void, std::string> validate() const = 0;
    virtual void prewarm() {}
    virtual void arm_fallback_circuit() {}
};

using ProviderPtr = std::shared_ptr<TranscriptionProvider>;

// The common check of most cloud clients: "API key is required" when the key
// is empty, else "Model is required" when the model is empty.
std::expected<void, std::string> validate_api_key_and_model(const std::string& api_key, const std::string& model);
// The same check, then "Base URL is required" when the base address is empty.
std::expected<void, std::string> validate_base_url(const std::string& api_key, const std::string& model,
                                                   const std::string& base_url);

}  // namespace sorvanta::providers
