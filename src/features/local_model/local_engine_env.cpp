#include "features/local_model/apple_speech.h"
#include "features/local_model/local_provider.h"

#include "features/audio/audio.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

namespace sorvanta::local_model {

LocalEngineEnv LocalEngineEnv::system() {
    return LocalEngineEnv{
        .read_samples =
            [](const transcription::TranscriptionRequest& request)
            -> std::expected<std::vector<float>, transcription::TranscriptionError> {
            auto wav = audio::prepare_audio_for_provider(request);
            if (!wav) return std::unexpected(std::move(wav.error()));
            auto samples = platform::await_job(
                platform::run_blocking([wav = std::move(*wav)] { return audio::read_wav_for_provider_blocking(wav); }),
                "Task panicked");
            if (!samples) return std::unexpected(transcription::TranscriptionError::file_read(samples.error()));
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
    return [](const transcription::TranscriptionRequest& request) {
        return audio::prepare_audio_for_provider(request);
    };
}

}  // namespace sorvanta::local_model
