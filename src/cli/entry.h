#pragma once
// The command-line entry: everything between the process entry and the
// command executor, in a fixed order (TLS, ONNX Runtime, logging, parsing,
// settings, analytics, the command), returning the exit status.
#include <span>
#include <string>

namespace sorvanta::cli {

// Runs one command line (argv[0] first) and returns the process exit
// status: 0 success, 1 command failure, 2 usage error. Help, version and
// usage errors are printed here, and so is running out of memory where no
// closer reader reports it ("Error: not enough memory", status 1).
int run_cli(std::span<const std::string> args);

}  // namespace sorvanta::cli
