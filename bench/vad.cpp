// Voice-activity scoring of a whole recording, as the pipeline runs it:
//
//   bench_vad neural AUDIO.wav   compute_speech_scores with the Silero model
//   bench_vad rms AUDIO.wav      compute_speech_scores with the energy scorer
//   bench_vad setup AUDIO.wav    a dictation's neural scoring from a cold start:
//                                the environment, the scorer, then its frames
//
// The heap is set up as the program sets it up, first thing. The WAV must be
// 16 kHz mono 16-bit. ONNX Runtime is loaded from beside the
// build folder (SORVANTA_ORT_LIBRARY overrides). Prints the frame count,
// frames per second and the mean score; the RMS line also gives the median
// and best of several runs.
#include "features/audio/vad.h"
#include "features/audio/wav.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "speech_models/onnx/ort.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

using namespace sorvanta;

int main(int argc, char** argv) {
    platform::configure_heap();
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_vad neural|rms AUDIO.wav\n");
        return 2;
    }
    const std::string mode = argv[1];
    // The samples are read straight from the WAV, so the Node.js script
    // (bench/vad_node.js) scores exactly the same values. Only the header is
    // parsed from a first block; the samples are read into their buffer
    // directly, which is all that scoring holds, as in the pipeline.
    static_assert(std::endian::native == std::endian::little);
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<unsigned char> head(65536);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    auto parsed = audio::parse_wav(head);
    std::error_code size_error;
    const auto file_size = std::filesystem::file_size(argv[2], size_error);
    if (!parsed || size_error || parsed->format.format_tag != 1 || parsed->format.bits_per_sample != 16 ||
        parsed->format.sample_rate != 16000 || parsed->format.channels != 1) {
        std::fprintf(stderr, "%s is not a 16 kHz mono 16-bit WAV\n", argv[2]);
        return 1;
    }
    const auto data_offset = static_cast<std::size_t>(parsed->data.data() - head.data());
    std::vector<int16_t> samples((file_size - data_offset) / 2);
    in.clear();
    in.seekg(static_cast<std::streamoff>(data_offset));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    samples.resize(static_cast<std::size_t>(in.gcount()) / 2);
    const double duration_s = static_cast<double>(samples.size()) / 16000.0;

    if (mode == "neural" || mode == "setup") {
        // The build places the library one folder up from bench/.
        const char* lib = std::getenv("SORVANTA_ORT_LIBRARY");
        std::filesystem::path path = lib ? std::filesystem::path(lib) : std::filesystem::path{};
        if (path.empty()) {
            auto exe = platform::current_exe();
            if (exe) path = exe->parent_path().parent_path() / "libonnxruntime.so.1";
        }
        auto loaded = speech_models::ort::load_library(path);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().c_str());
            return 1;
        }
        if (mode == "setup") {
            using clock = std::chrono::steady_clock;
            const auto ms = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
            const auto t0 = clock::now();
            auto env = speech_models::ort::environment();
            const auto t1 = clock::now();
            auto vad = audio::create_silero_vad();
            const auto t2 = clock::now();
            if (!env || !vad) {
                std::fprintf(stderr, "%s\n", env ? vad.error().c_str() : env.error().c_str());
                return 1;
            }
            vad->process(samples);
            const auto t3 = clock::now();
            std::printf("sorvanta setup: environment %.1f ms, scorer %.1f ms, %zu frames %.1f ms, total %.1f ms\n", ms(t0, t1),
                        ms(t1, t2), vad->scores().size(), ms(t2, t3), ms(t0, t3));
            return 0;
        }
        auto t0 = std::chrono::steady_clock::now();
        auto scores = audio::compute_speech_scores(samples, audio::VadEngine::Neural);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!scores) {
            std::fprintf(stderr, "%s\n", scores.error().c_str());
            return 1;
        }
        const double mean = std::accumulate(scores->begin(), scores->end(), 0.0) / static_cast<double>(scores->size());
        std::printf("sorvanta neural: %zu frames in %.3f s = %.0f frames/s, mean score %.6f\n", scores->size(), s,
                    static_cast<double>(scores->size()) / s, mean);
        return 0;
    }
    if (mode == "rms") {
        std::vector<double> runs;
        std::size_t frames = 0;
        double mean = 0;
        for (int r = 0; r < 7; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            auto scores = audio::compute_speech_scores(samples, audio::VadEngine::Rms);
            runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            frames = scores->size();
            mean = std::accumulate(scores->begin(), scores->end(), 0.0) / static_cast<double>(frames);
        }
        std::sort(runs.begin(), runs.end());
        std::printf("sorvanta rms %.0fs-audio: median %.1f ms, best %.1f ms (%zu runs), %zu frames, mean score %.6f\n",
                    duration_s, runs[runs.size() / 2] * 1000, runs[0] * 1000, runs.size(), frames, mean);
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
