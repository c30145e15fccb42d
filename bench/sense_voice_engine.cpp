// The SenseVoice engine on 30 s of audio with a generated model: real-time
// factor, and how much of a transcription is spent outside ONNX Runtime's
// Run (features, stacking, normalisation, decoding).
//
//   bench_sense_voice_engine MODEL_DIR [SECONDS] [RUNS]
//
// MODEL_DIR comes from tests/fixtures/make_sense_voice.py (see
// bench/sense_voice_engine.sh). The Run time is measured on its own with a
// second session of the same model file fed the same inputs.
#include "speech_models/accelerator_choice.h"
#include "speech_models/features/lfr.h"
#include "speech_models/features/mel.h"
#include "speech_models/onnx/ort_api.h"
#include "speech_models/onnx/sense_voice.h"
#include "speech_models/onnx/session.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int runs, const std::function<void()>& job) {
    job();  // warm-up
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        job();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::filesystem::path exe_dir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::filesystem::path(std::string(buf, static_cast<std::size_t>(n))).parent_path() : std::filesystem::path(".");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sorvanta::speech_models;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL_DIR [SECONDS] [RUNS]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
    // The library sits beside the program binary in the build folder.
    if (auto r = ort::load_library(exe_dir().parent_path() / "libonnxruntime.so.1"); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    onnx_execution_provider_choice().store(1);
    auto model = onnx::SenseVoiceModel::load(dir);
    if (!model) {
        std::fprintf(stderr, "load: %s\n", model.error().display().c_str());
        return 1;
    }

    // Alternating 500 Hz and 2000 Hz half seconds: "hello" once a second.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double f = (i / 8000) % 2 == 0 ? 500.0 : 2000.0;
        samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / 16000.0));
    }

    std::size_t words = 0;
    const double total = median_ms(runs, [&] {
        auto out = model->transcribe(samples, "en", true);
        words = out && out->segments ? out->segments->size() : 0;
    });

    // The same features and inputs through a separate session: Run alone.
    std::vector<float> scaled(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] * 32768.0f;
    features::Matrix stacked;
    const double features_ms = median_ms(runs, [&] {
        stacked = features::apply_lfr(features::compute_fbank(scaled), 7, 6);
        features::apply_cmvn(stacked, model->neg_mean(), model->inv_stddev());
    });
    auto session = onnx::create_session(onnx::resolve_model_file(dir, "model"));
    if (!session) return 1;
    const std::array<int64_t, 3> shape{1, static_cast<int64_t>(stacked.rows), static_cast<int64_t>(stacked.cols)};
    const std::array<int64_t, 1> one{1};
    auto x = ort::Value::borrow(ort::kFloat, stacked.values.data(), stacked.values.size() * sizeof(float), shape);
    int32_t t = static_cast<int32_t>(stacked.rows), lang = 4, itn = 14;
    auto xl = ort::Value::tensor<int32_t>(std::span<const int32_t>(&t, 1), one);
    auto xg = ort::Value::tensor<int32_t>(std::span<const int32_t>(&lang, 1), one);
    auto xi = ort::Value::tensor<int32_t>(std::span<const int32_t>(&itn, 1), one);
    if (!x || !xl || !xg || !xi) return 1;
    std::vector<const ort::OrtValue*> inputs{x->get(), xl->get(), xg->get(), xi->get()};
    const std::vector<std::string> names(session->input_names().begin(), session->input_names().begin() + 4);
    const std::vector<std::string> outputs{session->output_names().front()};
    const double run_ms = median_ms(runs, [&] { (void)session->run(names, inputs, outputs); });

    const double audio_ms = seconds * 1000.0;
    std::printf("sensevoice %.0fs audio: median %.1f ms per transcription, real-time factor %.4f (%.0fx faster than real time), %zu words\n",
                seconds, total, total / audio_ms, audio_ms / total, words);
    std::printf("  features (fbank, LFR, CMVN) %.1f ms; ONNX Runtime Run %.1f ms; outside Run %.1f ms = %.0f%% of the transcription\n",
                features_ms, run_ms, total - run_ms, 100.0 * (total - run_ms) / total);
    return 0;
}
