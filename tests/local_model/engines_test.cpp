// The built-in engines behind the local provider, on tiny generated models
// whose transcriptions are known in advance.
#include "features/local_model/local_provider.h"

#include "../speech_models/onnx_model_fixtures.h"
#include "fakes.h"
#include "support/test_env.h"

namespace sorvanta::local_model {
namespace {

using test::FakeFacts;
using test::ScratchDir;
using providers::TranscriptionError;
using providers::TranscriptionRequest;
using V = LocalModelVariant;
using A = LocalModelAccelerator;

// Runs the real built-in engines on small generated models; ONNX Runtime is loaded before each
// test, and accelerator facts report no GPU, so Auto means CPU.
struct EnginesTest : ::testing::Test {
    ScratchDir models{"engines"};
    std::map<V, std::filesystem::path> folders;  // generated model folders, shared read-only
    FakeFacts facts_state;                       // no Vulkan device, no CUDA pack
    AcceleratorFacts facts = facts_state.facts();
    std::vector<float> samples = sorvanta::test::two_tones();

    void SetUp() override { sorvanta::test::load_ort_or_fail(); }

    // read_samples ignores the request and returns the fixture's samples, which is why an empty
    // TranscriptionRequest is enough below.
    LocalEngineEnv env() {
        return LocalEngineEnv{
            .read_samples = [this](const TranscriptionRequest&)
                -> std::expected<std::vector<float>, TranscriptionError> { return samples; },
            .model_dir = [this](V v) -> std::expected<std::filesystem::path, std::string> {
                // Generated fixture folders take precedence; any other variant uses its usual
                // folder under the scratch directory.
                if (auto it = folders.find(v); it != folders.end()) return it->second;
                return variant_model_dir_in(models.path(), v);
            },
            .hardware_threads = [] { return 2u; },
            .loaders = &EngineLoaders::builtin(),
            .accelerators = &facts,
        };
    }
    // A fresh manager per call, so no engine is cached between calls; validation runs first, so
    // missing files give the bare validate message while transcription errors come back through
    // display().
    std::expected<std::string, std::string> transcribe(V variant, A accel = A::Auto) {
        auto manager = LocalModelManager::create();
        LocalProvider provider(std::nullopt, accel, variant, manager, env());
        if (auto valid = provider.validate(); !valid) return std::unexpected(valid.error());
        auto out = provider.transcribe(TranscriptionRequest{});
        if (!out) return std::unexpected(out.error().display());
        return out->text;
    }
};

TEST_F(EnginesTest, SenseVoice) {
    folders[V::SenseVoice] =
        sorvanta::test::generated_fixture("make_sense_voice.py", {"--file-name", "model.int8.onnx"}, "sense-voice-int8");
    EXPECT_EQ(transcribe(V::SenseVoice), "hello");
}

TEST_F(EnginesTest, WhisperRunsWithoutError) {
    // A short text context keeps random-weight decoding (and its fallbacks) quick.
    auto model = sorvanta::test::tiny_whisper_model(models.path() / "gen", {"--n-text-ctx", "24"});
    // Whisper has no entry in folders, so the generated model is copied into the variant's usual
    // folder under the file name it loads.
    auto dir = variant_model_dir_in(models.path(), V::WhisperTinyEn);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(model, dir / "ggml-tiny.en-q8_0.bin");
    samples = sorvanta::test::sine_samples(440, 1.0);
    // The model has random weights, so only a successful run is checked, not the text.
    auto text = transcribe(V::WhisperTinyEn, A::Cpu);
    EXPECT_TRUE(text) << text.error();
}

TEST_F(EnginesTest, ParakeetReadsTheTones) {
    folders[V::ParakeetTdtEnglish] = sorvanta::test::generated_model("make_parakeet_model.py", {"tones"});
    EXPECT_EQ(transcribe(V::ParakeetTdtEnglish, A::Cpu), "hello");
}

TEST_F(EnginesTest, Cohere) {
    folders[V::CohereTranscribe] = sorvanta::test::generated_model("make_cohere_model.py", {"hello"});
    EXPECT_EQ(transcribe(V::CohereTranscribe), "Hello world");
}

TEST_F(EnginesTest, ALoadFailureIsWordedForTheUser) {
    auto dir = variant_model_dir_in(models.path(), V::ParakeetTdt);
    // Every required file exists but holds no model, so validation passes and the real Parakeet
    // loader fails.
    for (auto name : required_files(V::ParakeetTdt)) test::write_file(dir / name, "not a model");
    auto text = transcribe(V::ParakeetTdt, A::Cpu);
    ASSERT_FALSE(text);
    // The load error shows the requested accelerator, inside the API error prefix that display()
    // adds.
    EXPECT_TRUE(text.error().starts_with(
        "API error (0): Local model inference failed: Failed to load Parakeet model with cpu accelerator: "))
        << text.error();
}

}  // namespace
}  // namespace sorvanta::local_model
