// Decoding and upload encoding, driven from the command line so that
// bench/audio_codecs.sh can time them against the ffmpeg program:
//
//   bench_audio_codecs decode FILE          decode_audio_file to 16 kHz mono
//   bench_audio_codecs encode FILE.wav OUT  encode_opus_ogg of a 16 kHz mono WAV
//
// Each prints one line with the sample count, the output size and the time
// spent in the measured call.
#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace sorvanta;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int usage() {
    std::fprintf(stderr, "usage: bench_audio_codecs decode FILE | encode FILE.wav OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    if (mode == "decode") {
        auto t0 = std::chrono::steady_clock::now();
        auto decoded = audio::decode_audio_file(argv[2]);
        const double took = seconds_since(t0);
        if (!decoded) {
            std::fprintf(stderr, "%s\n", decoded.error().display().c_str());
            return 1;
        }
        std::printf("decoded %zu samples (%.1f s of audio) in %.3f s\n", decoded->samples.size(), decoded->duration_s, took);
        return 0;
    }
    if (mode == "encode" && argc >= 4) {
        // The WAV is read by the same decoder the program uses (a WAV at
        // 16 kHz mono passes through unchanged); only the encode is timed.
        auto decoded = audio::decode_audio_file(argv[2]);
        if (!decoded) {
            std::fprintf(stderr, "%s\n", decoded.error().display().c_str());
            return 1;
        }
        auto t0 = std::chrono::steady_clock::now();
        auto ogg = audio::encode_opus_ogg(decoded->samples);
        const double took = seconds_since(t0);
        if (!ogg) {
            std::fprintf(stderr, "%s\n", ogg.error().display().c_str());
            return 1;
        }
        std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(ogg->data()), static_cast<std::streamsize>(ogg->size()));
        std::printf("encoded %zu samples into %zu bytes in %.3f s\n", decoded->samples.size(), ogg->size(), took);
        return 0;
    }
    return usage();
}
