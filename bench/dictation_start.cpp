// A short dictation through the whole `transcribe` command against a
// loopback stand-in of an OpenAI-compatible endpoint that answers every
// request at once. The program has the parts bench/dictation_start.sh runs
// as separate processes:
//   bench_dictation_start write OUT SECONDS   writes OUT: SECONDS of espeak-ng speech (16 kHz mono 16-bit WAV)
//   bench_dictation_start serve PORT_FILE     the stand-in; writes its port to PORT_FILE, serves until killed
#include "speech_stand_in.h"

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

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) return write_input(argv[2], std::atof(argv[3]));
    if (mode == "serve" && argc == 3)
        return bench::serve_stand_in(argv[2], R"({"text":"Please send the quarterly report.","duration":5.0})",
                                     std::chrono::milliseconds(0), 8);
    std::fprintf(stderr, "usage: bench_dictation_start write OUT SECONDS | serve PORT_FILE\n");
    return 2;
}
