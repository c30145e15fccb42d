#pragma once
// Where local speech models and the CUDA accelerator pack live. Pure
// look-ups: nothing is created.
#include <expected>
#include <filesystem>
#include <string>

namespace sorvanta::local_model {

// The pack's folder below the models folder or the data directory.
inline constexpr const char* kCudaPackRelativeDir = "accelerators/onnxruntime/cuda/1.24.4/linux-x64";

// The general setting `modelsDirectory` trimmed of Unicode white space when
// that leaves text (taken verbatim otherwise: no "~" expansion, a relative
// path stays relative); else `.sorvanta/models` in the home directory. Never
// looks at SORVANTA_DATA_DIR. Reads the settings afresh on every call. Fails
// only with "Could not find home directory".
std::expected<std::filesystem::path, std::string> models_dir();

// The CUDA pack's folder below the models folder, where it belongs.
std::expected<std::filesystem::path, std::string> cuda_pack_dir_in_models();
// The CUDA pack's folder below the data directory, where older installations
// put it.
std::expected<std::filesystem::path, std::string> cuda_pack_dir_in_data_dir();

}  // namespace sorvanta::local_model
