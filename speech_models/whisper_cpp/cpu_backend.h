#pragma once
// whisper.cpp's CPU code. ggml's CPU backend is built once per x86-64 level
// (libggml-cpu-x64.so, -sse42, -sandybridge, -haswell, -skylakex, ...) and
// placed beside the executable (or in ../lib/Sorvanta of an installed tree),
// where the Vulkan module lives too. The first Whisper model load opens each
// of them, asks each how well it fits this processor (ggml's own feature
// check, ggml_backend_score, which needs no more than x86-64 to run) and
// registers the best with ggml. Commands that load no Whisper model open none.
//
// Thread-safe. The chosen module stays loaded for the life of the process,
// and the outcome, success or failure, is remembered.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvanta::speech_models::whisper_cpp {

// The folders the program's loadable modules are looked up in, in order:
// the executable's own folder, then ../lib/Sorvanta beside it. Never the
// working directory or the library search path.
std::expected<std::vector<std::filesystem::path>, std::string> module_folders();

// Loads the best-scoring libggml-cpu-*.so of `folder` and registers it with
// ggml. Returns the file name of the variant; fails with a text naming what
// is missing: no such module in the folder, a module the loader refused, or
// none that runs on this processor. Registers at most one CPU backend.
std::expected<std::string, std::string> load_cpu_backend_from(const std::filesystem::path& folder);

// The process's CPU backend: loaded from the first of module_folders() that
// holds a CPU module, on the first call.
std::expected<std::string, std::string> cpu_backend();

}  // namespace sorvanta::speech_models::whisper_cpp
