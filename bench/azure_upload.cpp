// One Azure AI Speech transcription of a long chunk over TLS, against a
// loopback stand-in that answers at once.
//
//   bench_azure_upload serve <cert.pem> <key.pem>
//       a TLS server presenting the given certificate: POST to the
//       transcription path is answered with a short transcript; prints the
//       port, then serves until killed
//   bench_azure_upload transcribe <chunk.wav>
//       sends the chunk with the program's Azure client to
//       https://res.cognitiveservices.azure.com (route it to the stand-in
//       with SORVANTA_CONNECT_TO and trust its CA with SORVANTA_CA_FILE);
//       prints the transcript and the wall time
#include "features/transcription/cloud/azure_speech.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kAnswer =
    R"({"durationMilliseconds":300000,"combinedPhrases":[{"text":"bench transcript"}],)"
    R"("phrases":[{"text":"bench transcript","offsetMilliseconds":0,"durationMilliseconds":300000,"speaker":1}]})";

int serve(const char* cert, const char* key) {
    httplib::SSLServer server(cert, key);
    if (!server.is_valid()) {
        std::fprintf(stderr, "cannot load %s / %s\n", cert, key);
        return 1;
    }
    server.Post("/speechtotext/transcriptions:transcribe", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kAnswer, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::printf("%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

int transcribe(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> wav(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    if (wav.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    sorvanta::settings::AzureSpeechConfig config;
    config.api_key = "bench-key";
    config.endpoint = "https://res.cognitiveservices.azure.com";
    sorvanta::transcription::cloud::AzureSpeechProvider provider(config,
                                                                 sorvanta::transcription::cloud::AzureSpeechProvider::build_client());
    sorvanta::providers::TranscriptionRequest request;
    request.audio_path = path;
    request.audio_data = std::move(wav);
    const auto start = std::chrono::steady_clock::now();
    auto outcome = provider.transcribe(std::move(request));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().display().c_str());
        return 1;
    }
    std::printf("azure_upload: \"%s\" in %.1f ms\n", outcome->text.c_str(), ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 4) return serve(argv[2], argv[3]);
    if (mode == "transcribe" && argc == 3) return transcribe(argv[2]);
    std::fprintf(stderr, "usage: %s serve <cert.pem> <key.pem> | transcribe <chunk.wav>\n", argv[0]);
    return 2;
}
