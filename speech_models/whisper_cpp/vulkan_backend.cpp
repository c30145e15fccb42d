/*
 * Opens the separately built Vulkan module, resolves the functions the Whisper engine needs from
 * it and registers its devices with ggml. vulkan_backend() searches module_folders() for the
 * module through open_vulkan_backend() and keeps the result in a function-local static.
 * register_vulkan_backend() builds on that result and runs once too, so opening and registering
 * each happen at most once per process, and failures are kept as well.
 */
#include "speech_models/whisper_cpp/vulkan_backend.h"

#include "speech_models/whisper_cpp/cpu_backend.h"

#include "platform/log.h"
#include "platform/shared_library.h"

#include <fmt/format.h>
#include <mutex>
#include <system_error>

namespace sorvanta::speech_models::whisper_cpp {
namespace {

constexpr const char* kLog = "speech_models::whisper_cpp::gpu";

}  // namespace

std::expected<VulkanBackend, std::string> open_vulkan_backend(const std::filesystem::path& path) {
    auto library = platform::SharedLibrary::open(path.string());
    if (!library) return std::unexpected(std::move(library.error()));
    VulkanBackend backend;
    std::string missing;
    // All six lookups run before the single check below; any failure leaves text in `missing`, and
    // the whole module is refused.
    library->look_up("ggml_backend_vk_reg", backend.reg, missing);
    library->look_up("ggml_backend_vk_get_device_count", backend.device_count, missing);
    library->look_up("ggml_backend_vk_get_device_description", backend.device_description, missing);
    library->look_up("ggml_backend_vk_get_device_memory", backend.device_memory, missing);
    library->look_up("ggml_backend_vk_buffer_type", backend.buffer_type, missing);
    library->look_up("sorvanta_vk_is_software_device", backend.is_software_device, missing);
    if (!missing.empty()) return std::unexpected(std::move(missing));
    // The backend keeps devices and threads of its own: the module stays
    // mapped for the life of the process.
    library->keep_open();
    return backend;
}

std::expected<const VulkanBackend*, std::string> vulkan_backend() {
#ifdef SORVANTA_HAVE_VULKAN
    static const std::expected<VulkanBackend, std::string> opened = []() -> std::expected<VulkanBackend, std::string> {
        auto folders = module_folders();
        if (!folders) return std::unexpected(std::move(folders.error()));
        std::string error;
        for (const auto& folder : *folders) {
            const auto candidate = folder / kVulkanModuleName;
            std::error_code ec;
            // A folder without the module is passed over without an error. Only a module that is
            // present but fails to open is reported, and the first such error is kept.
            if (!std::filesystem::exists(candidate, ec)) continue;
            auto backend = open_vulkan_backend(candidate);
            if (backend) return backend;
            if (error.empty()) error = std::move(backend.error());
        }
        if (!error.empty()) return std::unexpected(std::move(error));
        return std::unexpected(fmt::format("{} is not beside the executable", kVulkanModuleName));
    }();
    if (!opened) return std::unexpected(opened.error());
    // Points into the static, so the address stays valid for the rest of the process.
    return &*opened;
#else
    return std::unexpected(std::string("this build has no Vulkan backend"));
#endif
}

bool register_vulkan_backend() {
    static const bool registered = [] {
        auto backend = vulkan_backend();
        if (!backend) {
            SV_LOG_INFO(kLog, "The Vulkan backend is not available: {}", backend.error());
            return false;
        }
        ggml_backend_reg_t reg = (*backend)->reg();
        // When reg() gives null, nothing is registered, and the cached false means later calls do
        // not retry.
        if (reg == nullptr) {
            SV_LOG_INFO(kLog, "The Vulkan backend found no usable Vulkan instance");
            return false;
        }
        ggml_backend_register(reg);
        return true;
    }();
    return registered;
}

}  // namespace sorvanta::speech_models::whisper_cpp
