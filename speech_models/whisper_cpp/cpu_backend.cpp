/*
 * Finds ggml's CPU backend builds in the program's module folders, picks the one that scores best
 * on this processor and registers it with ggml. cpu_backend() walks module_folders() in order and
 * uses cpu_modules_in() to find the first folder that holds any build. It hands that folder to
 * load_cpu_backend_from(), which opens each build just long enough to call its score function. The
 * outcome is kept in a function-local static, so the search and the registration happen once per
 * process, and later callers get the same name or the same error.
 */
#include "speech_models/whisper_cpp/cpu_backend.h"

#include "platform/log.h"
#include "platform/process.h"
#include "platform/shared_library.h"

#include <ggml-backend.h>

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <string_view>
#include <system_error>

namespace sorvanta::speech_models::whisper_cpp {
namespace {

constexpr const char* kLog = "speech_models::whisper_cpp";
constexpr std::string_view kPrefix = "libggml-cpu-";
constexpr std::string_view kSuffix = ".so";

// Lists the regular files in `folder` named libggml-cpu-<something>.so, sorted by path. A folder
// that cannot be opened or read gives an empty or partial list instead of an error. The bare name
// libggml-cpu-.so is not matched, because the name must be longer than prefix and suffix together.
std::vector<std::filesystem::path> cpu_modules_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix) &&
            it->is_regular_file(type_ec))
            found.push_back(it->path());
    }
    // Sorting fixes the order in which builds are scored, so equal scores resolve to the same file
    // on every run.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::expected<std::vector<std::filesystem::path>, std::string> module_folders() {
    auto exe = platform::current_exe();
    if (!exe) return std::unexpected(fmt::format("cannot locate the executable: {}", exe.error()));
    const auto dir = exe->parent_path();
    return std::vector<std::filesystem::path>{dir, dir / ".." / "lib" / "Sorvanta"};
}

std::expected<std::string, std::string> load_cpu_backend_from(const std::filesystem::path& folder) {
    const auto modules = cpu_modules_in(folder);
    if (modules.empty()) return std::unexpected(fmt::format("no {}*{} in {}", kPrefix, kSuffix, folder.string()));

    // Each module is opened only to ask for its score and closed again; ggml
    // then loads the best one for good.
    std::filesystem::path best;
    // Only a strictly greater score raises this, so a module scoring 0 or less is never chosen,
    // and among equal scores the first in sorted order wins: scores 0, 3 and 3 pick the second
    // file.
    int best_score = 0;
    std::string refused;
    for (const auto& path : modules) {
        auto library = platform::SharedLibrary::open(path.string());
        if (!library) {
            // Only the first refusal is kept, and it is reported only when no module ends up
            // chosen.
            if (refused.empty()) refused = std::move(library.error());
            continue;
        }
        int (*score)() = nullptr;
        std::string missing;
        library->look_up("ggml_backend_score", score, missing);
        if (!score) {
            if (refused.empty()) refused = std::move(missing);
            continue;
        }
        const int value = score();
        SV_LOG_DEBUG(kLog, "{} scores {} on this processor", path.filename().string(), value);
        if (value > best_score) {
            best_score = value;
            best = path;
        }
    }
    if (best.empty()) {
        if (!refused.empty()) return std::unexpected(std::move(refused));
        return std::unexpected(
            fmt::format("none of the {} CPU modules in {} runs on this processor", modules.size(), folder.string()));
    }
    if (ggml_backend_load(best.c_str()) == nullptr)
        return std::unexpected(fmt::format("ggml could not load {}", best.string()));
    std::string name = best.filename().string();
    SV_LOG_INFO(kLog, "whisper.cpp runs on the CPU module {}", name);
    return name;
}

std::expected<std::string, std::string> cpu_backend() {
    static const std::expected<std::string, std::string> loaded = []() -> std::expected<std::string, std::string> {
        auto folders = module_folders();
        if (!folders) return std::unexpected(std::move(folders.error()));
        for (const auto& folder : *folders) {
            // The first folder that holds any build is final: if loading from it fails, later
            // folders are not tried.
            if (!cpu_modules_in(folder).empty()) return load_cpu_backend_from(folder);
        }
        return std::unexpected(
            fmt::format("no {}*{} beside the executable in {}", kPrefix, kSuffix, folders->front().string()));
    }();
    return loaded;
}

}  // namespace sorvanta::speech_models::whisper_cpp
