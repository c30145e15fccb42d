/*
 * Runs local transcriptions and warm-ups against the shared model manager. transcribe reads the
 * samples, picks the language and filters the prompt. start_local_transcription then checks files
 * and accelerator, takes the lifecycle lock and the cached engine, and runs inference on the
 * blocking pool. That pool job checks the engine back in or clears the pending record, and only
 * then releases the lock. warm_up_local_engine follows the same lock order but only loads, storing
 * through begin_warmup and finish_warmup. Failures stay LocalModelError values until transcribe
 * turns them into a transcription error.
 */
#include "features/local_model/local_provider.h"

#include "features/local_model/inference.h"
#include "features/providers/keyterms.h"
#include "platform/log.h"
#include "platform/runtime.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <exception>

namespace sorvanta::local_model {
namespace {

constexpr const char* kTarget = "sorvanta::local_model::provider";

using providers::TranscriptionError;
using providers::TranscriptionOutcome;
using providers::TranscriptionRequest;
using providers::TranscriptionResult;

double millis(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// True when stat succeeds on the path. validate uses it so that a folder that cannot be stat'ed
// reads as not downloaded rather than incomplete.
bool describable(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// What the debug line shows of the request's audio: its size and the
// file-name hint, never the bytes themselves.
std::string describe_audio(const TranscriptionRequest& request) {
    if (!request.audio_data) return fmt::format("file {}", request.audio_path);
    if (request.file_extension) return fmt::format("{} bytes (hint {})", request.audio_data->size(), *request.file_extension);
    return fmt::format("{} bytes", request.audio_data->size());
}

// Wraps an early failure in an already-satisfied future, so start_local_transcription returns the
// same type whether or not a job was queued.
std::future<std::expected<std::string, LocalModelError>> ready(std::expected<std::string, LocalModelError> value) {
    std::promise<std::expected<std::string, LocalModelError>> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

// The job uses the environment's loaders and accelerator facts with the manager's clock, so its
// timings share one clock with the manager's.
InferenceContext context_of(const LocalEngineEnv& env, const LocalModelManager& manager) {
    return InferenceContext{.loaders = env.loaders, .accelerators = env.accelerators, .now = manager.clock().now};
}

}  // namespace

std::future<std::expected<std::string, LocalModelError>> start_local_transcription(
    const std::shared_ptr<LocalModelManager>& manager, LocalTranscriptionJob job, const LocalEngineEnv& env) {
    const auto id = std::string(as_str(job.variant));
    auto dir = env.model_dir(job.variant);
    // An unreadable folder and a missing file give the same not-downloaded error. No lock has been
    // taken yet.
    if (!dir || first_missing_file(*dir, job.variant))
        return ready(std::unexpected(
            LocalModelError::not_downloaded(fmt::format("Model {} not downloaded. Please download it first.", id))));

    const auto kind = engine_kind(job.variant);
    // A refusal text means the chosen accelerator cannot run this engine kind here. It is checked
    // before the lock, so a refusal never waits behind another job.
    if (auto refusal = check_accelerator_available(job.accelerator, kind, *env.accelerators))
        return ready(std::unexpected(LocalModelError::accelerator_unavailable(std::move(*refusal))));
    auto effective = effective_accelerator(job.accelerator, kind, *env.accelerators);
    SV_LOG_INFO(kTarget,
                "[local-perf] local engine selected: model={}, backend={}, requested_accelerator={}, "
                "effective_accelerator={}",
                id, as_str(kind), as_str(job.accelerator), effective);

    // Blocks the calling thread until every earlier ticket is released. The checkout follows, so
    // no other job can change the cache in between.
    auto guard = manager->lock_lifecycle(id, false);
    auto checkout = manager->checkout(job.variant, job.accelerator);
    // Without a thread counter, 0 is passed and local_thread_count gives 4.
    const int threads = local_thread_count(env.hardware_threads ? env.hardware_threads() : 0);

    LocalInferenceJob inference{
        .model_dir = std::move(*dir),
        .samples = std::move(job.samples),
        .language = std::move(job.language),
        .prompt = std::move(job.prompt),
        .engine = std::move(checkout.engine),
        .queued_at = manager->clock().now(),
        .model_id = id,
        .effective_accelerator = std::move(effective),
        .audio_seconds = job.audio_seconds,
        .threads = threads,
        .kind = kind,
        .accelerator = job.accelerator,
        .variant = job.variant,
    };
    // The job owns the lock and puts the engine back itself: the lock is held
    // until the job really ends, whether or not anyone still waits for it.
    return platform::run_blocking(
        [manager, guard = std::move(guard), inference = std::move(inference), facts = checkout.facts,
         context = context_of(env, *manager), variant = job.variant,
         accelerator = job.accelerator]() mutable -> std::expected<std::string, LocalModelError> {
            // Placeholder only; the try or the catch below always replaces it.
            LocalInferenceOutcome outcome = std::unexpected(LocalModelError{});
            try {
                outcome = run_local_inference(std::move(inference), context);
            } catch (...) {
                outcome = std::unexpected(LocalModelError::crashed(platform::describe_failure(std::current_exception())));
            }
            // No engine comes back on failure. clear_pending drops the record a cache hit left, so
            // the manager then shows neither a cached nor a pending engine.
            if (!outcome) {
                manager->clear_pending();
                guard.release();
                return std::unexpected(std::move(outcome.error()));
            }
            // The engine is stored before the guard is released, so the next ticket holder's
            // checkout finds it. The eviction timer and change event follow once the lock is free.
            manager->check_in(std::move(outcome->engine), variant, accelerator, facts, outcome->load_ms);
            guard.release();
            manager->schedule_idle_eviction();
            manager->emit_local_model_cache_changed();
            return std::move(outcome->text);
        });
}

void warm_up_local_engine(const std::shared_ptr<LocalModelManager>& manager, LocalModelVariant variant,
                          LocalModelAccelerator accelerator, const LocalEngineEnv& env) {
    const auto id = std::string(as_str(variant));
    auto dir = env.model_dir(variant);
    if (!dir || first_missing_file(*dir, variant)) return;  // silently: nothing to warm up
    const auto kind = engine_kind(variant);
    if (auto refusal = check_accelerator_available(accelerator, kind, *env.accelerators)) {
        SV_LOG_DEBUG(kTarget, "Local model warmup skipped: {}", *refusal);
        return;
    }
    auto effective = effective_accelerator(accelerator, kind, *env.accelerators);
    auto guard = manager->lock_lifecycle(id, true);
    // True means the same variant and accelerator are already cached. Otherwise begin_warmup has
    // already released any other cached engine before this load starts.
    if (manager->begin_warmup(variant, accelerator)) return;  // cached already; the guard goes

    LocalLoadJob load{.model_dir = std::move(*dir),
                      .kind = kind,
                      .accelerator = accelerator,
                      .effective_accelerator = std::move(effective),
                      .variant = variant,
                      .model_id = id,
                      .queued_at = manager->clock().now()};
    // The pool job owns the guard. done.wait() below keeps this function blocking until the load
    // has ended.
    auto done = platform::run_blocking([manager, guard = std::move(guard), load = std::move(load),
                                        context = context_of(env, *manager), variant, accelerator]() mutable {
        std::expected<LocalLoadSuccess, LocalModelError> loaded = std::unexpected(LocalModelError{});
        try {
            loaded = load_local_engine_blocking(std::move(load), context);
        } catch (...) {
            loaded = std::unexpected(LocalModelError::crashed(platform::describe_failure(std::current_exception())));
        }
        if (!loaded) {
            guard.release();
            SV_LOG_DEBUG(kTarget, "Local model warmup skipped: {}", loaded.error().display());
            return;
        }
        // Stores only when the cache does not already hold this variant and accelerator; otherwise
        // the freshly loaded engine is released inside finish_warmup.
        const bool stored = manager->finish_warmup(std::move(loaded->engine), loaded->load_ms, variant, accelerator);
        guard.release();
        if (stored) {
            manager->schedule_idle_eviction();
            manager->emit_local_model_cache_changed();
        }
    });
    done.wait();
}

LocalProvider::LocalProvider(std::optional<std::string> language, LocalModelAccelerator accelerator,
                             LocalModelVariant variant, std::shared_ptr<LocalModelManager> manager, LocalEngineEnv env)
    : language_(std::move(language)),
      accelerator_(accelerator),
      variant_(variant),
      manager_(std::move(manager)),
      env_(std::move(env)) {}

// A folder that cannot be stat'ed counts as not downloaded. An existing folder lacking a required
// file gets the incomplete text naming the first missing file.
std::expected<void, std::string> LocalProvider::validate() const {
    auto dir = env_.model_dir(variant_);
    if (!dir || !describable(*dir))
        return std::unexpected(fmt::format("{} model not downloaded. Please download it first.", display_name(variant_)));
    if (auto missing = first_missing_file(*dir, variant_))
        return std::unexpected(
            fmt::format("{} model incomplete. Missing: {}. Please re-download.", display_name(variant_), *missing));
    return {};
}

TranscriptionOutcome LocalProvider::transcribe(TranscriptionRequest request) {
    const auto id = std::string(as_str(variant_));
    const auto& clock = manager_->clock();
    SV_LOG_DEBUG(kTarget, "Transcribing with local model ({}, accelerator={}): audio={}", id, as_str(accelerator_),
                 describe_audio(request));

    const auto t_audio = clock.now();
    auto samples = env_.read_samples(request);
    if (!samples) return std::unexpected(std::move(samples.error()));
    // Samples are 16 kHz mono, so 48000 samples give 3.0 s of audio.
    const double audio_seconds = static_cast<double>(samples->size()) / 16000.0;
    SV_LOG_INFO(kTarget, "[local-perf] WAV read+decode: {:.0f}ms ({:.1f}s audio)", millis(clock.now() - t_audio),
                audio_seconds);

    // The request's language wins over the provider's. When neither is set, the job gets no
    // language.
    auto language = request.language ? std::move(request.language) : language_;

    const auto t_prompt = clock.now();
    std::optional<std::string> prompt;
    if (request.prompt) {
        // Multi-word dictionary entries are removed from the prompt and only counted, for the
        // warning below.
        auto [kept, skipped] = providers::filter_single_word_terms(*request.prompt);
        prompt = std::move(kept);
        if (skipped > 0) SV_LOG_WARN(kTarget, "Local model: skipped {} multi-word dictionary entries", skipped);
    }
    // The filtering time is logged only when it reached 50 ms or more.
    if (auto spent = millis(clock.now() - t_prompt); spent >= 50.0)
        SV_LOG_INFO(kTarget, "[local-perf] local prompt filtering: {:.0f}ms", spent);

    const auto t_manager = clock.now();
    SV_LOG_INFO(kTarget, "[local-perf] dispatching local manager transcription: model={}", id);
    auto pending = start_local_transcription(manager_,
                                             LocalTranscriptionJob{.variant = variant_,
                                                                   .accelerator = accelerator_,
                                                                   .samples = std::move(*samples),
                                                                   .language = std::move(language),
                                                                   .prompt = std::move(prompt),
                                                                   .audio_seconds = audio_seconds},
                                             env_);
    // await_job words an escaped exception as LocalModelError::crashed does.
    auto waited = platform::await_job(std::move(pending), "Task panicked");
    // waited fails only when the pool job itself ended abnormally, and that text is marked
    // Crashed. Errors the job returned pass through with their own kind.
    std::expected<std::string, LocalModelError> text =
        waited ? std::move(*waited)
               : std::unexpected(LocalModelError{LocalModelError::Kind::Crashed, std::move(waited.error())});
    // Every local failure reaches the caller as an API error with status 0 and this fixed prefix.
    if (!text) return std::unexpected(TranscriptionError::api(0, "Local model inference failed: " + text.error().display()));

    SV_LOG_INFO(kTarget, "[local-perf] total manager.transcribe: {:.0f}ms", millis(clock.now() - t_manager));
    SV_LOG_INFO(kTarget, "Local model transcription complete: model={}, {} chars, {:.1f}s audio", id, text->size(),
                audio_seconds);
    TranscriptionResult result;
    result.text = std::move(*text);
    result.duration_s = audio_seconds;
    return result;
}

void LocalProvider::prewarm() {
    // Detached: nobody waits for the warm-up or learns its outcome.
    platform::spawn([manager = manager_, variant = variant_, accelerator = accelerator_, env = env_] {
        try {
            warm_up_local_engine(manager, variant, accelerator, env);
        } catch (...) {
            SV_LOG_DEBUG(kTarget, "Local model warmup skipped: Task panicked: {}", platform::describe_failure(std::current_exception()));
        }
    });
}

}  // namespace sorvanta::local_model
