/*
 * Runs a local transcription or warm-up job on the blocking side. It reuses a cached engine of the
 * right family or loads one, shapes the input for that family, transcribes, and hands the engine
 * back with the trimmed text so the caller can cache it again. Loading first stores the
 * process-wide accelerator choice the family's loader reads, then calls the loader from the
 * context's table. Load and inference failures are reworded into LocalModelError texts, and queue
 * waits, load times and realtime factors are logged.
 */
#include "features/local_model/inference.h"

#include "platform/utf8.h"
#include "platform/log.h"
#include "speech_models/accelerator_choice.h"

#include <fmt/format.h>


namespace sorvanta::local_model {
namespace {

constexpr const char* kTarget = "sorvanta::local_model::inference";
// A quarter of a second of silence ahead of Parakeet's audio.
constexpr size_t kParakeetLeadingSilence = 4000;

double millis(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Durations of zero or less give 0; the rest are truncated, so 1.9 ms gives 1.
uint64_t whole_millis(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Display names for error texts; a value outside the enumerators gets "Whisper".
std::string_view engine_name(LocalEngineKind kind) {
    switch (kind) {
        case LocalEngineKind::Whisper: return "Whisper";
        case LocalEngineKind::Parakeet: return "Parakeet";
        case LocalEngineKind::Cohere: return "Cohere";
        case LocalEngineKind::SenseVoice: return "SenseVoice";
    }
    return "Whisper";
}

// Stores the process-wide choice the family's loader reads, then opens the
// model. Loads never overlap (the caller holds the lifecycle lock).
std::expected<EnginePtr, LocalModelError> load_engine(const std::filesystem::path& model_dir, LocalEngineKind kind,
                                                  LocalModelAccelerator accelerator,
                                                  std::string_view effective_accelerator, LocalModelVariant variant,
                                                  const InferenceContext& context) {
    const auto& loader = context.loaders->for_kind(kind);
    if (kind == LocalEngineKind::Whisper) {
        // The GPU mode must be stored before the loader runs, because the loader reads it rather
        // than taking it as an argument.
        speech_models::whisper_gpu_mode_choice().store(whisper_gpu_mode(accelerator, *context.accelerators));
        // Whisper opens the ggml file inside the variant's folder; the ONNX families below get the
        // folder itself.
        auto engine = loader(model_dir / std::string(ggml_filename(variant)));
        if (!engine) return std::unexpected(LocalModelError::load(whisper_load_error(accelerator, engine.error())));
        return std::move(*engine);
    }
    speech_models::onnx_execution_provider_choice().store(
        onnx_execution_provider_for(accelerator, kind, *context.accelerators));
    auto engine = loader(model_dir);
    if (!engine)
        return std::unexpected(
            LocalModelError::load(onnx_load_error(engine_name(kind), accelerator, effective_accelerator, engine.error())));
    return std::move(*engine);
}

}  // namespace

// Vulkan and Metal get advice to switch accelerator; every other accelerator gets the generic text
// with its name.
std::string whisper_load_error(LocalModelAccelerator accelerator, const speech_models::SpeechModelError& error) {
    switch (accelerator) {
        case LocalModelAccelerator::Vulkan:
            return fmt::format(
                "Failed to load Whisper with Vulkan. Update your GPU driver or switch the local model accelerator to Auto "
                "or CPU. Details: {}",
                error.display());
        case LocalModelAccelerator::Metal:
            return fmt::format(
                "Failed to load Whisper with Metal. Switch the local model accelerator to Auto or CPU if the model keeps "
                "failing. Details: {}",
                error.display());
        default:
            return fmt::format("Failed to load Whisper model with {} accelerator: {}", as_str(accelerator),
                               error.display());
    }
}

std::string onnx_load_error(std::string_view engine, LocalModelAccelerator accelerator,
                            std::string_view effective_accelerator, const speech_models::SpeechModelError& error) {
    // The CUDA advice also applies when another requested accelerator took effect as "cuda".
    if (accelerator == LocalModelAccelerator::Cuda || effective_accelerator == "cuda")
        return fmt::format(
            "Failed to load {} with CUDA. Install a compatible NVIDIA driver, CUDA runtime, and cuDNN, then make sure "
            "their library directories are on PATH or LD_LIBRARY_PATH. You can switch Local Models > Advanced > ONNX "
            "accelerator to CPU to keep using the model. Details: {}",
            engine, error.display());
    return fmt::format("Failed to load {} model with {} accelerator: {}", engine, as_str(accelerator), error.display());
}

LocalInferenceOutcome run_local_inference(LocalInferenceJob job, const InferenceContext& context) {
    const auto waited = millis(context.now() - job.queued_at);
    // Waits under 50 ms are not logged.
    if (waited >= 50.0)
        SV_LOG_INFO(kTarget, "[local-perf] blocking task queue wait: {:.0f}ms (model={})", waited, job.model_id);

    EnginePtr engine;
    std::optional<uint64_t> load_ms;
    // A cached engine is reused only when its family matches the job's; load_ms then stays empty,
    // since only a fresh load is timed.
    if (job.engine && job.engine->kind() == job.kind) {
        engine = std::move(job.engine);
    } else {
        job.engine.reset();  // of another family: not used, freed before the load
        const auto started = context.now();
        auto loaded = load_engine(job.model_dir, job.kind, job.accelerator, job.effective_accelerator, job.variant,
                                  context);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        engine = std::move(*loaded);
        load_ms = whole_millis(context.now() - started);
        SV_LOG_INFO(kTarget, "[local-perf] {} load: {}ms (requested_accelerator={}, effective_accelerator={})",
                    as_str(job.kind), *load_ms, as_str(job.accelerator), job.effective_accelerator);
    }

    EngineInput input;
    // Declared outside the branch so the span in input stays valid through transcribe.
    std::vector<float> padded;
    if (job.kind == LocalEngineKind::Parakeet) {
        // 4000 zero samples at 16 kHz are 0.25 s: a 1 s clip of 16000 samples becomes 20000.
        padded.reserve(kParakeetLeadingSilence + job.samples.size());
        padded.assign(kParakeetLeadingSilence, 0.0f);
        padded.insert(padded.end(), job.samples.begin(), job.samples.end());
        input.samples = padded;
    } else {
        input.samples = job.samples;
    }
    input.language = std::move(job.language);
    if (job.kind == LocalEngineKind::SenseVoice && !input.language) input.language = "auto";
    // Prompt and threads are moved in only for Whisper; other families see them unset.
    if (job.kind == LocalEngineKind::Whisper) {
        input.prompt = std::move(job.prompt);
        input.threads = job.threads;
    }

    const auto started = context.now();
    auto result = engine->transcribe(input);
    if (!result) {
        // The failed engine goes, cached or not: the next request loads afresh.
        engine.reset();
        return std::unexpected(LocalModelError::inference(
            fmt::format("{} inference failed: {}", engine_name(job.kind), result.error().display())));
    }
    const auto elapsed = millis(context.now() - started);
    // The realtime factor is audio seconds over elapsed seconds: 10 s of audio in 2000 ms logs
    // 5.00x.
    SV_LOG_INFO(kTarget, "[local-perf] {} inference: {:.0f}ms ({:.1f}s audio, {:.2f}x realtime)", as_str(job.kind),
                elapsed, job.audio_seconds, job.audio_seconds * 1000.0 / elapsed);

    // The engine goes back with the text so the caller can return it to the cache; surrounding
    // whitespace is trimmed from the text.
    return LocalInferenceSuccess{
        .text = std::string(platform::trim_white_space(result->text)), .engine = std::move(engine), .load_ms = load_ms};
}

// A warm-up never reuses an engine: it always loads, and returns the engine with its load time for
// the caller to keep.
std::expected<LocalLoadSuccess, LocalModelError> load_local_engine_blocking(LocalLoadJob job,
                                                                         const InferenceContext& context) {
    const auto waited = millis(context.now() - job.queued_at);
    if (waited >= 50.0)
        SV_LOG_INFO(kTarget, "[local-perf] warmup blocking task queue wait: {:.0f}ms (model={})", waited, job.model_id);
    const auto started = context.now();
    auto loaded =
        load_engine(job.model_dir, job.kind, job.accelerator, job.effective_accelerator, job.variant, context);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const auto load_ms = whole_millis(context.now() - started);
    SV_LOG_INFO(kTarget, "[local-perf] {} warmup load: {}ms (requested_accelerator={}, effective_accelerator={})",
                as_str(job.kind), load_ms, as_str(job.accelerator), job.effective_accelerator);
    return LocalLoadSuccess{.engine = std::move(*loaded), .load_ms = load_ms};
}

}  // namespace sorvanta::local_model
