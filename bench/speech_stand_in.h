#pragma once
// The inputs and the stand-in service of the whole-`transcribe` benchmarks:
// espeak-ng speech as 16 kHz samples, a WAV file written from samples, a
// long talk with pauses, and a loopback server that answers every POST with
// a fixed JSON text.
#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "platform/files.h"

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace sorvanta::bench {

// `text` spoken by espeak-ng at `words_per_minute`, decoded to 16 kHz mono.
inline std::optional<std::vector<int16_t>> espeak_samples(int words_per_minute, const std::string& text) {
    auto speech_file = platform::TempFile::create("bench-speech-", ".wav");
    if (!speech_file) return std::nullopt;
    speech_file->close();
    const std::string command =
        "espeak-ng -s " + std::to_string(words_per_minute) + " -w " + speech_file->path().string() + " '" + text + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    auto speech = audio::decode_audio_file(speech_file->path().string());
    if (!speech || speech->samples.empty()) return std::nullopt;
    return std::move(speech->samples);
}

// 0 when `out` now holds the samples as a WAV file.
inline int write_wav_file(const std::string& out, std::span<const int16_t> samples) {
    auto wav = audio::write_wav_bytes(samples);
    if (!wav) return 1;
    auto written =
        platform::write_file_atomic(out, std::string_view(reinterpret_cast<const char*>(wav->data()), wav->size()));
    return written ? 0 : 1;
}

// `minutes` of espeak-ng speech tiled with pauses of 1-2 s, as a long
// meeting is: 0 when `out` now holds it as a WAV file.
inline int write_talk(const std::string& out, double minutes) {
    auto speech = espeak_samples(150, "The quarterly report shows steady growth in every region. We will review "
                                      "the numbers together next week, and then decide which projects move "
                                      "forward before the summer break.");
    if (!speech) return 1;
    const size_t n = static_cast<size_t>(minutes * 60 * 16000);
    std::vector<int16_t> samples;
    samples.reserve(n);
    std::mt19937 rng(1);
    while (samples.size() < n) {
        samples.insert(samples.end(), speech->begin(), speech->end());
        samples.insert(samples.end(), 16000 * (1 + rng() % 2), 0);  // a pause of 1-2 s
    }
    samples.resize(n);
    return write_wav_file(out, samples);
}

// Answers every POST with `answer` after `delay`, on up to `threads`
// connections at once; writes its port to `port_file` and serves until killed.
inline int serve_stand_in(const std::string& port_file, std::string answer, std::chrono::milliseconds delay,
                          std::size_t threads) {
    httplib::Server server;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.Post(".*", [answer = std::move(answer), delay](const httplib::Request&, httplib::Response& res) {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        res.set_content(answer, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    if (!platform::write_file_atomic(port_file, std::to_string(port))) return 1;
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace sorvanta::bench
