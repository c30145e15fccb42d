/*
 * Maps the accelerator a user picks for a local model onto what each engine family can use.
 * check_accelerator_available decides whether a request can be honoured and words the refusal,
 * while effective_accelerator, whisper_gpu_mode and onnx_execution_provider_for turn the same
 * request into the name and bytes the loaders read. Those three follow the same branches, so for
 * example Whisper under Auto gives "vulkan" and mode 0 together. Every rule asks an
 * AcceleratorFacts for system state, by default the process-wide one, whose Vulkan answer comes
 * from starting this executable in probe mode once and caching the result in a VulkanProbeCell.
 */
#include "features/local_model/accelerators.h"

#include "features/local_model/cuda_pack.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"

#include <fmt/format.h>

namespace sorvanta::local_model {
namespace {

// Log target for the probe messages written by VulkanProbeCell::get.
constexpr const char* kTarget = "sorvanta::local_model::accelerators";

// Every kind except Whisper counts as ONNX, so a new engine kind falls under the ONNX rules unless
// this test changes.
bool is_onnx(LocalEngineKind kind) { return kind != LocalEngineKind::Whisper; }

}  // namespace

std::string_view as_str(LocalModelAccelerator accelerator) {
    switch (accelerator) {
        case LocalModelAccelerator::Auto: return "auto";
        case LocalModelAccelerator::Cpu: return "cpu";
        case LocalModelAccelerator::Cuda: return "cuda";
        case LocalModelAccelerator::Vulkan: return "vulkan";
        case LocalModelAccelerator::Metal: return "metal";
    }
    // Reached only for a value outside the five enumerators; such a value prints as "auto".
    return "auto";
}

std::expected<LocalModelAccelerator, std::string> parse_accelerator(std::string_view text) {
    // Scanning through as_str keeps the accepted ids identical to the printed ones; "CPU" or "
    // cpu" are refused because the comparison is exact.
    for (auto a : {LocalModelAccelerator::Auto, LocalModelAccelerator::Cpu, LocalModelAccelerator::Cuda,
                   LocalModelAccelerator::Vulkan, LocalModelAccelerator::Metal})
        if (as_str(a) == text) return a;
    return std::unexpected(
        fmt::format("Unknown local model accelerator: {}. Options: auto, cpu, cuda, vulkan, metal", text));
}

bool AcceleratorFacts::cuda_pack_ready() const {
    // The runtime check is cheap; `ldd` runs only when it passes.
    return cuda_pack_runtime_loaded() && find_missing_cuda_libraries().empty();
}

const AcceleratorFacts& AcceleratorFacts::system() {
    // Built once, on first call, as a thread-safe function-local static. The names are qualified
    // because inside this member the bare names would find the struct's own fields rather than the
    // namespace functions.
    static const AcceleratorFacts facts{
        .vulkan_supported = [] { return local_model::vulkan_supported(); },
        .cuda_pack_installed = [] { return local_model::cuda_pack_installed(); },
        .find_missing_cuda_libraries = [] { return local_model::find_missing_cuda_libraries(); },
        .cuda_pack_runtime_loaded = [] { return local_model::cuda_pack_runtime_loaded(); },
    };
    return facts;
}

std::optional<std::string> check_accelerator_available(LocalModelAccelerator accelerator, LocalEngineKind kind,
                                                       const AcceleratorFacts& facts) {
    using A = LocalModelAccelerator;
    // Auto and CPU are always honoured without consulting any fact.
    if (accelerator == A::Auto || accelerator == A::Cpu) return std::nullopt;
    if (!is_onnx(kind)) {
        // Whisper refuses CUDA and Metal whatever the system, and accepts Vulkan only when the
        // probe saw a capable GPU; the default branch cannot be reached because Auto and Cpu
        // returned above.
        switch (accelerator) {
            case A::Cuda:
                return "CUDA acceleration is for ONNX models. Use Vulkan on Windows/Linux, Metal on macOS, or switch the "
                       "accelerator to Auto or CPU for Whisper models.";
            case A::Vulkan:
                if (facts.vulkan_supported()) return std::nullopt;
                return "Vulkan acceleration is enabled in this Sorvanta build, but Sorvanta cannot see a Vulkan-capable "
                       "GPU. Update your GPU driver or switch the local model accelerator to Auto or CPU.";
            case A::Metal:
                return "Metal acceleration is only available on macOS builds. Switch the accelerator to Auto or CPU.";
            default: return std::nullopt;
        }
    }
    // The name is upper-cased from the id, so a Vulkan request reads "VULKAN acceleration is only
    // available for Whisper models...".
    if (accelerator == A::Vulkan || accelerator == A::Metal)
        return fmt::format(
            "{} acceleration is only available for Whisper models. Switch the local model accelerator to Auto, CPU, or "
            "CUDA for ONNX models.",
            platform::ascii_upper(as_str(accelerator)));
    // CUDA for an ONNX engine: the first step that answers wins.
    if (!facts.cuda_pack_installed())
        return "NVIDIA CUDA support is not installed in Sorvanta. Install NVIDIA CUDA support from Local Models > "
               "Advanced, then restart Sorvanta, or switch the local model accelerator to Auto or CPU.";
    // An installed pack that lacks a system library reports the libraries joined with ", ", even
    // if the runtime is also not loaded; the restart message appears only once the libraries
    // resolve.
    if (auto missing = facts.find_missing_cuda_libraries(); !missing.empty())
        return fmt::format(
            "NVIDIA CUDA support is installed, but ONNX Runtime cannot load GPU acceleration because these system "
            "libraries are missing: {}. Install them, then restart Sorvanta, or switch the local model accelerator to "
            "Auto or CPU.",
            platform::join(missing, ", "));
    if (!facts.cuda_pack_runtime_loaded())
        return "NVIDIA CUDA support is installed, but Sorvanta needs a restart before local ONNX models can use it. "
               "Restart Sorvanta or switch the local model accelerator to Auto or CPU.";
    return std::nullopt;
}

// Never refuses: a request that check_accelerator_available would reject still maps to something
// runnable, e.g. CUDA for Whisper becomes "vulkan" or "cpu" by the probe, and Vulkan or Metal for
// an ONNX engine becomes "cpu".
std::string effective_accelerator(LocalModelAccelerator accelerator, LocalEngineKind kind,
                                  const AcceleratorFacts& facts) {
    using A = LocalModelAccelerator;
    switch (kind) {
        case LocalEngineKind::Whisper:
            switch (accelerator) {
                case A::Cpu: return "cpu";
                case A::Vulkan: return "vulkan";
                case A::Metal: return "metal";
                case A::Auto:
                case A::Cuda: return facts.vulkan_supported() ? "vulkan" : "cpu";
            }
            return "cpu";
        case LocalEngineKind::Parakeet:
            // Parakeet runs on CUDA only when asked for explicitly.
            return accelerator == A::Cuda ? "cuda" : "cpu";
        case LocalEngineKind::Cohere:
        case LocalEngineKind::SenseVoice:
            // An explicit CUDA request is reported as "cuda" without consulting the facts.
            if (accelerator == A::Cuda) return "cuda";
            if (accelerator == A::Auto) return facts.cuda_pack_ready() ? "cuda" : "cpu";
            return "cpu";
    }
    return "cpu";
}

// Matches the Whisper branch of effective_accelerator: Auto or CUDA give 0 (automatic) exactly
// when that branch says "vulkan", else 1 (off).
uint8_t whisper_gpu_mode(LocalModelAccelerator accelerator, const AcceleratorFacts& facts) {
    using A = LocalModelAccelerator;
    switch (accelerator) {
        case A::Cpu: return 1;
        case A::Vulkan:
        case A::Metal: return 2;
        case A::Auto:
        case A::Cuda: return facts.vulkan_supported() ? 0 : 1;
    }
    return 1;
}

// Matches effective_accelerator for ONNX kinds: Parakeet under Auto falls through to 1, and Cohere
// or SenseVoice under Auto get 2 only when cuda_pack_ready holds.
uint8_t onnx_execution_provider_for(LocalModelAccelerator accelerator, LocalEngineKind kind,
                                    const AcceleratorFacts& facts) {
    using A = LocalModelAccelerator;
    if (accelerator == A::Cuda) return 2;
    if (accelerator != A::Auto) return 1;
    if (kind == LocalEngineKind::Cohere || kind == LocalEngineKind::SenseVoice) return facts.cuda_pack_ready() ? 2 : 1;
    return 1;
}

std::expected<bool, std::string> probe_vulkan_support_with(const std::filesystem::path& program,
                                                           std::chrono::milliseconds timeout) {
    // The child's output is drained and dropped: it must never reach our
    // streams. The child runs in its own process group so that a time-out
    // kills whatever it started too, and it is always reaped.
    platform::ProcessOptions options;
    options.timeout = timeout;
    options.null_stdin = true;
    options.capture_stdout = true;
    options.capture_stderr = true;
    auto run = platform::run_process(program.string(), {kVulkanProbeArgument}, options);
    if (!run) return std::unexpected(fmt::format("could not start Vulkan probe: {}", run.error()));
    // Checked before the exit code, since a killed child's status says nothing about Vulkan.
    if (run->timed_out) return std::unexpected(std::string("Vulkan probe timed out"));
    // Any status other than 0 or 2, e.g. 1, becomes an error rather than a "no", which
    // VulkanProbeCell logs as a warning.
    if (run->exit_code == 0) return true;
    if (run->exit_code == 2) return false;
    return std::unexpected(fmt::format("Vulkan probe failed: {}", run->status_text()));
}

std::expected<bool, std::string> probe_vulkan_support() {
    auto exe = platform::current_exe();
    if (!exe) return std::unexpected(fmt::format("could not locate Vulkan probe executable: {}", exe.error()));
    return probe_vulkan_support_with(*exe);
}

bool VulkanProbeCell::get(const std::function<std::expected<bool, std::string>()>& probe) {
    // The first caller runs the probe and concurrent callers block until it returns; if the probe
    // throws, call_once leaves the flag unset and the next call probes again.
    std::call_once(once_, [&] {
        auto result = probe();
        if (result) {
            SV_LOG_DEBUG(kTarget, "Checked local Whisper Vulkan support available={}", *result);
            value_ = *result;
        } else {
            SV_LOG_WARN(kTarget, "{}; using CPU for local Whisper", result.error());
            value_ = false;
        }
    });
    // Read after call_once, which orders the store before this return; later calls ignore their
    // probe argument.
    return value_;
}

bool vulkan_supported() {
    // One cell for the process, so the first Whisper decision can wait up to the ten-second probe
    // timeout and every later one reads the stored answer.
    static VulkanProbeCell cell;
    return cell.get([] { return probe_vulkan_support(); });
}

}  // namespace sorvanta::local_model
