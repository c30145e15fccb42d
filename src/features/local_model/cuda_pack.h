#pragma once
// The CUDA accelerator pack for ONNX Runtime: whether a complete pack is
// installed, which system libraries its CUDA provider cannot resolve, and the
// pack's own ONNX Runtime library.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::local_model {

// True when the pack's files are all present (may first move a pack from the
// data directory into the models folder).
bool cuda_pack_installed();
// Names of system libraries that the pack's CUDA provider cannot resolve
// (from `ldd`); empty when none are missing.
std::vector<std::string> find_missing_cuda_libraries();
// The pack's libonnxruntime.so.1, or nothing.
std::optional<std::filesystem::path> onnxruntime_dylib_path();

}  // namespace sorvanta::local_model
