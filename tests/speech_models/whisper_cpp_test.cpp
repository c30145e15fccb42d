/*
 * Tests the whisper.cpp backend: GPU choice, context and run parameters, a layout check of ggml
 * model files before whisper.cpp reads them, load failures, and transcription into timed segments.
 * Model tests use a fixture that sets GPU mode 1 (off) and restores 0 afterwards. A tiny
 * random-weight model is generated once and shared read only. Vulkan builds rerun the binary as a
 * child, because ggml's device list is fixed at first use.
 */
#include "platform/log.h"
#include "platform/process.h"
#include "speech_models/accelerator_choice.h"
#include "speech_models/whisper_cpp/model_file.h"
#include "speech_models/whisper_cpp/params.h"
#include "speech_models/whisper_cpp/vulkan_backend.h"
#include "speech_models/whisper_cpp/whisper_cpp.h"
#include "platform/utf8.h"
#include "support/fixtures.h"
#include "support/test_env.h"

#include <fmt/format.h>
#include <ggml.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string_view>
#include <thread>

namespace sorvanta::speech_models::whisper_cpp {
namespace {

// The random-weight ggml model of tests/fixtures (tiny dimensions), shared
// read only.
std::filesystem::path tiny_model() { return test::generated_fixture("make_ggml_whisper.py", {}, "ggml-whisper-random.bin"); }

// A 440 Hz sine at amplitude 0.3 sampled at 16 kHz, so 1.0 s gives 16000 samples.
std::vector<float> tone(double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
    return out;
}

// Returns "(loaded)" on success so that expected error texts compare directly.
std::string load_error(const std::filesystem::path& path) {
    auto m = WhisperCppModel::load_with_gpu(path);
    return m ? "(loaded)" : m.error().display();
}

TEST(WhisperGpuChoice, DedicatedThenMemoryThenLater) {
    const uint64_t gib = 1024ull * 1024 * 1024;
    // Only total memory and the integrated flag differ between cases; name, ordinal and the third
    // value follow from the index and total.
    auto dev = [](int ordinal, uint64_t total, bool integrated) {
        return GpuDeviceInfo{"GPU " + std::to_string(ordinal), total, total / 2, ordinal, integrated};
    };
    std::vector<GpuDeviceInfo> devices{dev(0, 4 * gib, false), dev(1, 8 * gib, false)};
    // A dedicated device beats an integrated one whatever its memory. Among equal kinds the larger
    // total wins, and on a tie the later device wins (two 8 GiB devices give 1). An empty list
    // gives no choice.
    EXPECT_EQ(choose_gpu_device(devices), 1u);
    devices = {dev(0, 8 * gib, false), dev(1, 4 * gib, false)};
    EXPECT_EQ(choose_gpu_device(devices), 0u);
    devices = {dev(0, 2 * gib, false), dev(1, 16 * gib, true)};
    EXPECT_EQ(choose_gpu_device(devices), 0u);
    devices = {dev(0, 16 * gib, true), dev(1, 2 * gib, false), dev(2, 1 * gib, true)};
    EXPECT_EQ(choose_gpu_device(devices), 1u);
    devices = {dev(0, 8 * gib, false), dev(1, 8 * gib, false)};
    EXPECT_EQ(choose_gpu_device(devices), 1u);
    EXPECT_EQ(choose_gpu_device({}), std::nullopt);

    // Total memory is shown in whole MB, rounded down: 8589934592 bytes is 8192 MB, and
    // 3×1048576−1 bytes is 2 MB.
    EXPECT_EQ(gpu_choice_line(GpuDeviceInfo{"Radeon", 8589934592ull, 0, 1, false}),
              "Auto-selected GPU device 1 'Radeon' (Dedicated, 8192 MB VRAM)");
    EXPECT_EQ(gpu_choice_line(GpuDeviceInfo{"Iris", 3 * 1048576ull - 1, 0, 0, true}),
              "Auto-selected GPU device 0 'Iris' (Integrated, 2 MB VRAM)");
}

TEST(WhisperParams, ContextParameters) {
    for (uint8_t mode : {0, 1, 2}) {
        // Mode 1 is the only mode that turns the GPU off. The device index and flash flag pass
        // straight through, and DTW token timing stays off in every mode.
        auto p = context_params(mode, 3, true);
        EXPECT_EQ(p.use_gpu, mode != 1);
        EXPECT_TRUE(p.flash_attn);
        EXPECT_EQ(p.gpu_device, 3);
        EXPECT_FALSE(p.dtw_token_timestamps);
        EXPECT_EQ(p.dtw_aheads_preset, WHISPER_AHEADS_NONE);
        EXPECT_EQ(p.dtw_n_top, -1);
        EXPECT_EQ(p.dtw_aheads.n_heads, 0u);
        EXPECT_EQ(p.dtw_mem_size, 134217728u);
    }
}

TEST(WhisperParams, FullTranscriptionParameters) {
    const std::optional<std::string> de = "de", prompt = "Sorvanta, Kubernetes", none;
    // Builds beam-search parameters with beam size 3, printing off and no callbacks; fields the
    // engine leaves alone are compared with whisper.cpp's own beam-search defaults.
    auto p = full_params(de, prompt, 2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->strategy, WHISPER_SAMPLING_BEAM_SEARCH);
    EXPECT_EQ(p->beam_search.beam_size, 3);
    EXPECT_EQ(p->beam_search.patience, -1.0f);
    EXPECT_EQ(p->n_threads, 2);
    EXPECT_FALSE(p->translate);
    EXPECT_FALSE(p->print_special || p->print_progress || p->print_realtime || p->print_timestamps);
    EXPECT_TRUE(p->suppress_blank);
    EXPECT_TRUE(p->suppress_nst);
    EXPECT_FLOAT_EQ(p->no_speech_thold, 0.2f);
    EXPECT_STREQ(p->language, "de");
    EXPECT_STREQ(p->initial_prompt, "Sorvanta, Kubernetes");
    EXPECT_EQ(p->new_segment_callback, nullptr);
    EXPECT_EQ(p->progress_callback, nullptr);
    EXPECT_EQ(p->abort_callback, nullptr);
    // Defaults where the engine sets nothing.
    auto defaults = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    EXPECT_TRUE(p->no_context == defaults.no_context && p->no_timestamps == defaults.no_timestamps);
    EXPECT_EQ(p->temperature_inc, defaults.temperature_inc);

    p = full_params(none, none, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->language, nullptr);  // whisper.cpp detects it
    EXPECT_EQ(p->initial_prompt, defaults.initial_prompt);
    // A thread count of 0 means up to 4 threads, or fewer on a machine with fewer hardware
    // threads.
    EXPECT_EQ(p->n_threads, std::min(4, static_cast<int>(std::thread::hardware_concurrency())));
    // An explicit "auto" is passed on as text rather than turned into a null language.
    EXPECT_STREQ(full_params(std::string("auto"), none, -1)->language, "auto");

    using namespace std::string_literals;
    const std::optional<std::string> nul_language = "e\0n"s, nul_prompt = "a\0b"s;
    // When both strings contain a zero byte the language is the one reported, so it is checked
    // first.
    EXPECT_EQ(full_params(nul_language, nul_prompt, 0).error().display(), "inference error: Language contains null byte");
    EXPECT_EQ(full_params(none, nul_prompt, 0).error().display(), "inference error: Initial prompt contains null byte");
}

class WhisperModel : public ::testing::Test {
protected:
    void SetUp() override { whisper_gpu_mode_choice().store(1); }
    void TearDown() override { whisper_gpu_mode_choice().store(0); }
};

TEST_F(WhisperModel, LoadErrors) {
    test::ScopedDataDir scope;
    const auto& root = scope.root();
    EXPECT_EQ(load_error(root / "missing.bin"), "model not found: " + (root / "missing.bin").string());

    std::ofstream(root / "corrupt.bin") << "not a ggml model";
    // A file whisper.cpp cannot parse shows up as its generic context failure, not as a not-found
    // error.
    EXPECT_EQ(load_error(root / "corrupt.bin"), "inference error: Failed to create a new whisper context.");

    // A zero byte after the name of an existing file: the file is found, the
    // name cannot be handed to whisper.cpp.
    std::string with_nul = (root / "corrupt.bin").string();
    // The index in the message is the position of the zero byte, which is the length of the
    // original path string.
    const auto index = with_nul.size();
    with_nul += std::string("\0x", 2);
    EXPECT_EQ(load_error(std::filesystem::path(with_nul)),
              "inference error: A null byte was detected in a user-provided string. Index: " + std::to_string(index));

    auto latin1 = root / "mod\xe8le.bin";
    std::ofstream(latin1) << "x";
    // A file name that is not valid UTF-8 is refused with an inference error even though the file
    // exists.
    EXPECT_TRUE(load_error(latin1).starts_with("inference error: The model path is not valid UTF-8 text")) << load_error(latin1);
}

// The layout check in front of whisper.cpp's loader, on a hand-made file:
// header, 1x2 mel filters, a two-word vocabulary, then the weights whisper.cpp
// sizes from the header (f32 zeros) and one block each side.
TEST(WhisperModelFile, DamagedFilesAreToldApartBeforeWhisperReadsThem) {
    test::ScopedDataDir scope;
    std::string file;
    // Appends a 32-bit value in native byte order, the unit used by every header and tensor field
    // here.
    auto i32 = [&](std::int32_t v) { file.append(reinterpret_cast<const char*>(&v), 4); };
    auto tensor = [&](std::string_view name, std::vector<std::int32_t> ne) {
        // Each tensor record is its dimension count, name length and type 0, then each dimension,
        // then the name and 4 zero bytes per element.
        i32(static_cast<std::int32_t>(ne.size())), i32(static_cast<std::int32_t>(name.size())), i32(0);
        std::int32_t elements = 1;
        for (auto n : ne) i32(n), elements *= n;
        file += name, file.append(4 * static_cast<std::size_t>(elements), '\0');
    };
    i32(0x67676d6c);
    for (std::int32_t h : {2, 8, 4, 1, 1, 8, 4, 1, 1, 1, 0}) i32(h);  // dims, then ftype
    // The 1×2 mel filter table (8 zero bytes) follows the 4-byte magic and 44-byte header and ends
    // at byte 64.
    i32(1), i32(2), file.append(8, '\0');                              // mel filters
    // Two tokens, "a" and an empty one, take 13 bytes, so the weights start at byte 77.
    i32(2), i32(1), file += "a", i32(0);                                // vocabulary
    const std::size_t tensors_at = file.size();
    tensor("encoder.conv1.weight", {3, 1, 4});
    tensor("encoder.positional_embedding", {4, 8});
    tensor("encoder.blocks.0.mlp_ln.weight", {4});
    tensor("decoder.positional_embedding", {4, 8});
    const std::size_t embedding_at = file.size();
    tensor("decoder.token_embedding.weight", {4, 2});
    const std::size_t last_at = file.size();
    tensor("decoder.blocks.0.mlp_ln.weight", {4});
    // The same file with the token embedding record removed and everything after it kept.
    const std::string without_embedding = file.substr(0, embedding_at) + file.substr(last_at);
    // `file` with the header field `index` (0: n_vocab ... 10: ftype) set to `v`.
    auto with_header = [&](std::size_t index, std::int32_t v) {
        std::string patched = file;
        // Header fields start after the 4-byte magic, so field 10 is patched at byte 44.
        std::memcpy(patched.data() + 4 + 4 * index, &v, 4);
        return patched;
    };

    struct Case {
        std::string what;
        std::string bytes;
        std::string error;  // empty: accepted
    };
    // Offsets follow from the layout: cutting two bytes before 77 lands inside the empty token's
    // 4-byte length, which starts at 73, and the last tensor's 16 data bytes start at
    // file.size()−16. Trailing bytes are reported where they begin. A weight type of 1000 passes
    // while 77 fails, so the thousands are read separately from the type.
    const Case cases[] = {
        {"whole", file, ""},
        {"quantisation version in the thousands", with_header(10, 1000), ""},
        {"magic only", file.substr(0, 4), "the file ends inside its header (at byte 4)"},
        {"not a model", "not a ggml model", "it does not start with the model magic"},
        {"no weights", file.substr(0, tensors_at), "it holds no weights"},
        {"cut in the vocabulary", file.substr(0, tensors_at - 2), "the file ends inside its vocabulary (at byte 73)"},
        {"cut in the weights", file.substr(0, file.size() - 1),
         fmt::format("the file ends inside its tensors (at byte {})", file.size() - 16)},
        {"bytes after the weights", file + "xy", fmt::format("the file ends inside its tensors (at byte {})", file.size())},
        {"impossible dimension", with_header(1, 0x7fffffff), "its header holds an impossible dimension (2147483647)"},
        // ggml stops the process on a weight type it does not know.
        {"unknown weight type", with_header(10, 77), "its header names an unknown weight type (77)"},
        {"negative weight type", with_header(10, -1), "its header names an unknown weight type (-1)"},
        {"mixed weight type", with_header(10, GGML_FTYPE_MOSTLY_Q4_1_SOME_F16), "its header names an unknown weight type (4)"},
        {"heads that do not divide the width", with_header(7, 3), "its head counts do not divide its widths"},
        // whisper.cpp would allocate every layer the header names before reading one.
        {"more layers than weights", with_header(4, 100000), "its layer counts do not match its weights"},
        {"a sized weight missing", without_embedding, "it lacks the weight decoder.token_embedding.weight"},
        {"a context longer than its weights", with_header(5, 4096),
         "its weight decoder.positional_embedding does not have the header's shape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = scope.root() / "model.bin";
        // trunc clears the shared path for each case, so no bytes remain from a longer earlier
        // case.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        auto checked = check_whisper_model_file(path);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        }
    }

    // A FIFO would block an ordinary open for ever.
    const auto fifo = scope.root() / "fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The check returns instead of blocking; the loader then reports only whisper.cpp's generic
    // context failure, not the reason the check gave.
    EXPECT_EQ(check_whisper_model_file(fifo).error(), "it is not a regular file");
    EXPECT_EQ(load_error(fifo), "inference error: Failed to create a new whisper context.");
}

TEST_F(WhisperModel, TranscribesWithSegmentsAndReportsRunErrors) {
    log::init({{"", log::Level::info}}, false);
    log::start_capture();
    // Capture covers only the load, so the lines checked are the loader's own lines and those
    // forwarded from whisper.cpp.
    auto model = WhisperCppModel::load_with_gpu(tiny_model());
    auto lines = log::take_captured();
    log::stop_capture();
    log::init({{"", log::Level::warn}}, false);
    ASSERT_TRUE(model) << model.error().display();
    // GPU off: no device walk, no device line; whisper.cpp's own lines come
    // through the program's log.
    EXPECT_FALSE(model->uses_gpu());
    bool whisper_lines = false;
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("Auto-selected GPU device"), std::string::npos) << l;
        whisper_lines |= l.find("whisper_cpp: whisper_init_from_file_with_params_no_state: loading model") != std::string::npos;
    }
    EXPECT_TRUE(whisper_lines);

    auto out = model->transcribe(tone(1.0), std::string("en"), std::nullopt, 2);
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_TRUE(out->segments);
    // The segment count, texts and times are read back from the model's state, so the result must
    // mirror the last run; whisper.cpp gives times in hundredths of a second, hence the division
    // by 100.
    const int count = whisper_full_n_segments_from_state(model->state());
    ASSERT_EQ(static_cast<int>(out->segments->size()), count);
    std::string joined;
    for (int i = 0; i < count; ++i) {
        const auto& s = (*out->segments)[static_cast<std::size_t>(i)];
        EXPECT_EQ(s.text, whisper_full_get_segment_text_from_state(model->state(), i));
        EXPECT_FLOAT_EQ(s.start, static_cast<float>(whisper_full_get_segment_t0_from_state(model->state(), i)) / 100.0f);
        EXPECT_FLOAT_EQ(s.end, static_cast<float>(whisper_full_get_segment_t1_from_state(model->state(), i)) / 100.0f);
        joined += s.text;
    }
    // The full text is the segments joined as they are, then trimmed of outer white space.
    EXPECT_EQ(out->text, platform::trim_white_space(joined));

    // The same state serves the next run, here from 16-bit samples. (Random
    // weights make the text itself unstable: whisper.cpp's fallback sampling
    // continues its random sequence from run to run.)
    std::vector<int16_t> pcm;
    for (float v : tone(0.5)) pcm.push_back(static_cast<int16_t>(std::lround(v * 32767)));
    auto again = model->transcribe(std::span<const int16_t>(pcm), std::string("en"), std::nullopt, 2);
    ASSERT_TRUE(again) << again.error().display();

    // An empty buffer fails as an inference error rather than giving an empty result.
    EXPECT_EQ(model->transcribe(std::vector<float>{}, std::nullopt, std::nullopt, 0).error().display(),
              "inference error: Input sample buffer was empty.");
    using namespace std::string_literals;
    EXPECT_EQ(model->transcribe(tone(0.1), "e\0n"s, std::nullopt, 0).error().display(),
              "inference error: Language contains null byte");
    // Known whisper_full codes map to fixed texts; any other code gets a generic text that carries
    // the number.
    EXPECT_EQ(whisper_full_error_text(-6), "Failed to run the encoder.");
    EXPECT_EQ(whisper_full_error_text(-42), "Generic whisper error. Error code: -42");
}

#ifdef SORVANTA_HAVE_VULKAN
// Runs in a child process (the device list of ggml is fixed at its first use,
// and GGML_VK_VISIBLE_DEVICES must be set before that): Mesa's software
// Vulkan device is offered, chosen and run without flash attention (with it
// on, lavapipe crashes in whisper_full on larger models). The texts of the
// two runs are recorded, not compared: a random-weight model's text flips on
// rounding differences (the CPU alone gives another text with flash
// attention on than off).
TEST(WhisperVulkanChild, SoftwareDeviceRuns) {
    // Skipped unless the parent test set this variable, so a normal run never executes it
    // directly.
    if (std::getenv("SV_WHISPER_VULKAN_CHILD") == nullptr) GTEST_SKIP() << "runs inside WhisperVulkan.SoftwareDevice";
    auto backend = vulkan_backend();
    ASSERT_TRUE(backend) << backend.error();
    ASSERT_GE((*backend)->device_count(), 1);
    // The same model is loaded twice: first with the GPU off (mode 1), then in mode 2, which walks
    // the devices and picks one.
    whisper_gpu_mode_choice().store(1);
    auto cpu = WhisperCppModel::load_with_gpu(tiny_model());
    ASSERT_TRUE(cpu) << cpu.error().display();
    auto cpu_text = cpu->transcribe(tone(1.0), std::string("en"), std::nullopt, 2);
    ASSERT_TRUE(cpu_text) << cpu_text.error().display();

    whisper_gpu_mode_choice().store(2);
    // Only the GPU log target is captured at info level, so exactly the device choice line and the
    // flash attention line arrive.
    log::init({{"speech_models::whisper_cpp::gpu", log::Level::info}}, false);
    log::start_capture();
    auto gpu = WhisperCppModel::load_with_gpu(tiny_model());
    auto lines = log::take_captured();
    log::stop_capture();
    ASSERT_TRUE(gpu) << gpu.error().display();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Auto-selected GPU device 0 'llvmpipe"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("(Dedicated, "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Flash attention off on 'llvmpipe"), std::string::npos) << lines[1];
    EXPECT_TRUE(gpu->uses_gpu());
    EXPECT_EQ(gpu->gpu_device(), 0);
    // The model records the flash attention decision, which is off for this device, as the second
    // log line states.
    EXPECT_FALSE(gpu->flash_attention());
    auto gpu_text = gpu->transcribe(tone(1.0), std::string("en"), std::nullopt, 2);
    ASSERT_TRUE(gpu_text) << gpu_text.error().display();
    ::testing::Test::RecordProperty("cpu_text", cpu_text->text);
    ::testing::Test::RecordProperty("vulkan_text", gpu_text->text);
    // The child's stdout carries this line back to the parent, which copies it into its own
    // output.
    std::printf("texts: cpu [%s], software Vulkan device [%s]\n", cpu_text->text.c_str(), gpu_text->text.c_str());
}

TEST(WhisperVulkan, SoftwareDevice) {
    auto lavapipe = std::filesystem::path("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
    if (!std::filesystem::exists(lavapipe)) GTEST_SKIP() << "Mesa's software Vulkan driver is not installed";
    // Generated in the parent so the child finds the shared model ready instead of generating it
    // itself.
    tiny_model();  // generated once, here
    platform::ProcessOptions options;
    options.timeout = std::chrono::minutes(5);
    // The variables expose only device 0 to ggml and unlock the child test; the child is this same
    // binary filtered to that test, with a five-minute limit.
    options.extra_env = {{"GGML_VK_VISIBLE_DEVICES", "0"}, {"SV_WHISPER_VULKAN_CHILD", "1"}};
    auto r = platform::run_process("/proc/self/exe", {"--gtest_filter=WhisperVulkanChild.*"}, options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->stdout_text << r->stderr_text;
    // A skipped child test would also exit with 0, so the pass summary is checked as well.
    EXPECT_NE(r->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << r->stdout_text;
    auto texts = r->stdout_text.find("texts: ");
    if (texts != std::string::npos) std::printf("%s\n", r->stdout_text.substr(texts, r->stdout_text.find('\n', texts) - texts).c_str());
}
#endif

}  // namespace
}  // namespace sorvanta::speech_models::whisper_cpp
