// The streaming clients' send side: the 24 kHz PCM conversion and the time
// from the first audio frame until the end message reaches the sink, for
// Gradium (base64 JSON messages) and Speechmatics (binary frames), over ws://
// and wss://, side by side with python3-websockets sending the same frames to
// the same in-process sink.
//
//   bench_streaming_send pcm WAV [RUNS]       times read_wav_samples_task
//   bench_streaming_send send WAV [ROUNDS]    the send phase: ours and python's
//                                             in turn, ROUNDS pairs after one
//                                             dropped pair; PASS/FAIL per goal
//   bench_streaming_send sink                 a sink answering both services at
//                                             once; prints its ports, runs until killed
//
// The sink of the send phase reads each message into one reused buffer and
// keeps only the arrival times and byte counts, so it is never what limits a
// sender. Temporary files go into a folder of their own, removed at the end.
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

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sorvanta;
using Clock = std::chrono::steady_clock;
using test::WsStep;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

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

long peak_rss_kb() {  // getrusage reports KiB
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
    std::printf("peak RSS %.1f MiB\n", static_cast<double>(peak_rss_kb()) / 1024);
    return 0;
}

// Each service's exchange as the whole-call sink plays it: acknowledge the
// start, take the audio, answer the end message at once.
test::WsScript sink_script(bool gradium) {
    if (gradium)
        return {WsStep::expect_frame(), WsStep::send(R"({"type":"ready"})"), WsStep::collect_until(R"({"type":"end_of_stream"})"),
                WsStep::send(R"({"type":"text","text":"ok","start_s":0})"), WsStep::send(R"({"type":"end_of_stream"})")};
    return {WsStep::expect_frame(), WsStep::send(R"({"message":"RecognitionStarted"})"), WsStep::collect_until("EndOfStream"),
            WsStep::send(R"({"message":"EndOfTranscript"})")};
}

// The send-phase sink: one thread per connection reading with Beast into a
// buffer it reuses, recording for each connection when the first audio
// message and the end message arrived and how many audio bytes came between.
class SendSink {
public:
    struct Phase {
        double ms = 0;
        std::size_t audio_bytes = 0;
        std::size_t audio_messages = 0;
    };

    SendSink(bool gradium, const test::LeafCertificate* leaf) : gradium_(gradium) {
        if (leaf) {
            tls_.emplace(ssl::context::tls_server);
            SSL_CTX_use_certificate(tls_->native_handle(), leaf->cert.get());
            SSL_CTX_use_PrivateKey(tls_->native_handle(), leaf->key.get());
        }
        acceptor_.open(tcp::v4());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        acceptor_.listen();
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~SendSink() {
        stopping_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        accept_thread_.join();
        for (auto& t : workers_) t.join();
    }
    SendSink(const SendSink&) = delete;
    SendSink& operator=(const SendSink&) = delete;

    int port() const { return acceptor_.local_endpoint().port(); }
    std::string base_url() const { return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()); }

    // The phase of the next connection to finish one; waits for it.
    std::optional<Phase> next_phase() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !phases_.empty(); })) return std::nullopt;
        Phase p = phases_.front();
        phases_.erase(phases_.begin());
        return p;
    }

private:
    void accept_loop() {
        for (;;) {
            tcp::socket socket(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            workers_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(tcp::socket socket) {
        if (tls_) {
            ssl::stream<tcp::socket&> stream(socket, *tls_);
            boost::system::error_code ec;
            stream.handshake(ssl::stream_base::server, ec);
            if (!ec) play(stream);
        } else {
            play(socket);
        }
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    template <class Stream>
    void play(Stream& stream) {
        ws::stream<Stream&> socket(stream);
        socket.read_message_max(64u * 1024 * 1024);
        boost::system::error_code ec;
        socket.accept(ec);
        if (ec) return;
        beast::flat_buffer in;
        socket.read(in, ec);  // the start message
        if (ec) return;
        in.consume(in.size());
        socket.text(true);
        socket.write(net::buffer(std::string_view(gradium_ ? R"({"type":"ready"})" : R"({"message":"RecognitionStarted"})")), ec);
        if (ec) return;
        Phase phase;
        Clock::time_point first{};
        for (;;) {
            socket.read(in, ec);
            if (ec) return;
            const auto at = Clock::now();
            const std::size_t size = in.size();
            // Audio is the long messages (Gradium) or the binary ones
            // (Speechmatics); the end message is a short text.
            const bool end = socket.got_text() && size < 128 &&
                             beast::buffers_to_string(in.data()).find(gradium_ ? "end_of_stream" : "EndOfStream") != std::string::npos;
            in.consume(size);
            if (end) {
                phase.ms = std::chrono::duration<double, std::milli>(at - first).count();
                break;
            }
            if (phase.audio_messages++ == 0) first = at;
            phase.audio_bytes += size;
        }
        if (gradium_) {
            socket.write(net::buffer(std::string_view(R"({"type":"text","text":"ok","start_s":0})")), ec);
            if (!ec) socket.write(net::buffer(std::string_view(R"({"type":"end_of_stream"})")), ec);
        } else {
            socket.write(net::buffer(std::string_view(R"({"message":"EndOfTranscript"})")), ec);
        }
        {
            std::lock_guard lock(mutex_);
            phases_.push_back(phase);
        }
        changed_.notify_all();
        while (!ec) {
            socket.read(in, ec);
            in.consume(in.size());
        }
    }

    bool gradium_;
    net::io_context ioc_;
    tcp::acceptor acceptor_{ioc_};
    std::optional<ssl::context> tls_;
    std::atomic<bool> stopping_{false};
    std::thread accept_thread_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Phase> phases_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Goals for ours / python3-websockets on the Gradium send phase; the
// Speechmatics figures are reported without one.
std::optional<double> goal_of(bool gradium, bool tls) {
    if (!gradium) return std::nullopt;
    return tls ? 0.7 : 0.5;
}

int send(const std::string& wav_path, int rounds) {
    const auto wav = read_bytes(wav_path);
    test::TempDir dir("bench-streaming-send");
    test::TestCa ca;
    const auto ca_file = ca.write_pem(dir.path() / "ca.pem");
    const std::string host = "sink.bench.test";
    const auto leaf = ca.issue({host});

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

    std::printf("send phase: first audio message to the end message at the sink, ms; ours and python3-websockets in turn,\n"
                "%d pairs after one dropped pair; ratio = ours / python per pair (median, range)\n", rounds);
    bool ok = true;
    for (bool tls : {false, true}) {
        for (bool gradium : {true, false}) {
            const char* name = gradium ? "gradium" : "speechmatics";
            SendSink sink(gradium, tls ? &leaf : nullptr);
            const std::string port = std::to_string(sink.port());
            const std::string base = tls ? "wss://" + host : sink.base_url();
            test::ScopedEnv route("SORVANTA_CONNECT_TO", host + ":443:127.0.0.1:" + port);
            test::ScopedEnv trust("SORVANTA_CA_FILE", ca_file.string());
            test::ScopedEnv endpoint(gradium ? "SORVANTA_ENDPOINT_GRADIUM" : "SORVANTA_ENDPOINT_SPEECHMATICS", base);
            platform::reload_transport_settings();

            std::shared_ptr<providers::TranscriptionProvider> provider;
            if (gradium) provider = std::make_shared<transcription::cloud::GradiumProvider>("k", "default", std::nullopt);
            else provider = std::make_shared<transcription::cloud::SpeechmaticsProvider>("k", "enhanced", std::nullopt);
            const std::string url = base + (gradium ? "/api/speech/asr" : "/v2");
            std::vector<std::string> args = {SORVANTA_BENCH_DIR "/streaming_send_reference.py", name, url,
                                             gradium ? pcm_path : prepared_path};
            if (tls) args.insert(args.end(), {ca_file.string(), host, port});

            std::vector<double> ours, python, ratios;
            for (int round = 0; round <= rounds; ++round) {
                providers::TranscriptionRequest request;
                request.audio_data = wav;
                if (auto r = provider->transcribe(std::move(request)); !r) {
                    std::fprintf(stderr, "%s\n", r.error().display().c_str());
                    return 1;
                }
                auto mine = sink.next_phase();
                auto run = platform::run_process("/usr/bin/python3", args);
                if (!run || run->exit_code != 0) {
                    std::fprintf(stderr, "reference failed: %s\n", run ? run->stderr_text.c_str() : run.error().c_str());
                    return 1;
                }
                auto theirs = sink.next_phase();
                if (!mine || !theirs) {
                    std::fprintf(stderr, "the sink saw no end message\n");
                    return 1;
                }
                if (mine->audio_bytes != theirs->audio_bytes || mine->audio_messages != theirs->audio_messages) {
                    std::printf("FAIL %s: the two sides sent different audio (%zu bytes in %zu messages, python %zu in %zu)\n",
                                name, mine->audio_bytes, mine->audio_messages, theirs->audio_bytes, theirs->audio_messages);
                    ok = false;
                }
                if (round == 0) continue;  // the first pair warms up
                ours.push_back(mine->ms);
                python.push_back(theirs->ms);
                ratios.push_back(mine->ms / theirs->ms);
            }
            const std::string label = std::string(name) + (tls ? " wss" : " ws");
            const double ratio = median(ratios);
            std::printf("%s: ours median %.1f ms, python3-websockets median %.1f ms, ratio %.2f (range %.2f-%.2f)",
                        label.c_str(), median(ours), median(python), ratio, *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()));
            if (auto goal = goal_of(gradium, tls)) {
                const bool met = ratio <= *goal;
                ok = ok && met;
                std::printf(" -> %s (goal <= %.2f)\n", met ? "PASS" : "FAIL", *goal);
            } else {
                std::printf(" (no goal)\n");
            }
            std::fflush(stdout);
        }
    }
    platform::reload_transport_settings();
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    return ok ? 0 : 1;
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
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    if (mode == "pcm" && argc > 2) return pcm(argv[2], runs);
    if (mode == "send" && argc > 2) return send(argv[2], runs);
    if (mode == "sink") return sink();
    std::fprintf(stderr, "usage: bench_streaming_send pcm WAV [RUNS] | send WAV [ROUNDS] | sink\n");
    return 2;
}
