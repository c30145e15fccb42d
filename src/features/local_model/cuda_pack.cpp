#include "features/local_model/cuda_pack.h"

// Placeholder until the accelerator module lands: no pack is ever found.
namespace sorvanta::local_model {
bool cuda_pack_installed() { return false; }
std::vector<std::string> find_missing_cuda_libraries() { return {}; }
std::optional<std::filesystem::path> onnxruntime_dylib_path() { return std::nullopt; }
}  // namespace sorvanta::local_model
