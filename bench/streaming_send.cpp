// The streaming clients' send side: the 24 kHz PCM conversion and the time
// from the first audio frame until the sink acknowledges the end message,
// for Gradium (base64 JSON messages) and Speechmatics (binary frames), over
// ws:// and wss://, side by side with python3-websockets sending the same
// frames to the same in-process sink.
//
//   bench_streaming_send pcm WAV [RUNS]     times read_wav_samples_task
//   bench_streaming_send send WAV [RUNS]    the send phase, ours and python's
//   bench_streaming_send sink               a sink answering both services at
//                                           once; prints its port, runs until killed
#include "features/providers/provider.h"
#include "features/providers/request_audio.h"
#include "features/transcription/cloud/gradium.h"
#include "features/transcription/cloud/speechmatics.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/transport.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/websocket_stand_in.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sorvanta;
using Clock = std::chrono::steady_clock;
using test::WsStep;

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void report(const std::string& what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.1f ms, best %.1f ms (%zu runs)\n", what.c_str(), ms[ms.size() / 2], ms.front(), ms.size());
    std::fflush(stdout);
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int pcm(const std::string& wav_path, int runs) {
    const auto wav = read_bytes(wav_path);
    std::vector<double> ms;
    std::size_t size = 0;
    for (int i = 0; i <= runs; ++i) {
        const auto t0 = Clock::now();
        auto out = providers::read_wav_samples_task(wav);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!out) {
            std::fprintf(stderr, "%s\n", out.error().display().c_str());
            return 1;
        }
        size = out->size();
        if (i > 0) ms.push_back(took);  // the first run warms up
    }
    report("read_wav_samples_task " + std::to_string(size) + " bytes out", ms);
    std::printf("peak RSS %ld kB\n", peak_rss_kb());
    return 0;
}

// Each service's exchange as a sink plays it: acknowledge the start, take
// the audio, answer the end message at once.
test::WsScript sink_script(bool gradium) {
    if (gradium)
        return {WsStep::expect_frame(), WsStep::send(R"({"type":"ready"})"), WsStep::collect_until(R"({"type":"end_of_stream"})"),
                WsStep::send(R"({"type":"text","text":"ok","start_s":0})"), WsStep::send(R"({"type":"end_of_stream"})")};
    return {WsStep::expect_frame(), WsStep::send(R"({"message":"RecognitionStarted"})"), WsStep::collect_until("EndOfStream"),
            WsStep::send(R"({"message":"EndOfTranscript"})")};
}

// The send phase of each connection as the sink saw it: from the first audio
// frame to the end message.
std::vector<double> send_phases(const std::vector<test::WsConnection>& connections, std::size_t from) {
    std::vector<double> out;
    for (std::size_t i = from; i < connections.size(); ++i) {
        const auto& frames = connections[i].frames;
        if (frames.size() < 3) continue;
        // frames[0] is the start message; the end message is the last before the Close.
        std::size_t end = frames.size() - 1;
        while (end > 0 && frames[end].kind != test::WsFrame::Kind::text) --end;
        out.push_back(std::chrono::duration<double, std::milli>(frames[end].at - frames[1].at).count());
    }
    return out;
}

int send(const std::string& wav_path, int runs) {
    const auto wav = read_bytes(wav_path);
    test::TempDir dir;
    test::TestCa ca;
    const auto ca_file = ca.write_pem(dir.path() / "ca.pem");
    const std::string host = "sink.bench.test";

    // The exact bytes each service's frames are cut from, for the reference.
    providers::TranscriptionRequest probe;
    probe.audio_data = wav;
    auto prepared = providers::prepare_audio_for_provider(probe);
    if (!prepared) return 1;
    auto pcm24 = providers::read_wav_samples_task(*prepared);
    if (!pcm24) return 1;
    const std::string prepared_path = (dir.path() / "prepared.wav").string();
    const std::string pcm_path = (dir.path() / "audio.pcm").string();
    write_bytes(prepared_path, *prepared);
    write_bytes(pcm_path, *pcm24);

    for (bool tls : {false, true}) {
        for (bool gradium : {true, false}) {
            const char* name = gradium ? "gradium" : "speechmatics";
            std::unique_ptr<test::WebSocketStandIn> sink =
                tls ? std::make_unique<test::WebSocketStandIn>(sink_script(gradium), ca.issue({host}))
                    : std::make_unique<test::WebSocketStandIn>(sink_script(gradium));
            const std::string port = std::to_string(sink->port());
            const std::string base = tls ? "wss://" + host : sink->base_url();
            test::ScopedEnv route("SORVANTA_CONNECT_TO", host + ":443:127.0.0.1:" + port);
            test::ScopedEnv trust("SORVANTA_CA_FILE", ca_file.string());
            test::ScopedEnv endpoint(gradium ? "SORVANTA_ENDPOINT_GRADIUM" : "SORVANTA_ENDPOINT_SPEECHMATICS", base);
            platform::reload_transport_settings();

            std::shared_ptr<providers::TranscriptionProvider> provider;
            if (gradium) provider = std::make_shared<transcription::cloud::GradiumProvider>("k", "default", std::nullopt);
            else provider = std::make_shared<transcription::cloud::SpeechmaticsProvider>("k", "enhanced", std::nullopt);
            for (int i = 0; i <= runs; ++i) {
                providers::TranscriptionRequest request;
                request.audio_data = wav;
                if (auto r = provider->transcribe(std::move(request)); !r) {
                    std::fprintf(stderr, "%s\n", r.error().display().c_str());
                    return 1;
                }
            }
            auto ours = send_phases(sink->connections(), 1);

            std::vector<double> python;
            const std::string url = base + (gradium ? "/api/speech/asr" : "/v2");
            for (int i = 0; i <= runs; ++i) {
                std::vector<std::string> args = {SORVANTA_BENCH_DIR "/streaming_send_reference.py", name, url,
                                                 gradium ? pcm_path : prepared_path};
                if (tls) args.insert(args.end(), {ca_file.string(), host, port});
                auto run = platform::run_process("/usr/bin/python3", args);
                if (!run || run->exit_code != 0) {
                    std::fprintf(stderr, "reference failed: %s\n", run ? run->stderr_text.c_str() : run.error().c_str());
                    return 1;
                }
            }
            auto all = send_phases(sink->connections(), 0);
            python.assign(all.begin() + static_cast<long>(ours.size()) + 2, all.end());
            const std::string label = std::string(name) + (tls ? " wss" : " ws");
            report(label + " send phase, sorvanta", ours);
            report(label + " send phase, python3-websockets", python);
        }
    }
    platform::reload_transport_settings();
    return 0;
}

int sink() {
    // One sink per service; the whole-call benchmark points each at its own.
    test::WebSocketStandIn gradium(sink_script(true));
    test::WebSocketStandIn speechmatics(sink_script(false));
    std::printf("%d %d\n", gradium.port(), speechmatics.port());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (mode == "pcm" && argc > 2) return pcm(argv[2], runs);
    if (mode == "send" && argc > 2) return send(argv[2], runs);
    if (mode == "sink") return sink();
    std::fprintf(stderr, "usage: bench_streaming_send pcm|send WAV [RUNS] | sink\n");
    return 2;
}
