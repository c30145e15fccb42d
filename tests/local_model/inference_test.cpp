/*
 * Tests run_local_inference and load_local_engine_blocking directly, with fake loaders, a fake
 * clock and fixed accelerator facts instead of real engines. job builds a complete
 * LocalInferenceJob for a variant with three known samples, a language, a prompt and a thread
 * count, so each test changes only the fields it checks. Assertions read the shared EngineRecord
 * for the loads, runs and releases, the inputs each engine kind received and the accelerator
 * choice seen at load time, and read LogCapture for the timing lines. Because every reading of the
 * fake clock moves it by step, the reported load and inference times are exact.
 */
#include "features/local_model/inference.h"

#include "fakes.h"
#include "speech_models/accelerator_choice.h"

namespace sorvanta::local_model {
namespace {

using namespace std::chrono_literals;
using test::EngineRecord;
using test::FakeClock;
using test::FakeEngine;
using test::FakeFacts;
using test::LogCapture;
using K = LocalEngineKind;
using V = LocalModelVariant;
using A = LocalModelAccelerator;

struct InferenceTest : ::testing::Test {
    FakeClock fake;
    FakeFacts facts_state;
    AcceleratorFacts facts = facts_state.facts();
    std::shared_ptr<EngineRecord> record = std::make_shared<EngineRecord>();
    // The loaders read the real process-wide accelerator choices, so the values in choices_at_load
    // show what run_local_inference stored before loading.
    EngineLoaders loaders = test::fake_loaders(record, &speech_models::whisper_gpu_mode_choice(),
                                               &speech_models::onnx_execution_provider_choice());
    InferenceContext context() {
        auto clock = fake.clock();
        // A fresh clock is taken on each call, but every one reads the same FakeClock, so step and
        // now_value set by a test still apply.
        return InferenceContext{.loaders = &loaders, .accelerators = &facts, .now = clock.now};
    }
    LocalInferenceJob job(V variant, A accel = A::Auto, std::string effective = "cpu") {
        LocalInferenceJob j;
        // The folder is made from the variant name; Whisper loads a file inside it while the ONNX
        // kinds load the folder itself, as the load events show.
        j.model_dir = "/models/transcription/" + std::string(as_str(variant));
        j.samples = {0.5f, -0.5f, 0.25f};
        j.language = "de";
        j.prompt = "Sorvanta";
        // Queued at the current fake time, so the queue wait is zero unless a test moves queued_at
        // back.
        j.queued_at = fake.now_value;
        j.model_id = std::string(as_str(variant));
        j.effective_accelerator = std::move(effective);
        // Two seconds of audio: with a 10ms inference this gives the 200.00x realtime figure, 2.0
        // s / 0.01 s.
        j.audio_seconds = 2.0;
        j.threads = 6;
        j.kind = engine_kind(variant);
        j.accelerator = accel;
        j.variant = variant;
        return j;
    }
};

TEST_F(InferenceTest, QueueWaitIsLoggedFromFiftyMilliseconds) {
    LogCapture logs(log::Level::info);
    auto j = job(V::WhisperSmall);
    // 49ms is just under the cut-off, so no queue wait line may appear; the 50ms job below must
    // log exactly once, so the cut-off is inclusive.
    j.queued_at = fake.now_value - 49ms;
    ASSERT_TRUE(run_local_inference(std::move(j), context()));
    EXPECT_TRUE(LogCapture::matching_in(logs.take(), "queue wait").empty());
    j = job(V::WhisperSmall);
    j.queued_at = fake.now_value - 50ms;
    ASSERT_TRUE(run_local_inference(std::move(j), context()));
    EXPECT_EQ(LogCapture::matching_in(logs.take(), "[local-perf] blocking task queue wait: 50ms (model=whisper_small)").size(),
              1u);
}

TEST_F(InferenceTest, ALoadStoresTheChoiceFirstAndReportsItsTime) {
    LogCapture logs(log::Level::info);
    // The load is timed from two clock readings taken step apart, so load_ms comes out as 10.
    fake.step = 10ms;
    auto whisper = run_local_inference(job(V::WhisperSmall, A::Cpu), context());
    ASSERT_TRUE(whisper);
    EXPECT_EQ(whisper->text, "hello world");
    EXPECT_EQ(whisper->load_ms, 10u);
    // With the CUDA pack installed and its runtime loaded, "auto" resolves to CUDA for SenseVoice,
    // but Parakeet still records 1.
    facts_state.installed = facts_state.runtime_loaded = true;
    ASSERT_TRUE(run_local_inference(job(V::SenseVoice, A::Auto, "cuda"), context()));
    ASSERT_TRUE(run_local_inference(job(V::ParakeetTdt, A::Auto), context()));
    // Whisper "cpu" stores 1 (GPU off); SenseVoice "auto" with a ready pack
    // stores 2 (CUDA); Parakeet "auto" stores 1 even then.
    EXPECT_EQ(record->choices_at_load, (std::vector<uint8_t>{1, 2, 1}));
    auto events = record->take();
    // Whisper's load path is the model folder plus the quantized file name for the size of the
    // model.
    EXPECT_EQ(events[0], "load whisper /models/transcription/whisper_small/ggml-small-q8_0.bin");
    EXPECT_TRUE(test::contains(events, "load sensevoice /models/transcription/sense_voice"));
    auto lines = logs.take();
    EXPECT_TRUE(test::contains(lines, "[local-perf] whisper load: 10ms (requested_accelerator=cpu, effective_accelerator=cpu)"));
    EXPECT_TRUE(test::contains(lines, "[local-perf] sensevoice load: 10ms (requested_accelerator=auto, effective_accelerator=cuda)"));
    // The inference time also comes from two readings 10ms apart: 2.0s of audio in 10ms is 200
    // times realtime.
    EXPECT_TRUE(test::contains(lines, "[local-perf] whisper inference: 10ms (2.0s audio, 200.00x realtime)"));
}

TEST_F(InferenceTest, ACachedEngineOfTheKindIsUsedWithoutALoad) {
    LogCapture logs(log::Level::info);
    auto j = job(V::SenseVoice);
    // A cached engine of the same kind is used as it is: load_ms stays empty, no loader is called
    // and no load line is logged.
    j.engine = std::make_unique<FakeEngine>(K::SenseVoice, record);
    auto out = run_local_inference(std::move(j), context());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->load_ms, std::nullopt);
    EXPECT_EQ(record->loads, 0);
    EXPECT_TRUE(LogCapture::matching_in(logs.take(), " load: ").empty());

    // An engine of another family is released and the right one loaded.
    j = job(V::SenseVoice);
    j.engine = std::make_unique<FakeEngine>(K::Whisper, record);
    // Clears the events from the first run so the next take holds only the release and the new
    // load.
    record->take();
    ASSERT_TRUE(run_local_inference(std::move(j), context()));
    auto events = record->take();
    ASSERT_GE(events.size(), 2u);
    // The wrong-kind engine is released before the new load starts, so two engines are never held
    // at once.
    EXPECT_EQ(events[0], "release whisper");
    EXPECT_TRUE(events[1].starts_with("load sensevoice"));
}

TEST_F(InferenceTest, EachFamilyGetsItsOwnInput) {
    ASSERT_TRUE(run_local_inference(job(V::ParakeetTdt), context()));
    auto j = job(V::SenseVoice);
    j.language.reset();
    ASSERT_TRUE(run_local_inference(std::move(j), context()));
    ASSERT_TRUE(run_local_inference(job(V::WhisperTiny), context()));
    ASSERT_TRUE(run_local_inference(job(V::CohereTranscribe), context()));

    // Parakeet: a quarter second of silence ahead of the audio.
    const auto& parakeet = record->inputs[0];
    // 4003 samples: 4000 zeros, a quarter second at the 16000 samples per second this implies,
    // followed by the job's three samples.
    ASSERT_EQ(parakeet.size(), 4003u);
    EXPECT_TRUE(std::all_of(parakeet.begin(), parakeet.begin() + 4000, [](float s) { return s == 0.0f; }));
    EXPECT_EQ(std::vector<float>(parakeet.begin() + 4000, parakeet.end()), (std::vector<float>{0.5f, -0.5f, 0.25f}));
    // SenseVoice without a language asks for "auto"; only Whisper gets the
    // prompt and the thread count.
    EXPECT_EQ(record->input_fields[1].language, "auto");
    EXPECT_EQ(record->input_fields[1].prompt, std::nullopt);
    // SenseVoice gets the samples unpadded, unlike Parakeet.
    EXPECT_EQ(record->inputs[1].size(), 3u);
    EXPECT_EQ(record->input_fields[2].prompt, "Sorvanta");
    EXPECT_EQ(record->input_fields[2].threads, 6);
    EXPECT_EQ(record->input_fields[2].language, "de");
    EXPECT_EQ(record->input_fields[3].language, "de");
    // Cohere keeps the language but receives threads 0, so the thread count is used only for
    // Whisper.
    EXPECT_EQ(record->input_fields[3].threads, 0);
}

TEST_F(InferenceTest, TheTextIsTrimmedOfUnicodeWhiteSpace) {
    // Leading and trailing white space is removed, beyond ASCII too; input that is only white
    // space becomes empty, and inner runs of spaces are kept.
    for (auto [raw, trimmed] : std::vector<std::pair<std::string, std::string>>{
             {"  hello world \n", "hello world"},
             {"\xE3\x80\x80 \t\xC2\xA0", ""},
             {"\xC2\xA0" "caf\xC3\xA9 \xE2\x80\xAF", "caf\xC3\xA9"},
             {"a  b", "a  b"}}) {
        record->text = raw;
        auto out = run_local_inference(job(V::WhisperBase), context());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->text, trimmed);
    }
}

TEST_F(InferenceTest, LoadFailuresAreWordedByFamilyAndAccelerator) {
    // Every load in this test fails with the same detail, so only the wording around it differs
    // from row to row.
    record->fail_load = "bad model";
    struct Row {
        V variant;
        A accel;
        std::string effective;
        std::string text;
    };
    // The specific guidance follows the effective accelerator: Cohere requested Auto but resolved
    // to CUDA and gets the CUDA text, while an Auto request that resolved to CPU gets the generic
    // line naming the requested accelerator.
    const std::vector<Row> rows = {
        {V::WhisperSmall, A::Vulkan, "vulkan",
         "Failed to load Whisper with Vulkan. Update your GPU driver or switch the local model accelerator to Auto or "
         "CPU. Details: inference error: bad model"},
        {V::WhisperSmall, A::Metal, "metal",
         "Failed to load Whisper with Metal. Switch the local model accelerator to Auto or CPU if the model keeps "
         "failing. Details: inference error: bad model"},
        {V::WhisperSmall, A::Auto, "cpu", "Failed to load Whisper model with auto accelerator: inference error: bad model"},
        {V::SenseVoice, A::Cuda, "cuda",
         "Failed to load SenseVoice with CUDA. Install a compatible NVIDIA driver, CUDA runtime, and cuDNN, then make "
         "sure their library directories are on PATH or LD_LIBRARY_PATH. You can switch Local Models > Advanced > ONNX "
         "accelerator to CPU to keep using the model. Details: inference error: bad model"},
        {V::CohereTranscribe, A::Auto, "cuda",
         "Failed to load Cohere with CUDA. Install a compatible NVIDIA driver, CUDA runtime, and cuDNN, then make sure "
         "their library directories are on PATH or LD_LIBRARY_PATH. You can switch Local Models > Advanced > ONNX "
         "accelerator to CPU to keep using the model. Details: inference error: bad model"},
        {V::ParakeetTdt, A::Auto, "cpu", "Failed to load Parakeet model with auto accelerator: inference error: bad model"},
    };
    for (const auto& row : rows) {
        auto out = run_local_inference(job(row.variant, row.accel, row.effective), context());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), LocalModelError::load(row.text));
    }
}

TEST_F(InferenceTest, AFailedRunReleasesTheEngineEvenFromTheCache) {
    // The run fails inside the engine, so the error is worded as an inference failure that names
    // the family and keeps the engine's detail.
    record->fail_run = "No transcription result returned";
    auto j = job(V::ParakeetTdt);
    j.engine = std::make_unique<FakeEngine>(K::Parakeet, record);
    auto out = run_local_inference(std::move(j), context());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(),
              LocalModelError::inference("Parakeet inference failed: inference error: No transcription result returned"));
    // Even an engine that came with the job is released after a failed run rather than kept for
    // the next job.
    EXPECT_EQ(record->take(), (std::vector<std::string>{"run parakeet", "release parakeet"}));
}

TEST_F(InferenceTest, WarmUpLoadHasItsOwnLines) {
    LogCapture logs(log::Level::info);
    fake.step = 7ms;
    // queued_at is 60ms before now, which sets the queue wait that the warm-up logs under its own
    // prefix.
    LocalLoadJob load{.model_dir = "/m/transcription/cohere_transcribe",
                      .kind = K::Cohere,
                      .accelerator = A::Cpu,
                      .effective_accelerator = "cpu",
                      .variant = V::CohereTranscribe,
                      .model_id = "cohere_transcribe",
                      .queued_at = fake.now_value - 60ms};
    auto out = load_local_engine_blocking(std::move(load), context());
    ASSERT_TRUE(out);
    // A step of 7ms makes the warm-up load time exactly 7ms.
    EXPECT_EQ(out->load_ms, 7u);
    auto lines = logs.take();
    EXPECT_TRUE(test::contains(lines, "[local-perf] warmup blocking task queue wait: 60ms (model=cohere_transcribe)"));
    EXPECT_TRUE(test::contains(lines, "[local-perf] cohere warmup load: 7ms (requested_accelerator=cpu, effective_accelerator=cpu)"));
}

}  // namespace
}  // namespace sorvanta::local_model
