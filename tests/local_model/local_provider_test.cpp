/*
 * Tests LocalProvider end to end over a LocalModelManager, with fake loaders, fake accelerator
 * facts, a scratch models folder and a fake clock that never runs scheduled evictions. env
 * supplies samples whose count a test can change, a hardware thread count a test can change, and
 * the scratch folder for each variant; install writes placeholder files, which pass validation
 * because the fake loaders never read them. Tests follow one path: validate, read and decode the
 * audio, select and load or reuse the engine through the manager, run it, then schedule an idle
 * eviction. The remaining tests cover prompt and language rules, how failures are worded,
 * exceptions, abandoned jobs, warm-up and prewarm.
 */
#include "features/local_model/local_provider.h"

#include "fakes.h"
#include "speech_models/accelerator_choice.h"

namespace sorvanta::local_model {
namespace {

using namespace std::chrono_literals;
using test::EngineRecord;
using test::FakeClock;
using test::FakeFacts;
using test::LogCapture;
using test::ScratchDir;
using providers::TranscriptionError;
using providers::TranscriptionRequest;
using V = LocalModelVariant;
using A = LocalModelAccelerator;

struct ProviderTest : ::testing::Test {
    ScratchDir models{"provider"};
    FakeClock fake;
    FakeFacts facts_state;
    AcceleratorFacts facts = facts_state.facts();
    std::shared_ptr<EngineRecord> record = std::make_shared<EngineRecord>();
    EngineLoaders loaders = test::fake_loaders(record, &speech_models::whisper_gpu_mode_choice(),
                                               &speech_models::onnx_execution_provider_choice());
    // Uses a 900s idle timeout on the fake clock, so evictions are only recorded in fake.scheduled
    // and never run during a test.
    std::shared_ptr<LocalModelManager> manager = LocalModelManager::create(900s, fake.clock());
    // 32000 samples are reported as 2.0 seconds of audio, a rate of 16000 samples per second.
    size_t sample_count = 32000;
    unsigned hardware = 16;
    std::vector<TranscriptionRequest> seen_requests;

    LocalEngineEnv env() {
        return LocalEngineEnv{
            .read_samples =
                [this](const TranscriptionRequest& request)
                -> std::expected<std::vector<float>, TranscriptionError> {
                seen_requests.push_back(request);
                // The path "bad" makes the read fail, to show that audio errors keep their own
                // type instead of being wrapped as inference errors.
                if (request.audio_path == "bad") return std::unexpected(TranscriptionError::file_read("Failed to read WAV: x"));
                return std::vector<float>(sample_count, 0.1f);
            },
            .model_dir = [this](V v) -> std::expected<std::filesystem::path, std::string> {
                return variant_model_dir_in(models.path(), v);
            },
            .hardware_threads = [this] { return hardware; },
            .loaders = &loaders,
            .accelerators = &facts,
        };
    }
    void install(V variant) {
        auto dir = variant_model_dir_in(models.path(), variant);
        // Writes a one-byte placeholder for each required file; validation only checks that the
        // files exist and the fake loaders ignore them.
        for (auto name : required_files(variant)) test::write_file(dir / name);
    }
    std::shared_ptr<LocalProvider> provider(V variant, A accel = A::Auto, std::optional<std::string> language = {}) {
        return std::make_shared<LocalProvider>(std::move(language), accel, variant, manager, env());
    }
    static TranscriptionRequest request(std::optional<std::string> prompt = {}, std::optional<std::string> language = {}) {
        TranscriptionRequest r;
        r.audio_path = "in.wav";
        // 100 bytes of audio data, matching the "audio=100 bytes" in the start-of-transcription
        // log line.
        r.audio_data = std::vector<unsigned char>(100, 0);
        r.file_extension = "wav";
        r.prompt = std::move(prompt);
        r.language = std::move(language);
        return r;
    }
};

TEST_F(ProviderTest, ValidateNamesTheModelAndTheFirstMissingFile) {
    auto small = provider(V::WhisperSmall);
    EXPECT_EQ(small->id(), providers::TranscriptionProviderId::Local);
    EXPECT_EQ(small->validate().error(),
              "Whisper Small (Multilingual, Recommended) model not downloaded. Please download it first.");
    auto cohere_dir = variant_model_dir_in(models.path(), V::CohereTranscribe);
    for (auto name : required_files(V::CohereTranscribe))
        if (name != "tokens.txt") test::write_file(cohere_dir / name);
    EXPECT_EQ(provider(V::CohereTranscribe)->validate().error(),
              "Cohere Transcribe 03-2026 model incomplete. Missing: tokens.txt. Please re-download.");
    install(V::WhisperSmall);
    // The same provider object passes once the files exist, so validate checks the disk on every
    // call.
    EXPECT_TRUE(small->validate());
}

TEST_F(ProviderTest, TranscribesLoadsOnceAndReusesTheEngine) {
    install(V::WhisperSmall);
    record->text = " h\xC3\xA9llo ";
    LogCapture logs(log::Level::debug);
    auto p = provider(V::WhisperSmall);
    auto first = p->transcribe(request());
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->text, "h\xC3\xA9llo");
    EXPECT_EQ(first->duration_s, 2.0);
    EXPECT_EQ(first->segments, std::nullopt);
    EXPECT_EQ(first->provider, std::nullopt);
    EXPECT_EQ(first->model, std::nullopt);
    auto second = p->transcribe(request());
    ASSERT_TRUE(second);
    // The second call uses the cached engine: one load for two transcriptions, logged as a MISS
    // and then a HIT.
    EXPECT_EQ(record->loads, 1);
    EXPECT_TRUE(manager->cached());
    // Two successes give two scheduled evictions, one per success.
    EXPECT_EQ(fake.scheduled.size(), 2u);  // each success reschedules the eviction

    auto lines = logs.take();
    for (const auto* needle :
         {"Transcribing with local model (whisper_small, accelerator=auto): audio=100 bytes (hint wav)",
          "[local-perf] WAV read+decode: 0ms (2.0s audio)",
          "[local-perf] dispatching local manager transcription: model=whisper_small",
          "[local-perf] local engine selected: model=whisper_small, backend=whisper, requested_accelerator=auto, "
          "effective_accelerator=cpu",
          "[local-perf] cache MISS for whisper_small", "[local-perf] cache HIT for whisper_small",
          "[local-perf] total manager.transcribe: 0ms",
          "Local model transcription complete: model=whisper_small, 6 chars, 2.0s audio"})
        EXPECT_TRUE(test::contains(lines, needle)) << needle;
}

TEST_F(ProviderTest, PromptAndLanguageReachTheEngineAsTheRulesSay) {
    install(V::WhisperTiny);
    hardware = 16;
    LogCapture logs(log::Level::warn);
    auto p = provider(V::WhisperTiny, A::Auto, "fr");
    // The request's language "de" wins over the provider's "fr"; the prompt loses its one
    // multi-word entry and keeps the rest.
    ASSERT_TRUE(p->transcribe(request("Sorvanta, New York, Kubernetes", "de")));
    EXPECT_EQ(record->input_fields.back().prompt, "Sorvanta, Kubernetes");
    EXPECT_EQ(record->input_fields.back().language, "de");
    // 16 hardware threads give 8 here, and 6 give 4 below.
    EXPECT_EQ(record->input_fields.back().threads, 8);
    EXPECT_EQ(LogCapture::matching_in(logs.take(), "Local model: skipped 1 multi-word dictionary entries").size(), 1u);

    hardware = 6;
    ASSERT_TRUE(p->transcribe(request("New York, San Francisco")));
    // When every entry has more than one word, no prompt is sent at all.
    EXPECT_EQ(record->input_fields.back().prompt, std::nullopt);
    // With no language in the request, the provider's "fr" is used.
    EXPECT_EQ(record->input_fields.back().language, "fr");
    EXPECT_EQ(record->input_fields.back().threads, 4);

    ASSERT_TRUE(provider(V::WhisperTiny)->transcribe(request("alpha,beta")));
    // A comma without a space is kept as it is.
    EXPECT_EQ(record->input_fields.back().prompt, "alpha,beta");
    // No language in either the provider or the request leaves it unset instead of defaulting.
    EXPECT_EQ(record->input_fields.back().language, std::nullopt);
}

TEST_F(ProviderTest, FailuresComeBackAsApiErrorsAndTheNextCallLoadsAfresh) {
    auto p = provider(V::WhisperSmall);
    // Files gone after validation.
    auto gone = p->transcribe(request());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(),
              "API error (0): Local model inference failed: Model whisper_small not downloaded. Please download it first.");

    install(V::WhisperSmall);
    // CUDA is refused for a Whisper variant before any load, with advice on which accelerators to
    // use.
    auto cuda = provider(V::WhisperSmall, A::Cuda)->transcribe(request());
    ASSERT_FALSE(cuda);
    EXPECT_EQ(cuda.error().display(),
              "API error (0): Local model inference failed: CUDA acceleration is for ONNX models. Use Vulkan on "
              "Windows/Linux, Metal on macOS, or switch the accelerator to Auto or CPU for Whisper models.");

    // Audio errors pass through unchanged.
    auto req = request();
    req.audio_path = "bad";
    EXPECT_EQ(p->transcribe(req).error().display(), "File read error: Failed to read WAV: x");

    // Up to here nothing was loaded, since each earlier failure came before the load; this run
    // loads once and then fails.
    record->fail_run = "decoder exploded";
    auto failed = p->transcribe(request());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "API error (0): Local model inference failed: Whisper inference failed: inference error: decoder exploded");
    EXPECT_FALSE(manager->cached());
    EXPECT_FALSE(manager->has_pending());
    // A failed run empties the cache and leaves nothing pending or scheduled.
    EXPECT_TRUE(fake.scheduled.empty());  // failures schedule no eviction
    record->fail_run.reset();
    ASSERT_TRUE(p->transcribe(request()));
    // Two loads in total: the failed run's engine was dropped, so this success has to load again.
    EXPECT_EQ(record->loads, 2);
}

// An engine that throws: the job's caller reports it, and the lock is free again.
TEST_F(ProviderTest, AnEngineThatThrowsIsReportedAndReleasesTheLock) {
    install(V::SenseVoice);
    EngineLoaders throwing = loaders;
    // Throws instead of returning an error, so the provider has to turn the exception into a
    // failure itself.
    throwing.sense_voice = [](const std::filesystem::path&) -> std::expected<EnginePtr, speech_models::SpeechModelError> {
        throw std::runtime_error("out of memory");
    };
    auto e = env();
    e.loaders = &throwing;
    LocalProvider p(std::nullopt, A::Cpu, V::SenseVoice, manager, e);
    EXPECT_EQ(p.transcribe(request()).error().display(),
              "API error (0): Local model inference failed: Task panicked: out of memory");
    // The second call gives the same error instead of hanging, which shows the lock held during
    // the failed job was released.
    EXPECT_EQ(p.transcribe(request()).error().display(),
              "API error (0): Local model inference failed: Task panicked: out of memory");
}

// A caller that stops waiting does not free the lock: the next model load
// starts only after the abandoned job has finished.
TEST_F(ProviderTest, NoLoadOverlapsAnAbandonedJob) {
    install(V::WhisperSmall);
    install(V::WhisperTiny);
    // 300ms loads leave a wide window in which the second job would overlap the first if dropping
    // the first future freed the lock.
    record->load_time = 300ms;
    auto e = env();
    {
        auto abandoned = start_local_transcription(
            manager, LocalTranscriptionJob{.variant = V::WhisperSmall, .samples = std::vector<float>(160, 0.f)}, e);
    }  // dropped without waiting
    auto next = start_local_transcription(
        manager, LocalTranscriptionJob{.variant = V::WhisperTiny, .samples = std::vector<float>(160, 0.f)}, e);
    // Only this job is waited on; the events show that the abandoned job loaded and ran in full
    // before this one started.
    ASSERT_TRUE(next.get());
    auto events = record->take();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(events[0].starts_with("load whisper") && events[0].ends_with("ggml-small-q8_0.bin"));
    EXPECT_EQ(events[1], "run whisper");
    EXPECT_EQ(events[2], "release whisper");  // the abandoned job's engine, released at checkout
    EXPECT_TRUE(events[3].ends_with("ggml-tiny-q8_0.bin"));
    EXPECT_EQ(events[4], "run whisper");
}

TEST_F(ProviderTest, WarmUpLoadsOnceAndStaysSilentWithoutFiles) {
    LogCapture logs(log::Level::trace);
    // Without installed files the warm-up does nothing and logs nothing, even at trace level.
    warm_up_local_engine(manager, V::ParakeetTdt, A::Auto, env());
    EXPECT_EQ(record->loads, 0);
    EXPECT_TRUE(logs.take().empty());

    install(V::ParakeetTdt);
    warm_up_local_engine(manager, V::ParakeetTdt, A::Auto, env());
    // A second warm-up with the same variant and accelerator finds the engine cached and does not
    // load again.
    warm_up_local_engine(manager, V::ParakeetTdt, A::Auto, env());
    EXPECT_EQ(record->loads, 1);
    ASSERT_TRUE(manager->cached());
    EXPECT_EQ(fake.scheduled.size(), 1u);

    // Metal is refused for a Parakeet variant, so this warm-up is skipped before any load.
    warm_up_local_engine(manager, V::ParakeetTdt, A::Metal, env());
    record->fail_load = "broken";
    // Cpu differs from the cached Auto, so this warm-up loads again; the load is counted as the
    // second one and fails, which empties the cache.
    warm_up_local_engine(manager, V::ParakeetTdt, A::Cpu, env());
    auto lines = logs.take();
    EXPECT_TRUE(test::contains(lines, "Local model warmup skipped: METAL acceleration is only available for Whisper models."));
    EXPECT_TRUE(test::contains(
        lines, "Local model warmup skipped: Failed to load Parakeet model with cpu accelerator: inference error: broken"));
    EXPECT_FALSE(manager->cached());  // emptied for the failed load

    // A transcription after the warm-up uses the warmed engine.
    record->fail_load.reset();
    warm_up_local_engine(manager, V::ParakeetTdt, A::Cpu, env());
    ASSERT_TRUE(provider(V::ParakeetTdt, A::Cpu)->transcribe(request()));
    // Three loads: the first warm-up, the failed Cpu one and this last Cpu warm-up; the
    // transcription reuses the warmed engine instead of loading.
    EXPECT_EQ(record->loads, 3);
}

TEST_F(ProviderTest, PrewarmReturnsAtOnceAndLoadsInTheBackground) {
    install(V::SenseVoice);
    // A load long enough that returning before it ends is plain on a busy machine.
    record->load_time = 1000ms;
    auto p = provider(V::SenseVoice, A::Cpu);
    auto started = std::chrono::steady_clock::now();
    p->prewarm();
    // prewarm must return well before the 1000ms load would end, so the load runs in the
    // background.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    // Polls for up to about ten seconds for the background load to finish and fill the cache.
    for (int i = 0; i < 1000 && !manager->cached(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(manager->cached());
}

TEST(ManagerWithSystemClock, AnIdleEngineIsEvictedOnTheRealTimer) {
    auto record = std::make_shared<EngineRecord>();
    // A 50ms idle timeout on the system clock, so the real scheduler performs the eviction.
    auto manager = LocalModelManager::create(50ms);
    manager->check_in(std::make_unique<test::FakeEngine>(LocalEngineKind::Whisper, record), V::WhisperTinyEn, A::Auto,
                      {}, 1);
    manager->schedule_idle_eviction();
    // Polls for up to about two seconds, far beyond the 50ms timeout.
    for (int i = 0; i < 200 && manager->cached(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(manager->cached());
}

}  // namespace
}  // namespace sorvanta::local_model
