// A long recording through the whole `transcribe` command against a
// loopback stand-in of the Groq endpoint that answers every request after
// 1 s, side by side with the serial cost of the same work. The program has
// the parts bench/groq_pipeline.sh runs as separate processes:
//   bench_groq_pipeline write OUT MINUTES   writes OUT: MINUTES of espeak-ng speech with pauses (16 kHz WAV)
//   bench_groq_pipeline serve PORT_FILE     the stand-in; writes its port to PORT_FILE, serves until killed
//   bench_groq_pipeline reference FILE      the reference: decode, neural scoring and trimming,
//                                           one-thread Opus encode of the kept audio, then 1 s
#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "features/audio/vad.h"
#include "platform/files.h"
#include "speech_models/onnx/ort_api.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

using namespace sorvanta;

namespace {

int write_input(const std::string& out, double minutes) {
    // Real speech (espeak-ng), tiled to the requested length with short pauses.
    auto speech_file = platform::TempFile::create("bench-speech-", ".wav");
    if (!speech_file) return 1;
    speech_file->close();
    std::string command = "espeak-ng -s 150 -w " + speech_file->path().string() +
                          " 'The quarterly report shows steady growth in every region. We will review the numbers "
                          "together next week, and then decide which projects move forward before the summer break.'";
    if (std::system(command.c_str()) != 0) return 1;
    auto speech = audio::decode_audio_file(speech_file->path().string());
    if (!speech) return 1;
    const size_t n = static_cast<size_t>(minutes * 60 * 16000);
    std::vector<int16_t> samples;
    samples.reserve(n);
    std::mt19937 rng(1);
    while (samples.size() < n) {
        samples.insert(samples.end(), speech->samples.begin(), speech->samples.end());
        samples.insert(samples.end(), 16000 * (1 + rng() % 2), 0);  // a pause of 1-2 s
    }
    samples.resize(n);
    auto wav = audio::write_wav_bytes(samples);
    if (!wav) return 1;
    auto written = platform::write_file_atomic(out, std::string_view(reinterpret_cast<const char*>(wav->data()), wav->size()));
    return written ? 0 : 1;
}

int serve(const std::string& port_file) {
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.Post(".*", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        res.set_content(R"({"text":"words","duration":1.0})", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    if (!platform::write_file_atomic(port_file, std::to_string(port))) return 1;
    return server.listen_after_bind() ? 0 : 1;
}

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
    if (mode == "write" && argc == 4) return write_input(argv[2], std::atof(argv[3]));
    if (mode == "serve" && argc == 3) return serve(argv[2]);
    if (mode == "reference" && argc == 3) return reference(argv[2]);
    std::fprintf(stderr, "usage: bench_groq_pipeline write OUT MINUTES | serve PORT_FILE | reference FILE\n");
    return 2;
}
