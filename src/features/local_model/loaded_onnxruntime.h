#pragma once
// The ONNX Runtime library this process loaded at start-up, recorded once so
// that the accelerator checks can tell whether it came from the CUDA pack.
#include <filesystem>
#include <optional>

namespace sorvanta::local_model {

// Records the canonical path of the loaded library; the first call wins.
void set_loaded_onnxruntime_path(std::filesystem::path path);
// The recorded path, or nothing when no library was loaded.
std::optional<std::filesystem::path> loaded_onnxruntime_path();

}  // namespace sorvanta::local_model
