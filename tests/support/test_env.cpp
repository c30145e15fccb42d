#include "support/test_env.h"

#include "speech_models/onnx/ort_api.h"

#include <cstdlib>

namespace sorvanta::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

std::filesystem::path cli_path() { return SORVANTA_CLI_PATH; }
std::filesystem::path ort_library_path() { return SORVANTA_ORT_PATH; }

void load_ort_or_fail() {
    auto loaded = speech_models::ort::load_library(ort_library_path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
}

}  // namespace sorvanta::test
