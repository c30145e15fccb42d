// The local providers seen from the command line.
#include "fakes.h"
#include "support/fixtures.h"
#include "support/test_env.h"

namespace sorvanta::local_model {
namespace {

namespace fs = std::filesystem;

// Each test gets its own data and home directory, and SetUp writes a 2 s 440 Hz tone to x.wav.
// run() puts "transcribe <wav>" ahead of the given options and returns the CLI's exit code and its
// stdout and stderr text.
struct LocalCommandLine : ::testing::Test {
    sorvanta::test::ScopedDataDir env;
    fs::path wav = env.root() / "x.wav";
    void SetUp() override { sorvanta::test::write_wav(wav, sorvanta::test::sine(440, 2.0)); }
    sorvanta::test::RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"transcribe", wav.string()});
        return sorvanta::test::run_cli(args);
    }
};

TEST_F(LocalCommandLine, RefusalsReachTheUserWithTheirExactTexts) {
    // The fresh home holds no model files, so the local provider is refused at configuration and
    // the message uses the variant's display name.
    auto missing = run({"--provider", "local", "--variant", "whisper_small"});
    EXPECT_EQ(missing.exit_code, 1) << missing;
    EXPECT_EQ(missing.err,
              "Error: Invalid provider config: Whisper Small (Multilingual, Recommended) model not downloaded. Please "
              "download it first.\n");

    // In this build apple_speech fails at validation, and its text arrives behind "Invalid
    // provider config: ".
    auto apple = run({"--provider", "apple_speech", "--language", "en-US"});
    EXPECT_EQ(apple.exit_code, 1) << apple;
    EXPECT_EQ(apple.err, "Error: Invalid provider config: Apple Speech is available in the macOS build of Sorvanta.\n");

    // With the files in place the accelerator rules answer.
    auto dir = env.home() / ".sorvanta" / "models" / "transcription" / "sense_voice";
    // With every required file written, the variant passes the download check, so the Vulkan
    // request reaches inference and fails there as an API error instead.
    for (auto name : required_files(LocalModelVariant::SenseVoice)) test::write_file(dir / std::string(name));
    auto vulkan = run({"--provider", "local", "--variant", "sense_voice", "--accelerator", "vulkan", "--batch-vad",
                       "rms", "--stdout-only"});
    EXPECT_EQ(vulkan.exit_code, 1) << vulkan;
    EXPECT_EQ(vulkan.err,
              "Error: API error (0): Local model inference failed: VULKAN acceleration is only available for Whisper "
              "models. Switch the local model accelerator to Auto, CPU, or CUDA for ONNX models.\n");
}

// A command that ran a local engine ends as soon as its work is done: the
// engine's 900 s idle eviction never holds the process.
TEST_F(LocalCommandLine, ATranscriptionWithALocalEngineEndsAtOnce) {
    sorvanta::test::load_ort_or_fail();
    // The generated SenseVoice model is copied recursively into the variant's folder under the
    // test home.
    auto model = sorvanta::test::generated_fixture("make_sense_voice.py", {"--file-name", "model.int8.onnx"},
                                                   "sense-voice-int8");
    auto dir = env.home() / ".sorvanta" / "models" / "transcription" / "sense_voice";
    fs::create_directories(dir);
    fs::copy(model, dir, fs::copy_options::recursive);
    // One second at 500 Hz and then one at 2000 Hz, both at 16000 Hz, replace the SetUp tone; the
    // expected transcript is "hello".
    auto tones = sorvanta::test::sine(500, 1.0, 16000);
    auto high = sorvanta::test::sine(2000, 1.0, 16000);
    tones.insert(tones.end(), high.begin(), high.end());
    sorvanta::test::write_wav(wav, tones);

    auto started = std::chrono::steady_clock::now();
    auto r = run({"--provider", "local", "--variant", "sense_voice", "--accelerator", "cpu", "--batch-vad", "rms",
                  "--stdout-only"});
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "hello\n") << r;
    // The 60 s bound is far below the 900 s idle eviction, so a process held open by the engine
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace sorvanta::local_model
