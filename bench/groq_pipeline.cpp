// A long recording through the whole `transcribe` command against a
// loopback stand-in of the Groq endpoint that answers every request after
// 1 s, side by side with the serial cost of the same work. The program has
// the parts bench/groq_pipeline.sh runs as separate processes:
//   bench_groq_pipeline write OUT MINUTES   writes OUT: MINUTES of espeak-ng speech with pauses (16 kHz WAV)
//   bench_groq_pipeline serve PORT_FILE     the stand-in; writes its port to PORT_FILE, serves until killed
//   bench_groq_pipeline reference FILE      the reference: decode, neural scoring and trimming,
//                                           one-thread Opus encode of the kept audio, then 1 s
#include "features/audio/vad.h"
#include "speech_models/onnx/ort_api.h"
#include "speech_stand_in.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace sorvanta;

namespace {

int reference(const std::string& path) {
    if (auto ort = speech_models::ort::load_library(SORVANTA_BENCH_ORT); !ort) {
        std::fprintf(stderr, "no ONNX Runtime: %s\n", ort.error().c_str());
        return 1;
    }
    auto decoded = audio::decode_audio_file(path);
    if (!decoded) return 1;
    auto trimmed = audio::trim_silence_blocking(std::move(decoded->samples), audio::VadEngine::Neural);
    if (!trimmed) return 1;
    auto ogg = audio::encode_opus_ogg(trimmed->samples);
    if (!ogg) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) return bench::write_talk(argv[2], std::atof(argv[3]));
    if (mode == "serve" && argc == 3)
        return bench::serve_stand_in(argv[2], R"({"text":"words","duration":1.0})", std::chrono::seconds(1), 64);
    if (mode == "reference" && argc == 3) return reference(argv[2]);
    std::fprintf(stderr, "usage: bench_groq_pipeline write OUT MINUTES | serve PORT_FILE | reference FILE\n");
    return 2;
}
