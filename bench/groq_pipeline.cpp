// A long recording through the whole cloud pipeline against a loopback
// stand-in of the Groq endpoint that answers every request after 1 s.
//
// Reports the stages a transcription goes through (decode, voice-activity
// trimming, WAV encoding, the chunked pipeline) and the peak memory, and
// compares the pipeline with the serial cost of its work:
//   wall time target: < 1.5 x (decode + scoring + one-thread Opus encode + 1 s)
//   peak memory target: < 4 x the 16 kHz WAV size
// Usage: bench_groq_pipeline [minutes=60]
#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "features/audio/vad.h"
#include "features/transcription/cloud/openai_compatible.h"
#include "features/transcription/orchestrator.h"
#include "platform/files.h"
#include "platform/http.h"
#include "speech_models/onnx/ort_api.h"

#include <httplib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

using namespace sorvanta;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

static int write_input(const std::string& out, double minutes) {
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

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write") return write_input(argv[2], std::atof(argv[3]));
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (auto ort = speech_models::ort::load_library(SORVANTA_BENCH_ORT); !ort) std::fprintf(stderr, "no ONNX Runtime: %s\n", ort.error().c_str());

    // The input is written by a child run of this program, so that making it
    // does not count towards the measured peak memory.
    auto file = platform::TempFile::create("bench-groq-", ".wav");
    if (!file) return 1;
    file->close();
    std::string self = std::string(argv[0]) + " --write " + file->path().string() + " " + std::to_string(minutes);
    if (std::system(self.c_str()) != 0) return 1;
    const double wav_mb = static_cast<double>(std::filesystem::file_size(file->path())) / 1e6;

    httplib::Server server;
    std::atomic<int> in_flight{0}, peak{0}, requests{0};
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.Post("/openai/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& res) {
        int now = ++in_flight;
        ++requests;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        --in_flight;
        res.set_content(R"({"text":"words","duration":1.0})", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto total_start = Clock::now();
    auto t = Clock::now();
    auto decoded = audio::decode_audio_file(file->path().string());
    if (!decoded) return 1;
    const double decode_s = seconds_since(t);

    t = Clock::now();
    auto trimmed = audio::trim_silence_blocking(decoded->samples, audio::VadEngine::Neural);
    if (!trimmed) return 1;
    const double scoring_s = seconds_since(t);

    t = Clock::now();
    auto request_wav = audio::write_wav_bytes(trimmed->samples);
    if (!request_wav) return 1;
    const double wav_s = seconds_since(t);

    // The serial reference: one thread encoding the whole kept audio.
    t = Clock::now();
    auto ogg = audio::encode_opus_ogg(trimmed->samples);
    const double serial_encode_s = seconds_since(t);
    (void)ogg;

    trimmed->samples.clear();
    trimmed->samples.shrink_to_fit();

    {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        std::printf("peak memory before the pipeline: %.0f MB\n", static_cast<double>(before.ru_maxrss) / 1024.0);
    }
    providers::TranscriptionRequest request;
    request.audio_path = file->path().string();
    request.audio_data = std::move(*request_wav);
    request.vad_scores = std::move(trimmed->scores);
    request.vad_engine = audio::VadEngine::Neural;
    decoded->samples.clear();
    decoded->samples.shrink_to_fit();
    auto provider = std::make_shared<transcription::cloud::GroqProvider>(
        "k", "whisper-large-v3-turbo", "http://127.0.0.1:" + std::to_string(port) + "/openai/v1", std::nullopt,
        platform::http::build_http_client());
    t = Clock::now();
    auto result = transcription::transcribe_file_pipeline(std::move(request), provider, providers::TranscriptionProviderId::Groq);
    const double pipeline_s = seconds_since(t);
    const double total_s = seconds_since(total_start) - serial_encode_s;  // the reference encode is not part of the run
    if (!result) {
        std::fprintf(stderr, "pipeline failed: %s\n", result.error().display().c_str());
        return 1;
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const double reference = decode_s + scoring_s + serial_encode_s + 1.0;
    std::printf("audio: %.0f min, 16 kHz WAV %.1f MB\n", minutes, wav_mb);
    std::printf("decode %.2f s | neural scoring+trim %.2f s | WAV encode %.2f s | pipeline %.2f s (%d requests, peak %d in flight)\n",
                decode_s, scoring_s, wav_s, pipeline_s, requests.load(), peak.load());
    std::printf("total wall %.2f s vs reference (decode + scoring + one-thread Opus %.2f s + 1 s) %.2f s: ratio %.2f (target < 1.5)\n",
                total_s, serial_encode_s, reference, total_s / reference);
    std::printf("peak memory %.0f MB = %.2f x WAV size (target < 4)\n", peak_mb, peak_mb / wav_mb);
    server.stop();
    listener.join();
    return 0;
}
