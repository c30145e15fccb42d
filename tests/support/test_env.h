#pragma once
// Shared test support: a fresh data directory per test, a runner for the
// built binary, and paths to generated fixtures.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sorvanta::test {

// A fresh folder per test with SORVANTA_DATA_DIR, HOME, TMPDIR and TZ (UTC)
// pointing into it; restores the previous environment on destruction.
class ScopedDataDir {
public:
    ScopedDataDir();
    ~ScopedDataDir();
    const std::filesystem::path& root() const { return root_; }      // the test's folder
    const std::filesystem::path& data_dir() const { return data_; }  // root/data (not created)
    const std::filesystem::path& home() const { return home_; }      // root/home (created)
    const std::filesystem::path& tmp() const { return tmp_; }        // root/tmp (created)

private:
    std::filesystem::path root_, data_, home_, tmp_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct RunResult {
    int exit_code = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::optional<std::string> stdin_data;            // nullopt: stdin is /dev/null
    std::map<std::string, std::optional<std::string>> env;  // overrides (nullopt removes)
    std::optional<std::filesystem::path> cwd;
    std::chrono::seconds timeout{120};
    std::optional<std::filesystem::path> binary;      // default: the built sorvanta-cli
};

// Runs the binary with `args` under the current environment plus overrides.
RunResult run_cli(const std::vector<std::string>& args, const RunOptions& options = {});

// The built sorvanta-cli and the ONNX Runtime library beside it.
std::filesystem::path cli_path();
std::filesystem::path ort_library_path();
// Loads ONNX Runtime into the test process (once); fails the test on error.
void load_ort_or_fail();

}  // namespace sorvanta::test
