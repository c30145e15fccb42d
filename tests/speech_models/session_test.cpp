/*
 * Checks the shared ONNX plumbing: how speech model errors display, how a model base name resolves
 * to an int8 file or a plain file with a logged reason, and how sessions are created for each
 * execution provider choice, including a missing file.
 */
#include "speech_models/accelerator_choice.h"
#include "speech_models/error.h"
#include "speech_models/onnx/session.h"
#include "platform/embedded.h"
#include "platform/log.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <fstream>

namespace sorvanta::speech_models {
namespace {

TEST(SpeechModelError, DisplayTexts) {
    EXPECT_EQ(SpeechModelError::model_not_found("/a/b/tokens.txt").display(), "model not found: /a/b/tokens.txt");
    EXPECT_EQ(SpeechModelError::inference("x").display(), "inference error: x");
    EXPECT_EQ(SpeechModelError::audio("x").display(), "audio error: x");
    EXPECT_EQ(SpeechModelError::config("x").display(), "config error: x");
    // Io errors display the underlying message alone, with no kind prefix.
    EXPECT_EQ(SpeechModelError::io("No such file or directory (os error 2)").display(), "No such file or directory (os error 2)");
}

TEST(ResolveModelFile, PrefersInt8ThenFallsBackWithAWarning) {
    test::TempDir scratch("sv-session-resolve");
    const auto& folder = scratch.path();
    std::ofstream(folder / "encoder-model.onnx") << "x";
    log::init({{"", log::Level::info}}, false);
    log::start_capture();
    // With only the plain file present the call falls back and logs a warning; once the int8 file
    // is created, the next call picks it, so each call reads the folder anew.
    EXPECT_EQ(onnx::resolve_model_file(folder, "encoder-model"), folder / "encoder-model.onnx");
    std::ofstream(folder / "encoder-model.int8.onnx") << "x";
    EXPECT_EQ(onnx::resolve_model_file(folder, "encoder-model"), folder / "encoder-model.int8.onnx");
    auto lines = log::take_captured();
    log::stop_capture();
    // At info level exactly these two lines are captured, one per call.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("int8 model not found at " + (folder / "encoder-model.int8.onnx").string() +
                            ", falling back to encoder-model.onnx"),
              std::string::npos);
    EXPECT_NE(lines[1].find("Loading int8 model: " + (folder / "encoder-model.int8.onnx").string()), std::string::npos);
}

TEST(CreateSession, CudaRequestFallsBackToCpuAndMissingFileIsReported) {
    test::load_ort_or_fail();
    test::TempDir scratch("sv-session-create");
    const auto& tmp = scratch.path();
    auto model = tmp / "silero.onnx";
    auto bytes = embedded::silero_vad()[0].data;
    std::ofstream(model, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Choices 0, 1 and 2 all give a working session without CUDA, because a CUDA request also
    // lists the CPU provider after it.
    for (uint8_t choice : {0, 1, 2}) {
        onnx_execution_provider_choice().store(choice);
        auto session = onnx::create_session(model);
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ(session->input_names().size(), 3u);
    }
    onnx_execution_provider_choice().store(1);
    EXPECT_EQ(onnx::requested_execution_providers(), std::vector<std::string>{"CPUExecutionProvider"});
    onnx_execution_provider_choice().store(2);
    EXPECT_EQ(onnx::requested_execution_providers(), (std::vector<std::string>{"CUDAExecutionProvider", "CPUExecutionProvider"}));
    auto missing = onnx::create_session(tmp / "nope.onnx");
    ASSERT_FALSE(missing);
    // from_ort turns the runtime's failure into an inference error and keeps the runtime's own
    // text.
    EXPECT_EQ(SpeechModelError::from_ort(missing.error()).display(),
              "inference error: File at `" + (tmp / "nope.onnx").string() + "` does not exist");
}

}  // namespace
}  // namespace sorvanta::speech_models
