#pragma once
// Which processor a local model runs on: the accelerator the user asked for,
// whether it can be honoured, what a load really uses, the process-wide
// choices the engine loaders read, and the Vulkan probe behind Whisper's GPU
// use (our own executable started in probe mode, once per process).
#include "features/local_model/catalogue.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::local_model {

enum class LocalModelAccelerator : uint8_t { Auto, Cpu, Cuda, Vulkan, Metal };

// "auto", "cpu", "cuda", "vulkan", "metal".
std::string_view as_str(LocalModelAccelerator accelerator);
// Exact comparison with the five ids; anything else (the empty text too) is
// refused with "Unknown local model accelerator: {}. Options: auto, cpu, cuda, vulkan, metal".
std::expected<LocalModelAccelerator, std::string> parse_accelerator(std::string_view text);

// The facts the accelerator rules rest on. Each is asked only when a rule
// needs it (the probe and `ldd` are costly). The system facts run the real
// probe and pack checks; tests hand in their own.
struct AcceleratorFacts {
    std::function<bool()> vulkan_supported;
    std::function<bool()> cuda_pack_installed;
    std::function<std::vector<std::string>()> find_missing_cuda_libraries;
    std::function<bool()> cuda_pack_runtime_loaded;

    // The runtime is the pack's and no system library is missing.
    bool cuda_pack_ready() const;
    static const AcceleratorFacts& system();
};

// Nothing when the request can be honoured, else the message for the user.
std::optional<std::string> check_accelerator_available(LocalModelAccelerator accelerator, LocalEngineKind kind,
                                                       const AcceleratorFacts& facts = AcceleratorFacts::system());
// What a load will really use: "cpu", "cuda", "vulkan" or "metal".
std::string effective_accelerator(LocalModelAccelerator accelerator, LocalEngineKind kind,
                                  const AcceleratorFacts& facts = AcceleratorFacts::system());
// The byte for whisper_gpu_mode_choice: 0 automatic, 1 off, 2 on.
uint8_t whisper_gpu_mode(LocalModelAccelerator accelerator, const AcceleratorFacts& facts = AcceleratorFacts::system());
// The byte for onnx_execution_provider_choice: 1 CPU only, 2 CUDA.
uint8_t onnx_execution_provider_for(LocalModelAccelerator accelerator, LocalEngineKind kind,
                                    const AcceleratorFacts& facts = AcceleratorFacts::system());

// ---- Vulkan probe

inline constexpr const char* kVulkanProbeArgument = "--sorvanta-probe-vulkan";
inline constexpr std::chrono::seconds kVulkanProbeTimeout{10};

// Starts `program` with the single argument "--sorvanta-probe-vulkan" (input
// and output to the null device) and reads its exit status: 0 true, 2 false,
// anything else an error text. A child still running after `timeout` is
// killed and reaped: "Vulkan probe timed out".
std::expected<bool, std::string> probe_vulkan_support_with(const std::filesystem::path& program,
                                                           std::chrono::milliseconds timeout = kVulkanProbeTimeout);
// The probe with the running program's own executable.
std::expected<bool, std::string> probe_vulkan_support();

// A probe result computed once: the first caller runs the probe (others wait
// for it) and every later call returns the stored value. An error text is
// logged as "{}; using CPU for local Whisper" and counts as false.
class VulkanProbeCell {
public:
    bool get(const std::function<std::expected<bool, std::string>()>& probe);

private:
    std::once_flag once_;
    bool value_ = false;
};

// The process's probe result (runs the probe on first use).
bool vulkan_supported();

}  // namespace sorvanta::local_model
