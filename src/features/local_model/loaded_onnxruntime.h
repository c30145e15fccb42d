#pragma once
// Loading the ONNX Runtime library at start-up, and the library this process
// loaded, recorded once so that the accelerator checks can tell whether it
// came from the CUDA pack.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace sorvanta::local_model {

// The default candidates: for each executable path, the library in
// "../lib/Sorvanta" beside it when that is a regular file, else the one
// beside the executable; the first whose canonical form exists wins.
std::optional<std::filesystem::path> default_onnxruntime_candidate(
    std::span<const std::filesystem::path> executable_paths);

// Chooses the library (the CUDA pack's when it is complete and usable, else
// the default candidates), loads it, checks its version and records the path.
// Returns the canonical path loaded, or the reason it was not. The ONNX
// Runtime environment is not created here but by the first local model or
// neural voice-activity scorer that needs it.
std::expected<std::filesystem::path, std::string> load_onnxruntime();

// `report` is called once, with ONNX Runtime's reason, if creating the
// environment fails when it is first needed; local models then fail as they
// do without the library. Set it at start-up, before any thread runs.
void on_onnxruntime_environment_failure(void (*report)(const std::string& reason));

// Records the canonical path of the loaded library; the first call wins.
void set_loaded_onnxruntime_path(std::filesystem::path path);
// The recorded path, or nothing when no library was loaded.
std::optional<std::filesystem::path> loaded_onnxruntime_path();

}  // namespace sorvanta::local_model
