#include "features/local_model/loaded_onnxruntime.h"

#include "features/local_model/cuda_pack.h"
#include "speech_models/onnx/ort.h"

#include <mutex>
#include <system_error>
#include <vector>

namespace sorvanta::local_model {
namespace {

namespace fs = std::filesystem;
namespace ort = speech_models::ort;

constexpr const char* kLibraryName = "libonnxruntime.so.1";

std::optional<fs::path> canonical_form(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

// The CUDA pack's library, when the pack is complete, its CUDA provider finds
// every system library it needs, and the library path resolves. Anything
// short of that falls back to the default candidates without a word: the
// accelerator checks explain the pack when a CUDA model is asked for.
std::optional<fs::path> cuda_pack_candidate() {
    if (!cuda_pack_installed()) return std::nullopt;
    if (!find_missing_cuda_libraries().empty()) return std::nullopt;
    auto path = onnxruntime_dylib_path();
    if (!path) return std::nullopt;
    return canonical_form(*path);
}

std::vector<fs::path> executable_paths() {
    std::error_code ec;
    fs::path reported = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    std::vector<fs::path> out{reported};
    if (auto resolved = canonical_form(reported); resolved && *resolved != reported) out.push_back(*resolved);
    return out;
}

struct Slot {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
};

Slot& slot() {
    static Slot* s = new Slot();  // read by threads that may outlive static destruction
    return *s;
}

}  // namespace

void on_onnxruntime_environment_failure(void (*report)(const std::string& reason)) {
    ort::set_environment_failure_handler(report);
}

void set_loaded_onnxruntime_path(std::filesystem::path path) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.path) s.path = std::move(path);
}

std::optional<std::filesystem::path> loaded_onnxruntime_path() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.path;
}

std::optional<fs::path> default_onnxruntime_candidate(std::span<const fs::path> paths) {
    for (const auto& exe : paths) {
        fs::path dir = exe.parent_path();
        if (dir.empty()) continue;
        fs::path bundled = dir / ".." / "lib" / "Sorvanta" / kLibraryName;
        std::error_code ec;
        fs::path taken = fs::is_regular_file(bundled, ec) ? bundled : dir / kLibraryName;
        if (auto resolved = canonical_form(taken)) return resolved;
    }
    return std::nullopt;
}

std::expected<fs::path, std::string> load_onnxruntime() {
    std::optional<fs::path> chosen = cuda_pack_candidate();
    if (!chosen) {
        auto paths = executable_paths();
        chosen = default_onnxruntime_candidate(paths);
    }
    if (!chosen) return std::unexpected(std::string("dylib not found"));
    // A library that fails to load is not followed by another candidate.
    if (auto loaded = ort::load_library(*chosen); !loaded) return std::unexpected(loaded.error());
    // The environment is left to the first session that needs one: creating
    // it costs every command more than the load itself (see
    // on_onnxruntime_environment_failure).
    set_loaded_onnxruntime_path(*chosen);
    return *chosen;
}

}  // namespace sorvanta::local_model
