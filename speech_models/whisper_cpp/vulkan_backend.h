#pragma once
// ggml's Vulkan backend, opened on demand. It lives in a module of its own,
// libsorvanta-ggml-vulkan.so, beside the executable (or in ../lib/Sorvanta
// of an installed tree), and is opened only when Whisper runs on the GPU or
// the Vulkan probe runs: the Vulkan loader, the driver and the backend's
// start-up cost (about 0.1 s and 60 MiB with a software driver) are paid by
// those commands alone. The module uses ggml's core functions from the
// executable, which exports them.
//
// Thread-safe. The module stays open for the life of the process once
// opened; a missing module or function is an error value.
#include <ggml-backend.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace sorvanta::speech_models::whisper_cpp {

inline constexpr const char* kVulkanModuleName = "libsorvanta-ggml-vulkan.so";

struct VulkanBackend {
    ggml_backend_reg_t (*reg)() = nullptr;
    int (*device_count)() = nullptr;
    void (*device_description)(int device, char* description, std::size_t size) = nullptr;
    void (*device_memory)(int device, std::size_t* free, std::size_t* total) = nullptr;
    ggml_backend_buffer_type_t (*buffer_type)(std::size_t device) = nullptr;
    // Non-zero when the named device is a CPU rasteriser.
    int (*is_software_device)(const char* name) = nullptr;
};

// Opens the module at `path` and looks up its functions; on failure the
// module is closed again and the text says what is missing.
std::expected<VulkanBackend, std::string> open_vulkan_backend(const std::filesystem::path& path);

// The process's backend, opened from beside the executable (then
// ../lib/Sorvanta) on the first call; a failure is remembered.
std::expected<const VulkanBackend*, std::string> vulkan_backend();

// Adds the backend's devices to ggml's device registry, once. False (the
// reason logged) when the backend is not available; Whisper then runs on
// the CPU as with no GPU at all.
bool register_vulkan_backend();

}  // namespace sorvanta::speech_models::whisper_cpp
