/*
 * Builds the production environment for the local path: audio preparation followed by a WAV read
 * on the blocking pool, the variant folder lookup, the hardware thread count, and the built-in
 * loaders and accelerator facts. It also supplies an audio preparer that runs only the preparation
 * step, with no WAV read.
 */
#include "features/local_model/apple_speech.h"
#include "features/local_model/local_provider.h"

#include "features/providers/request_audio.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

namespace sorvanta::local_model {

LocalEngineEnv LocalEngineEnv::system() {
    return LocalEngineEnv{
        .read_samples =
            [](const providers::TranscriptionRequest& request)
            -> std::expected<std::vector<float>, providers::TranscriptionError> {
            auto wav = providers::prepare_audio_for_provider(request);
            if (!wav) return std::unexpected(std::move(wav.error()));
            // Waits on the calling thread for the pool job. Its error, including an escaped
            // exception worded with "Task panicked", becomes a file-read error.
            auto samples = platform::await_job(
                platform::run_blocking([wav = std::move(*wav)] { return providers::read_wav_for_provider_blocking(wav); }),
                "Task panicked");
            if (!samples) return std::unexpected(providers::TranscriptionError::file_read(samples.error()));
            return std::move(*samples);
        },
        .model_dir = [](LocalModelVariant variant) { return variant_model_dir(variant); },
        .hardware_threads = [] { return std::thread::hardware_concurrency(); },
        .loaders = &EngineLoaders::builtin(),
        .accelerators = &AcceleratorFacts::system(),
    };
}

}  // namespace sorvanta::local_model

namespace sorvanta::local_model {

AudioPreparer default_audio_preparer() {
    return [](const providers::TranscriptionRequest& request) {
        return providers::prepare_audio_for_provider(request);
    };
}

}  // namespace sorvanta::local_model
