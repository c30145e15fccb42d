#include "speech_models/onnx/ort_api.h"

#include <dlfcn.h>

#include <cstdlib>

#include <atomic>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>

namespace sorvanta::speech_models::ort {
namespace {

struct ApiBase {
    const void* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};

std::mutex g_load_mutex;
std::atomic<const void* const*> g_table{nullptr};

bool version_at_least(const std::string& version, int major, int minor) {
    int got_major = 0, got_minor = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &got_major, &got_minor) != 2) return false;
    return got_major > major || (got_major == major && got_minor >= minor);
}

}  // namespace

const void* const* api_table() { return g_table.load(std::memory_order_acquire); }

bool library_loaded() { return api_table() != nullptr; }

std::expected<void, std::string> load_library(const std::filesystem::path& path) {
    std::lock_guard lock(g_load_mutex);
    if (g_table.load() != nullptr) return {};
    // The library sends telemetry unless told not to before its first
    // environment. The environment is set here, when the library is loaded
    // at start-up: setenv while other threads read the environment (the
    // environment is created later, beside them) can crash those readers.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", /*overwrite=*/0);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* err = ::dlerror();
        return std::unexpected(
            fmt::format("Failed to load ONNX Runtime dylib at `{}`: {}", path.string(), err ? err : "unknown error"));
    }
    using GetApiBaseFn = const ApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
    if (get_base == nullptr) {
        ::dlclose(handle);
        return std::unexpected(fmt::format("`{}` does not export `OrtGetApiBase`", path.string()));
    }
    const ApiBase* base = get_base();
    std::string version = base->GetVersionString ? base->GetVersionString() : "";
    if (!version_at_least(version, kMinMajor, kMinMinor)) {
        ::dlclose(handle);
        return std::unexpected(fmt::format("ONNX Runtime at `{}` is version {}, but version >= {}.{} is required",
                                           path.string(), version, kMinMajor, kMinMinor));
    }
    auto table = static_cast<const void* const*>(base->GetApi(kApiVersion));
    if (table == nullptr) {
        ::dlclose(handle);
        return std::unexpected(fmt::format("ONNX Runtime at `{}` does not provide API version {}", path.string(), kApiVersion));
    }
    // The handle stays open for the life of the process.
    g_table.store(table, std::memory_order_release);
    return {};
}

std::expected<void, std::string> check(OrtStatus* status) {
    if (status == nullptr) return {};
    auto message = api<const char* (*)(const OrtStatus*)>(kGetErrorMessage)(status);
    std::string text = message ? message : "unknown ONNX Runtime error";
    api<void (*)(OrtStatus*)>(kReleaseStatus)(status);
    return std::unexpected(std::move(text));
}

}  // namespace sorvanta::speech_models::ort
