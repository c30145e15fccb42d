// Our Whisper engine on one WAV file, as a whole command: load the model,
// read the audio, transcribe, print the text. bench/whisper_engine.sh runs it
// side by side with whisper.cpp's own command-line example.
//
//   bench_whisper_engine MODEL WAV THREADS
//
// The engine's own parameters are used, except that temperature fallback is
// off (random weights would retry at every temperature) - the reference
// runs with -nf for the same reason.
#include "speech_models/accelerator_choice.h"
#include "speech_models/whisper_cpp/params.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// 16-bit PCM mono WAV samples as floats in [-1, 1]; empty on any surprise.
std::vector<float> read_wav(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) return {};
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            std::size_t n = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
            std::vector<float> out(n);
            for (std::size_t i = 0; i < n; ++i) {
                int16_t v = 0;
                std::memcpy(&v, bytes.data() + pos + 8 + 2 * i, 2);
                out[i] = static_cast<float>(v) / 32768.0f;
            }
            return out;
        }
        pos += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sorvanta::speech_models;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODEL WAV THREADS\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    whisper_gpu_mode_choice().store(1);  // the CPU, as the reference runs
    auto model = whisper_cpp::WhisperCppModel::load_with_gpu(argv[1]);
    if (!model) {
        std::fprintf(stderr, "load: %s\n", model.error().display().c_str());
        return 1;
    }
    const auto loaded = std::chrono::steady_clock::now();
    auto samples = read_wav(argv[2]);
    if (samples.empty()) {
        std::fprintf(stderr, "cannot read %s as 16-bit PCM WAV\n", argv[2]);
        return 1;
    }
    const std::optional<std::string> language = "en";
    auto params = whisper_cpp::full_params(language, std::nullopt, std::atoi(argv[3]));
    if (!params) return 1;
    params->temperature_inc = 0.0f;
    auto result = whisper_cpp::run_full(*model, *params, samples);
    if (!result) {
        std::fprintf(stderr, "transcribe: %s\n", result.error().display().c_str());
        return 1;
    }
    const auto done = std::chrono::steady_clock::now();
    std::printf("%s\n", result->text.c_str());
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::fprintf(stderr, "load %.0f ms, transcribe %.0f ms (%zu samples, %zu segments)\n", ms(start, loaded), ms(loaded, done),
                 samples.size(), result->segments ? result->segments->size() : 0);
    return 0;
}
