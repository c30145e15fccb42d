#pragma once
// Checks of one run of the built program, and whole-file reads and writes for
// setting up and inspecting the files a command works on.
#include "support/test_env.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::test {

// Runs the program and expects exit status 0 with nothing on standard error.
RunResult run_ok(const std::vector<std::string>& args);
// Runs the program and expects exit status 1, nothing on standard output and
// exactly "Error: {message}" and a line feed on standard error.
void expect_cli_error(const std::vector<std::string>& args, const std::string& message);

// The file's bytes, or "<unreadable>".
std::string read_text(const std::filesystem::path& path);
// Writes the file (atomically), creating its folder; fails the test on error.
void write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace sorvanta::test
