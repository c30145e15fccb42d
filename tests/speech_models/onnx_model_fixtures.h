#pragma once
// Generated tiny ONNX models for the engine tests: each (script, arguments)
// pair is built once per test process into its own folder.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace sorvanta::test {

inline std::filesystem::path generated_model(const std::string& script, const std::vector<std::string>& args) {
    static std::map<std::string, std::filesystem::path> built;
    std::string key = script;
    for (const auto& a : args) key += " " + a;
    if (auto it = built.find(key); it != built.end()) return it->second;
    auto dir = std::filesystem::path(SORVANTA_TEST_BINARY_DIR) / ("models-" + std::to_string(::getpid())) /
               std::to_string(built.size());
    std::filesystem::remove_all(dir);
    std::vector<std::string> argv{std::string(SORVANTA_FIXTURES_DIR) + "/" + script, args.at(0), dir.string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    auto result = platform::run_process("/usr/bin/python3", argv);
    if (!result || result->exit_code != 0) {
        ADD_FAILURE() << "fixture " << key << " failed: " << (result ? result->stderr_text : result.error());
        return dir;
    }
    built[key] = dir;
    return dir;
}

// Removes this process's generated models when the test program ends.
struct GeneratedModelsCleanup : ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(SORVANTA_TEST_BINARY_DIR) / ("models-" + std::to_string(::getpid())), ec);
    }
};

// `seconds` of a sine at `freq` Hz, peak `amplitude`, 16 kHz.
inline std::vector<float> sine_samples(double freq, double seconds, double amplitude = 0.49) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 16000.0));
    return out;
}

// The two-tone recording that the tiny models read as a greeting: 0.5 s of
// silence, 1 s at 500 Hz, 1 s at 2000 Hz, 0.5 s of silence.
inline std::vector<float> two_tones() {
    std::vector<float> out(8000, 0.0f);
    auto low = sine_samples(500, 1.0), high = sine_samples(2000, 1.0);
    out.insert(out.end(), low.begin(), low.end());
    out.insert(out.end(), high.begin(), high.end());
    out.insert(out.end(), 8000, 0.0f);
    return out;
}

}  // namespace sorvanta::test
