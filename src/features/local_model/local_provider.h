#pragma once
// The provider with the id "local": transcribes inside the process with one
// of the local models, taking the engine from the local-model manager (or
// having it loaded), running it on the blocking pool and putting it back.
// Also the warm-up, which loads a model ahead of use.
#include "features/local_model/accelerators.h"
#include "features/local_model/catalogue.h"
#include "features/local_model/engine.h"
#include "features/local_model/local_model_error.h"
#include "features/local_model/model_manager.h"
#include "features/providers/provider.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::local_model {

// What the local path reaches outside its own logic; tests replace parts.
// The loader table and the accelerator facts are borrowed: they must outlive
// every job started with this environment (the built-in ones are static).
struct LocalEngineEnv {
    // The request's audio as 16 kHz mono samples (audio preparation, then the
    // WAV read on the blocking pool).
    std::function<std::expected<std::vector<float>, providers::TranscriptionError>(
        const providers::TranscriptionRequest&)>
        read_samples;
    // The variant's folder (may move a legacy folder into place).
    std::function<std::expected<std::filesystem::path, std::string>(LocalModelVariant)> model_dir;
    std::function<unsigned()> hardware_threads;
    const EngineLoaders* loaders = &EngineLoaders::builtin();
    const AcceleratorFacts* accelerators = &AcceleratorFacts::system();

    static LocalEngineEnv system();
};

// One local transcription's manager steps, before the job is built.
struct LocalTranscriptionJob {
    LocalModelVariant variant = LocalModelVariant::WhisperTinyEn;
    LocalModelAccelerator accelerator = LocalModelAccelerator::Auto;
    std::vector<float> samples;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    double audio_seconds = 0;
};

// Checks the model's files and the accelerator, waits for the lifecycle lock
// on the calling thread, takes the cached engine and hands the inference to
// the blocking pool. The blocking job owns the lock until it has put its
// engine back or failed, so a caller that stops waiting on the future never
// lets another load or run overlap it. The future gives the text or the
// failure.
std::future<std::expected<std::string, LocalModelError>> start_local_transcription(
    const std::shared_ptr<LocalModelManager>& manager, LocalTranscriptionJob job, const LocalEngineEnv& env);

// The warm-up: loads the model into the manager's cache unless it is there.
// Ends with nothing whatever happens; failures are one debug line. Blocks the
// calling thread until the load ends.
void warm_up_local_engine(const std::shared_ptr<LocalModelManager>& manager, LocalModelVariant variant,
                          LocalModelAccelerator accelerator, const LocalEngineEnv& env);

class LocalProvider final : public providers::TranscriptionProvider {
public:
    LocalProvider(std::optional<std::string> language, LocalModelAccelerator accelerator, LocalModelVariant variant,
                  std::shared_ptr<LocalModelManager> manager, LocalEngineEnv env = LocalEngineEnv::system());

    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Local; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    // "{} model not downloaded. Please download it first." or
    // "{} model incomplete. Missing: {}. Please re-download." (display name).
    std::expected<void, std::string> validate() const override;
    // Starts the warm-up as a detached task and returns at once.
    void prewarm() override;

    LocalModelVariant variant() const { return variant_; }
    LocalModelAccelerator accelerator() const { return accelerator_; }

private:
    std::optional<std::string> language_;
    LocalModelAccelerator accelerator_;
    LocalModelVariant variant_;
    std::shared_ptr<LocalModelManager> manager_;
    LocalEngineEnv env_;
};

}  // namespace sorvanta::local_model
