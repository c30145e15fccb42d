#include "platform/embedded.h"
#include "speech_models/onnx/ort.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace sorvanta {
namespace {

using namespace speech_models::ort;

TEST(EmbeddedSilero, IsThePinnedModel) {
    auto files = embedded::silero_vad();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].data.size(), 2327524u);
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(files[0].data.data(), files[0].data.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
    EXPECT_EQ(hex, "1a153a22f4509e292a94e67d6f9b85e8deb25b4988682b7e174c65279d8788e3");
}

// In a fresh process, where nothing has loaded the library yet: loads it
// with the telemetry variable unset and checks that loading set it, and
// that creating the environment later leaves the environment block alone.
SORVANTA_TEST_CHILD_MODE(ort_telemetry_off) {
    ::unsetenv("ORT_DISABLE_TELEMETRY");
    if (!load_library(test::ort_library_path())) return 3;
    const char* value = std::getenv("ORT_DISABLE_TELEMETRY");
    if (value == nullptr || std::string_view(value) != "1") return 4;
    char** const before = environ;
    if (!environment()) return 5;
    return environ == before ? 0 : 6;
}

// The library is told to keep its telemetry off when it is loaded, at
// start-up: the environment is created later, on a worker thread, and a
// setenv then would race other threads reading the environment. Checked in
// a process of its own, since the library is loaded once per process.
TEST(OrtBinding, LoadingTheLibraryTurnsTelemetryOffBeforeAnyEnvironment) {
    auto result = test::run_child_mode("ort_telemetry_off");
    EXPECT_EQ(result.exit_code, 0) << result;
}

TEST(OrtBinding, RunsSileroOnASine) {
    test::load_ort_or_fail();
    auto options = SessionOptions::create();
    ASSERT_TRUE(options) << options.error();
    ASSERT_TRUE(options->set_intra_op_threads(1));
    auto session = Session::from_memory(embedded::silero_vad()[0].data, *options);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->input_names(), (std::vector<std::string>{"input", "state", "sr"}));
    EXPECT_EQ(session->output_names(), (std::vector<std::string>{"output", "stateN"}));

    std::vector<float> frame(576, 0.0f);  // 64 zero context samples, then 512 of a 440 Hz sine
    for (int i = 0; i < 512; ++i)
        frame[64 + i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0));
    std::vector<float> state(2 * 128, 0.0f);
    std::vector<int64_t> sr{16000};
    std::vector<int64_t> frame_shape{1, 576}, state_shape{2, 1, 128};
    auto input = Value::tensor<float>(frame, frame_shape);
    auto state_v = Value::tensor<float>(state, state_shape);
    auto sr_v = Value::tensor<int64_t>(sr, std::span<const int64_t>{});
    ASSERT_TRUE(input && state_v && sr_v);
    std::vector<std::string> in_names{"input", "state", "sr"}, out_names{"output", "stateN"};
    std::vector<const OrtValue*> inputs{input->get(), state_v->get(), sr_v->get()};
    auto outputs = session->run(in_names, inputs, out_names);
    ASSERT_TRUE(outputs) << outputs.error();
    auto prob = (*outputs)[0].data<float>();
    ASSERT_TRUE(prob) << prob.error();
    ASSERT_EQ(prob->size(), 1u);
    // The same frame through ONNX Runtime's own Node.js binding scores 0.0023630.
    EXPECT_NEAR((*prob)[0], 0.0023630, 1e-5);
    auto state_out = (*outputs)[1].info();
    ASSERT_TRUE(state_out);
    EXPECT_EQ(state_out->shape, (std::vector<int64_t>{2, 1, 128}));
}

TEST(OrtBinding, MissingFileIsReported) {
    test::load_ort_or_fail();
    auto options = SessionOptions::create();
    ASSERT_TRUE(options);
    auto session = Session::from_file("/nonexistent/model.onnx", *options);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "File at `/nonexistent/model.onnx` does not exist");
    // ONNX Runtime would block opening a FIFO.
    test::TempDir scratch("sv-ort");
    auto fifo = scratch / "model.onnx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Session::from_file(fifo, *options).error(), "File at `" + fifo.string() + "` is not a regular file");
}

}  // namespace
}  // namespace sorvanta
