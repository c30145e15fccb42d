#pragma once
// How a model file becomes an ONNX Runtime session for the speech engines.
#include "speech_models/error.h"
#include "speech_models/onnx/ort.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sorvanta::speech_models::onnx {

// Opens `path` with graph optimisation level 3, parallel execution, and the
// execution providers chosen by onnx_execution_provider_choice (CUDA ahead of
// CPU unless the choice is 1; a provider that cannot be registered is
// skipped). Errors are ONNX Runtime's texts.
ort::Result<ort::Session> create_session(const std::filesystem::path& path);

// The execution providers create_session asked for, in order (tests).
std::vector<std::string> requested_execution_providers();

// `<dir>/<base>.int8.onnx` when it exists, else `<dir>/<base>.onnx` (after a
// warning), without checking that the plain file exists.
std::filesystem::path resolve_model_file(const std::filesystem::path& dir, const std::string& base);

}  // namespace sorvanta::speech_models::onnx
