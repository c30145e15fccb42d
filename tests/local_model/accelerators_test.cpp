/*
 * Checks which local-model accelerator is allowed, which one is actually used, and what the loader
 * settings are for each pair of accelerator and engine kind. FakeFacts stands in for the machine
 * facts (Vulkan device, CUDA pack installed, missing libraries, runtime loaded) and counts how
 * often the costly checks are asked. The Vulkan probe tests run real shell scripts as the probe
 * program, to cover exit statuses, signals, a start failure, output suppression, the timeout, and
 * caching in VulkanProbeCell.
 */
#include "features/local_model/accelerators.h"

#include "fakes.h"
#include "support/test_env.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

namespace sorvanta::local_model {
namespace {

using A = LocalModelAccelerator;
using K = LocalEngineKind;
using test::FakeFacts;
using test::LogCapture;
using test::ScratchDir;

const std::string kCudaForWhisper =
    "CUDA acceleration is for ONNX models. Use Vulkan on Windows/Linux, Metal on macOS, or switch the accelerator to "
    "Auto or CPU for Whisper models.";
const std::string kNoVulkan =
    "Vulkan acceleration is enabled in this Sorvanta build, but Sorvanta cannot see a Vulkan-capable GPU. Update your "
    "GPU driver or switch the local model accelerator to Auto or CPU.";
const std::string kMetalForWhisper =
    "Metal acceleration is only available on macOS builds. Switch the accelerator to Auto or CPU.";
const std::string kNotInstalled =
    "NVIDIA CUDA support is not installed in Sorvanta. Install NVIDIA CUDA support from Local Models > Advanced, then "
    "restart Sorvanta, or switch the local model accelerator to Auto or CPU.";
const std::string kRestart =
    "NVIDIA CUDA support is installed, but Sorvanta needs a restart before local ONNX models can use it. Restart "
    "Sorvanta or switch the local model accelerator to Auto or CPU.";

// For example, "VULKAN" gives "VULKAN acceleration is only available for Whisper models. Switch
// ... for ONNX models."
std::string whisper_only(const std::string& upper) {
    return upper +
           " acceleration is only available for Whisper models. Switch the local model accelerator to Auto, CPU, or CUDA "
           "for ONNX models.";
}

TEST(Accelerators, ParseIsExact) {
    // Each accelerator's own string parses back to it. Upper case, leading spaces, the empty
    // string and unknown names are all refused with the list of options.
    for (auto a : {A::Auto, A::Cpu, A::Cuda, A::Vulkan, A::Metal}) EXPECT_EQ(parse_accelerator(as_str(a)), a);
    for (std::string bad : {"", "CPU", " cpu", "gpu"})
        EXPECT_EQ(parse_accelerator(bad).error(),
                  "Unknown local model accelerator: " + bad + ". Options: auto, cpu, cuda, vulkan, metal");
}

TEST(Accelerators, RefusalsAndTheirOrder) {
    struct Row {
        A accel;
        K kind;
        FakeFacts facts;
        std::optional<std::string> expected;
    };
    FakeFacts none;
    FakeFacts vulkan{.vulkan = true};
    FakeFacts ready{.vulkan = true, .installed = true, .runtime_loaded = true};
    FakeFacts missing{.installed = true, .missing = {"libcublas.so.12", "libcudnn.so.9"}, .runtime_loaded = true};
    FakeFacts not_loaded{.installed = true};
    // Whisper refuses CUDA whatever the facts, needs the Vulkan fact for Vulkan, and refuses Metal
    // here. The ONNX kinds refuse Vulkan and Metal. CUDA on an ONNX kind checks the facts in
    // order: the pack is installed, then missing libraries (listed with ", "), then whether the
    // runtime is loaded. The "missing" facts report the runtime as loaded, yet the library error
    // wins.
    std::vector<Row> rows = {
        {A::Auto, K::Whisper, none, std::nullopt},
        {A::Cpu, K::Whisper, none, std::nullopt},
        {A::Cuda, K::Whisper, ready, kCudaForWhisper},  // even with a ready pack
        {A::Vulkan, K::Whisper, vulkan, std::nullopt},
        {A::Vulkan, K::Whisper, none, kNoVulkan},
        {A::Metal, K::Whisper, vulkan, kMetalForWhisper},
        {A::Auto, K::Parakeet, none, std::nullopt},
        {A::Cpu, K::SenseVoice, none, std::nullopt},
        {A::Vulkan, K::Parakeet, vulkan, whisper_only("VULKAN")},
        {A::Metal, K::Cohere, none, whisper_only("METAL")},
        {A::Cuda, K::Cohere, none, kNotInstalled},
        {A::Cuda, K::SenseVoice, missing,
         "NVIDIA CUDA support is installed, but ONNX Runtime cannot load GPU acceleration because these system libraries "
         "are missing: libcublas.so.12, libcudnn.so.9. Install them, then restart Sorvanta, or switch the local model "
         "accelerator to Auto or CPU."},
        {A::Cuda, K::Parakeet, not_loaded, kRestart},
        {A::Cuda, K::Parakeet, ready, std::nullopt},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(fmt::format("{} {}", as_str(row.accel), as_str(row.kind)));
        EXPECT_EQ(check_accelerator_available(row.accel, row.kind, row.facts.facts()), row.expected);
    }
    // A missing pack stops before `ldd` and the runtime check.
    FakeFacts lazy;
    (void)check_accelerator_available(A::Cuda, K::Cohere, lazy.facts());
    // Neither the missing-library lookup nor the runtime check ran.
    EXPECT_EQ(lazy.missing_calls + lazy.runtime_calls, 0);
}

TEST(Accelerators, EffectiveAcceleratorAndLoaderChoices) {
    FakeFacts gpu{.vulkan = true, .installed = true, .runtime_loaded = true};
    FakeFacts plain;
    FakeFacts stale{.vulkan = true, .installed = true, .runtime_loaded = false};
    struct Row {
        A accel;
        K kind;
        FakeFacts* facts;
        std::string effective;
    };
    // Whisper under Auto follows the Vulkan fact, and so does CUDA, which Whisper cannot use. An
    // explicit Vulkan or Metal on Whisper is kept without any facts. Parakeet under Auto stays on
    // CPU even with a ready GPU, while SenseVoice moves to CUDA. Cohere under Auto stays on CPU
    // when the runtime is not loaded, and an explicit CUDA on an ONNX kind is kept whatever the
    // facts.
    std::vector<Row> rows = {
        {A::Auto, K::Whisper, &gpu, "vulkan"},     {A::Auto, K::Whisper, &plain, "cpu"},
        {A::Cuda, K::Whisper, &gpu, "vulkan"},     {A::Cpu, K::Whisper, &gpu, "cpu"},
        {A::Vulkan, K::Whisper, &plain, "vulkan"}, {A::Metal, K::Whisper, &plain, "metal"},
        {A::Auto, K::Parakeet, &gpu, "cpu"},       {A::Cuda, K::Parakeet, &plain, "cuda"},
        {A::Vulkan, K::Parakeet, &gpu, "cpu"},     {A::Auto, K::SenseVoice, &gpu, "cuda"},
        {A::Auto, K::Cohere, &plain, "cpu"},       {A::Auto, K::Cohere, &stale, "cpu"},
        {A::Cuda, K::Cohere, &plain, "cuda"},      {A::Metal, K::SenseVoice, &gpu, "cpu"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(fmt::format("{} {}", as_str(row.accel), as_str(row.kind)));
        EXPECT_EQ(effective_accelerator(row.accel, row.kind, row.facts->facts()), row.effective);
    }

    // These mode numbers are compared as the function returns them. CPU gives 1 even with a Vulkan
    // device, explicit Vulkan or Metal gives 2 without one, and Auto and CUDA give 0 with the
    // device and 1 without it.
    EXPECT_EQ(whisper_gpu_mode(A::Cpu, gpu.facts()), 1);
    EXPECT_EQ(whisper_gpu_mode(A::Vulkan, plain.facts()), 2);
    EXPECT_EQ(whisper_gpu_mode(A::Metal, plain.facts()), 2);
    EXPECT_EQ(whisper_gpu_mode(A::Auto, gpu.facts()), 0);
    EXPECT_EQ(whisper_gpu_mode(A::Cuda, gpu.facts()), 0);
    EXPECT_EQ(whisper_gpu_mode(A::Auto, plain.facts()), 1);

    // An explicit CUDA gives 2 even without the pack, and so does SenseVoice under Auto with a
    // ready pack. Parakeet under Auto, Cohere with the runtime not loaded, and the non-CUDA
    // accelerators all give 1.
    EXPECT_EQ(onnx_execution_provider_for(A::Cuda, K::Parakeet, plain.facts()), 2);
    EXPECT_EQ(onnx_execution_provider_for(A::Auto, K::Parakeet, gpu.facts()), 1);
    EXPECT_EQ(onnx_execution_provider_for(A::Auto, K::SenseVoice, gpu.facts()), 2);
    EXPECT_EQ(onnx_execution_provider_for(A::Auto, K::Cohere, stale.facts()), 1);
    for (auto a : {A::Cpu, A::Vulkan, A::Metal}) EXPECT_EQ(onnx_execution_provider_for(a, K::Cohere, gpu.facts()), 1);

    // Parakeet under "auto" never asks about the pack (no `ldd`).
    FakeFacts counted{.installed = true, .runtime_loaded = true};
    (void)effective_accelerator(A::Auto, K::Parakeet, counted.facts());
    (void)onnx_execution_provider_for(A::Auto, K::Parakeet, counted.facts());
    // Neither pack check ran.
    EXPECT_EQ(counted.missing_calls + counted.runtime_calls, 0);
}

// A probe stand-in: a script that records its pid, then runs `body`.
std::filesystem::path probe_script(const std::filesystem::path& dir, const std::string& body) {
    // The script writes its shell pid to a "pid" file beside it before the body runs. Mode 0755
    // makes it executable, so it can be run directly as the probe program.
    auto path = dir / "probe.sh";
    test::write_file(path, "#!/bin/sh\necho $$ > " + (dir / "pid").string() + "\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

bool process_exists(const std::filesystem::path& pid_file) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    // A pid of 0 means the file was missing or unreadable. Otherwise the process counts as present
    // unless kill(pid, 0) fails with ESRCH, so an EPERM failure still counts.
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

TEST(VulkanProbe, ExitStatusDecidesAndOtherEndsAreErrors) {
    ScratchDir dir("probe");
    // Exit 0 means the device is present and exit 2 means it is absent. Any other exit status or a
    // death by signal is an error, with the status in the message.
    EXPECT_EQ(probe_vulkan_support_with(probe_script(dir.path(), "exit 0")), true);
    EXPECT_EQ(probe_vulkan_support_with(probe_script(dir.path(), "exit 2")), false);
    EXPECT_EQ(probe_vulkan_support_with(probe_script(dir.path(), "exit 1")).error(), "Vulkan probe failed: exit status: 1");
    EXPECT_EQ(probe_vulkan_support_with(probe_script(dir.path(), "kill -9 $$")).error(),
              "Vulkan probe failed: signal: 9 (SIGKILL)");
    auto missing = probe_vulkan_support_with(dir.path() / "no-such-program");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("could not start Vulkan probe: ")) << missing.error();
    // The probe's output never reaches our streams.
    testing::internal::CaptureStdout();
    // Both streams are captured, so any output from the probe would show up in the captured text.
    testing::internal::CaptureStderr();
    (void)probe_vulkan_support_with(probe_script(dir.path(), "echo noisy; echo noisy >&2; exit 2"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(VulkanProbe, AHangingChildIsKilledAfterTenSecondsAndReaped) {
    ScratchDir dir("probe-hang");
    // The exec replaces the shell with sleep under the same pid, so the recorded pid is the
    // process that has to be killed and reaped.
    auto script = probe_script(dir.path(), "exec sleep 120");
    auto started = std::chrono::steady_clock::now();
    auto result = probe_vulkan_support_with(script);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.error(), "Vulkan probe timed out");
    EXPECT_GE(took, std::chrono::seconds(10));
    // The kill comes at the 10-second limit. Three seconds are allowed on top for the kill and the
    // reaping.
    EXPECT_LT(took, std::chrono::seconds(13));
    EXPECT_FALSE(process_exists(dir.path() / "pid"));
}

TEST(VulkanProbe, TheResultIsComputedOnceAndAFailureLogsOneWarning) {
    LogCapture logs(log::Level::debug);
    ScratchDir dir("probe-once");
    auto script = probe_script(dir.path(), "exit 1");
    int runs = 0;
    // The cell runs the probe on its first get and keeps the result, failure included, so the
    // second get neither runs the script nor logs again.
    VulkanProbeCell cell;
    auto probe = [&] {
        ++runs;
        return probe_vulkan_support_with(script);
    };
    EXPECT_FALSE(cell.get(probe));
    EXPECT_FALSE(cell.get(probe));
    EXPECT_EQ(runs, 1);
    auto warnings = test::LogCapture::matching_in(logs.take(), "using CPU for local Whisper");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Vulkan probe failed: exit status: 1; using CPU for local Whisper"), std::string::npos);

    // Exit 2 is an answer, not a failure: a debug line and no warning.
    VulkanProbeCell answered;
    // An exit of 2 is cached as false and logged only at debug level.
    EXPECT_FALSE(answered.get([&] { return probe_vulkan_support_with(probe_script(dir.path(), "exit 2")); }));
    auto lines = logs.take();
    EXPECT_TRUE(test::contains(lines, "Checked local Whisper Vulkan support available=false"));
    EXPECT_FALSE(test::contains(lines, "using CPU"));
}

TEST(VulkanProbe, OurOwnExecutableAnswersNoDeviceOnThisMachine) {
    // The program's own CLI acts as the probe here and must answer false rather than fail.
    EXPECT_EQ(probe_vulkan_support_with(sorvanta::test::cli_path()), false);
}

}  // namespace
}  // namespace sorvanta::local_model
