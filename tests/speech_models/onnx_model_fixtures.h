#pragma once
// Generated tiny ONNX models and test audio for the engine tests.
#include "support/fixtures.h"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace sorvanta::test {

// A model folder made by a generator in tests/fixtures (OUT_DIR KIND
// [OPTION...]), cached across test processes by the generator's text and
// arguments; shared read-only.
inline std::filesystem::path generated_model(const std::string& script, const std::vector<std::string>& args) {
    std::string name = "model";
    for (const auto& a : args) name += "-" + a;
    for (char& c : name)
        if (c == ',' || c == '=') c = '_';
    return generated_fixture(script, args, name);
}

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
