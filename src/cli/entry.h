#pragma once
// The command-line entry: everything between the process entry and the
// command executor, in a fixed order (TLS, ONNX Runtime, logging, parsing,
// settings, analytics, the command), returning the exit status.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvanta::cli {

// Runs one command line (argv[0] first) and returns the process exit
// status: 0 success, 1 command failure, 2 usage error. Help, version and
// usage errors are printed here.
int run_cli(std::span<const std::string> args);

// The default ONNX Runtime candidates: for each executable path, the
// library in "../lib/Sorvanta" beside it when that is a regular file, else
// the one beside the executable; the first whose canonical form exists wins.
std::optional<std::filesystem::path> default_onnxruntime_candidate(
    std::span<const std::filesystem::path> executable_paths);

// Chooses the library (the CUDA pack's when it is complete and usable, else
// the default candidates), loads it and creates the ONNX Runtime
// environment. Returns the canonical path loaded, or the reason it was not.
std::expected<std::filesystem::path, std::string> load_onnxruntime();

}  // namespace sorvanta::cli
