// A short dictation through the whole `transcribe` command against a
// loopback stand-in of an OpenAI-compatible endpoint that answers every
// request at once. The program has the parts bench/dictation_start.sh runs
// as separate processes:
//   bench_dictation_start write OUT SECONDS   writes OUT: SECONDS of espeak-ng speech (16 kHz mono 16-bit WAV)
//   bench_dictation_start serve PORT_FILE     the stand-in; writes its port to PORT_FILE, serves until killed
//   bench_dictation_start opus WAV RUNS       the upload's Opus encoding alone: WAV's samples plus the
//                                             200 ms of silence the preparation appends, encoded RUNS
//                                             times in this process; prints the median and the fastest in ms
#include "features/audio/wav.h"
#include "speech_stand_in.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace sorvanta;

namespace {

int write_input(const std::string& out, double seconds) {
    // Real speech, repeated to the requested length.
    auto speech = bench::espeak_samples(160, "Please send the quarterly report to the whole team before Friday, "
                                             "and add a short summary of the numbers at the top.");
    if (!speech) return 1;
    const auto n = static_cast<std::size_t>(seconds * 16000);
    std::vector<int16_t> samples;
    samples.reserve(n);
    while (samples.size() < n) samples.insert(samples.end(), speech->begin(), speech->end());
    samples.resize(n);
    return bench::write_wav_file(out, samples);
}

int time_opus(const std::string& wav_path, int runs) {
    const auto bytes = platform::read_file(wav_path);
    if (!bytes) return 1;
    const auto wav = audio::parse_wav(std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
    if (!wav) return 1;
    auto samples = audio::read_wav_i16(*wav);
    if (!samples) return 1;
    samples->resize(samples->size() + 3200, 0);
    std::vector<double> ms;
    for (int i = 0; i <= runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!audio::encode_opus_ogg(*samples)) return 1;
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (i > 0) ms.push_back(took.count());  // the first run warms the library up
    }
    std::ranges::sort(ms);
    std::printf("%.1f %.1f\n", ms[ms.size() / 2], ms.front());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) return write_input(argv[2], std::atof(argv[3]));
    if (mode == "serve" && argc == 3)
        return bench::serve_stand_in(argv[2], R"({"text":"Please send the quarterly report.","duration":5.0})",
                                     std::chrono::milliseconds(0), 8);
    if (mode == "opus" && argc == 4 && std::atoi(argv[3]) > 0) return time_opus(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: bench_dictation_start write OUT SECONDS | serve PORT_FILE | opus WAV RUNS\n");
    return 2;
}
