// A short dictation through the whole `transcribe` command against a
// loopback stand-in of an OpenAI-compatible endpoint that answers every
// request at once. The program has the parts bench/dictation_start.sh runs
// as separate processes:
//   bench_dictation_start write OUT SECONDS   writes OUT: SECONDS of espeak-ng speech (16 kHz mono 16-bit WAV)
//   bench_dictation_start serve PORT_FILE     the stand-in; writes its port to PORT_FILE, serves until killed
#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "platform/files.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace sorvanta;

namespace {

int write_input(const std::string& out, double seconds) {
    // Real speech, repeated to the requested length.
    auto speech_file = platform::TempFile::create("bench-speech-", ".wav");
    if (!speech_file) return 1;
    speech_file->close();
    std::string command = "espeak-ng -s 160 -w " + speech_file->path().string() +
                          " 'Please send the quarterly report to the whole team before Friday, and add a short "
                          "summary of the numbers at the top.'";
    if (std::system(command.c_str()) != 0) return 1;
    auto speech = audio::decode_audio_file(speech_file->path().string());
    if (!speech || speech->samples.empty()) return 1;
    const auto n = static_cast<std::size_t>(seconds * 16000);
    std::vector<int16_t> samples;
    samples.reserve(n);
    while (samples.size() < n) samples.insert(samples.end(), speech->samples.begin(), speech->samples.end());
    samples.resize(n);
    auto wav = audio::write_wav_bytes(samples);
    if (!wav) return 1;
    auto written = platform::write_file_atomic(out, std::string_view(reinterpret_cast<const char*>(wav->data()), wav->size()));
    return written ? 0 : 1;
}

int serve(const std::string& port_file) {
    httplib::Server server;
    server.Post(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"text":"Please send the quarterly report.","duration":5.0})", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    if (!platform::write_file_atomic(port_file, std::to_string(port))) return 1;
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) return write_input(argv[2], std::atof(argv[3]));
    if (mode == "serve" && argc == 3) return serve(argv[2]);
    std::fprintf(stderr, "usage: bench_dictation_start write OUT SECONDS | serve PORT_FILE\n");
    return 2;
}
