// The upload path of the cloud clients: time per request and peak memory of
// a multipart form, a raw body and a base64 JSON body, and the base64
// encoder alone. The stand-in is a loopback server in this program that
// reads and discards every body and answers at once with one JSON text that
// every client here accepts. See bench/cloud_upload.sh for the side-by-side
// runs with curl and coreutils.
//
//   bench_cloud_upload write DIR              chunk.wav (300 s), big.wav (3000 s), body.json
//   bench_cloud_upload serve                  prints the port, serves until killed
//   bench_cloud_upload time CASE              20 requests with the 300 s WAV
//   bench_cloud_upload time preparation       the audio preparation alone
//   bench_cloud_upload memory CASE            one request with the 3000 s WAV
//   bench_cloud_upload base64 DIR             our encoder on both WAVs
// CASE: multipart, raw, base64-json.
#include "features/audio/wav.h"
#include "features/providers/provider.h"
#include "features/providers/request_audio.h"
#include "features/transcription/cloud/cloudflare.h"
#include "features/transcription/cloud/deepgram.h"
#include "features/transcription/cloud/openai_compatible.h"
#include "platform/hashes.h"
#include "platform/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace sorvanta;

namespace {

// Accepted by the OpenAI-compatible, Deepgram and Cloudflare Whisper readers.
constexpr const char* kAnswer =
    R"({"text":"x","metadata":{"duration":1},"results":{"channels":[]},"result":{"text":"x"},"success":true})";

// ---------------------------------------------------------------- stand-in

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The whole header block is lowered, so header names match however the client cases them, and
// values such as "Chunked" or "100-Continue" compare equal too. The cast to unsigned char keeps
// tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One keep-alive connection: requests with a Content-Length or a chunked
// body, each body read and dropped (or kept in `save` for the first one).
void serve_connection(int fd, std::string* save) {
    Socket socket(fd);
    // A 1 MiB receive buffer, reused for every recv on this connection.
    std::vector<char> buffer(1 << 20);
    std::string pending;
    // Appends the next recv to `pending`; false once the peer closes or recv fails, which ends the
    // connection.
    auto fill = [&]() -> bool {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return false;
        pending.append(buffer.data(), static_cast<size_t>(n));
        return true;
    };
    // Drops `count` bytes of body, from `pending` first.
    auto drop = [&](size_t count, std::string* keep) -> bool {
        // Once `pending` is empty, recv is capped at the bytes still owed, so it never reads past
        // this body into a pipelined next request. With `keep` set, every dropped byte is also
        // copied there.
        while (count > 0) {
            if (pending.empty()) {
                ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), count), 0);
                if (n <= 0) return false;
                if (keep) keep->append(buffer.data(), static_cast<size_t>(n));
                count -= static_cast<size_t>(n);
                continue;
            }
            size_t take = std::min(count, pending.size());
            if (keep) keep->append(pending, 0, take);
            pending.erase(0, take);
            count -= take;
        }
        return true;
    };
    // Reads one CRLF-terminated line (a chunk size, or the CRLF after a chunk) and removes it and
    // its CRLF from `pending`.
    auto line = [&](std::string& out) -> bool {
        size_t at;
        while ((at = pending.find("\r\n")) == std::string::npos)
            if (!fill()) return false;
        out = pending.substr(0, at);
        pending.erase(0, at + 2);
        return true;
    };
    // One pass per request on the keep-alive connection; it returns only when the peer closes or a
    // read or write fails.
    for (;;) {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return;
        // Bytes after the blank line stay in `pending`: they are the start of the body and are
        // consumed by `drop` before any further recv.
        const std::string head = lower(pending.substr(0, end));
        pending.erase(0, end + 4);
        // The head starts with the request line, so every header follows a CRLF. `from` skips
        // CRLF, name and colon: for "content-length" that is 2 + 14 + 1 = 17 bytes. Leading blanks
        // are trimmed, and a missing header gives an empty string.
        auto header = [&](const std::string& name) -> std::string {
            size_t at = head.find("\r\n" + name + ":");
            if (at == std::string::npos) return "";
            size_t from = at + 3 + name.size();
            size_t to = head.find("\r\n", from);
            std::string v = head.substr(from, to == std::string::npos ? std::string::npos : to - from);
            v.erase(0, v.find_first_not_of(' '));
            return v;
        };
        // A client that sent Expect: 100-continue holds back its body until this interim answer
        // arrives.
        if (header("expect") == "100-continue" && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
        // Only the first body is kept. After it, `save` is no longer empty, so every later body on
        // any connection is simply dropped.
        std::string* keep = save != nullptr && save->empty() ? save : nullptr;
        if (header("transfer-encoding").find("chunked") != std::string::npos) {
            for (;;) {
                std::string size_line;
                if (!line(size_line)) return;
                // Chunk sizes are hex: "1a" gives 26. Parsing stops at the first non-hex
                // character, so a ";ext" after the size is ignored.
                size_t size = std::strtoul(size_line.c_str(), nullptr, 16);
                if (!drop(size, keep)) return;
                std::string crlf;
                // After a data chunk this is the CRLF that closes it. After the zero-size chunk it
                // is the blank line that ends the body.
                if (!line(crlf)) return;
                if (size == 0) break;
            }
        } else if (!drop(std::strtoull(header("content-length").c_str(), nullptr, 10), keep)) {
            return;
        }
        // The answer carries a Content-Length so the keep-alive client knows where it ends and can
        // reuse the connection.
        const std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ") +
                                   std::to_string(std::strlen(kAnswer)) + "\r\n\r\n" + kAnswer;
        if (!send_all(fd, answer)) return;
    }
}

class StandIn {
public:
    // The sockaddr is zeroed, so sin_port is 0 and the kernel picks a free loopback port;
    // getsockname then reads it back. A bind or listen failure ends the whole process with status
    // 1.
    explicit StandIn(std::string* save = nullptr) : listener_(::socket(AF_INET, SOCK_STREAM, 0)), save_(save) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int yes = 1;
        ::setsockopt(listener_.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.fd(), 16) != 0) {
            std::perror("stand-in");
            std::exit(1);
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The accept loop runs on a detached thread and stops when accept fails. Each connection
        // gets its own detached thread, and all of them share the same `save_` string.
        std::thread([this] {
            for (;;) {
                int fd = ::accept(listener_.fd(), nullptr, nullptr);
                if (fd < 0) return;
                std::thread(serve_connection, fd, save_).detach();
            }
        }).detach();
    }
    int port() const { return port_; }
    // This URL is what point_every_service_at writes into the endpoint variables.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    Socket listener_;
    std::string* save_;
    int port_ = 0;
};

// ---------------------------------------------------------------- inputs

// A 16 kHz mono 16-bit WAV of noisy speech-like level, `seconds` long.
audio::Bytes make_wav(int seconds) {
    // 16000 samples per second of 16-bit audio: 300 s gives 4.8 million samples, or 9.6 MB, which
    // is the size printed in the reports.
    std::vector<int16_t> samples(static_cast<size_t>(seconds) * 16000);
    // The fixed seed makes every run produce the same bytes.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(std::clamp(noise(random) + 8000.0f * std::sin(static_cast<float>(i) * 0.05f),
                                                     -30000.0f, 30000.0f));
    return *audio::write_wav_i16(audio::WavFormat{}, samples);
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------- cases

struct Case {
    // The name given on the command line.
    const char* name;
    // The label printed in the reports.
    const char* what;
    // Builds a fresh provider. Each call also builds its own HTTP client.
    std::function<providers::ProviderPtr()> make;
};

void point_every_service_at(const std::string& url) {
    for (const char* id : {"OPENAI", "MISTRAL", "DEEPGRAM", "CLOUDFLARE", "BASETEN"})
        ::setenv((std::string("SORVANTA_ENDPOINT_") + id).c_str(), url.c_str(), 1);
}

std::vector<Case> cases() {
    auto client = [] { return platform::http::build_http_client(); };
    return {
        {"multipart", "multipart (OpenAI-compatible client)",
         [=] { return std::make_shared<transcription::cloud::OpenAiProvider>("k", "whisper-1", std::nullopt, client()); }},
        {"raw", "raw body (Deepgram client)",
         [=] {
             return std::make_shared<transcription::cloud::DeepgramProvider>("k", "nova-3", std::nullopt, true, client());
         }},
        {"base64-json", "base64 JSON (Cloudflare Whisper form)",
         [=] {
             return std::make_shared<transcription::cloud::CloudflareProvider>(
                 "k", "acc1", "@cf/openai/whisper-large-v3-turbo", std::nullopt, client());
         }},
    };
}

const Case& find_case(const std::string& name) {
    // The case table is built once, on first lookup. An unknown name exits with 2, the same status
    // as the usage message.
    static const auto all = cases();
    for (const auto& c : all)
        if (name == c.name) return c;
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    std::exit(2);
}

// Takes the WAV by value, so the caller decides whether it is copied or moved into the request.
providers::TranscriptionRequest request_for(audio::Bytes wav) {
    providers::TranscriptionRequest request;
    request.audio_path = "chunk.wav";
    request.audio_data = std::move(wav);
    request.mime_type = "audio/wav";
    request.file_extension = "wav";
    return request;
}

// Returns the number after the field name in /proc/self/status, in kB: "VmRSS:   12345 kB" gives
// 12345, because atol skips the blanks and stops at " kB". A field that is not found gives 0.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The vector is taken by value and sorted. The median is element size/2, which with 20 runs is the
// upper of the two middle values.
void report(const char* what, std::vector<double> ms, const char* size) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s %s: median %.1f ms, best %.1f ms (%zu runs)\n", what, size, ms[ms.size() / 2], ms.front(), ms.size());
}

int time_case(const Case& c) {
    StandIn server;
    point_every_service_at(server.url());
    const audio::Bytes wav = make_wav(300);
    auto provider = c.make();
    std::vector<double> ms;
    // 21 requests, of which the last 20 are timed.
    for (int i = 0; i < 21; ++i) {
        auto request = request_for(wav);  // the copy is the caller's, made before the clock starts
        auto start = std::chrono::steady_clock::now();
        auto outcome = provider->transcribe(std::move(request));
        double took = ms_since(start);
        if (!outcome) {
            std::fprintf(stderr, "%s failed: %s\n", c.name, outcome.error().display().c_str());
            return 1;
        }
        if (i > 0) ms.push_back(took);  // the first one warms up
    }
    report(c.what, ms, "9.6 MB per request");
    return 0;
}

// The audio preparation alone, which every request above includes.
int time_preparation() {
    const audio::Bytes wav = make_wav(300);
    std::vector<double> ms;
    // 11 runs, of which the first is dropped and 10 are reported.
    for (int i = 0; i < 11; ++i) {
        auto request = request_for(wav);
        auto start = std::chrono::steady_clock::now();
        auto prepared = providers::prepare_audio_for_provider(request);
        double took = ms_since(start);
        if (!prepared) return 1;
        if (i > 0) ms.push_back(took);
    }
    report("audio preparation alone", ms, "9.6 MB");
    return 0;
}

int memory_case(const Case& c) {
    StandIn server;
    point_every_service_at(server.url());
    auto provider = c.make();
    // 3000 s of audio is a 96 MB WAV.
    auto request = request_for(make_wav(3000));
    const double wav_mb = static_cast<double>(request.audio_data->size()) / 1e6;
    // The request is built: measure from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long baseline = status_kb("VmRSS:");
    auto outcome = provider->transcribe(std::move(request));
    const long peak = status_kb("VmHWM:");
    if (!outcome) {
        std::fprintf(stderr, "%s failed: %s\n", c.name, outcome.error().display().c_str());
        return 1;
    }
    // The kB difference is converted to decimal MB, the same unit as wav_mb: 100000 kB gives 102.4
    // MB.
    const double above_mb = static_cast<double>(peak - baseline) * 1024.0 / 1e6;
    std::printf("%s, %.1f MB WAV: peak RSS %.1f MB above the built request = %.2fx the WAV\n", c.what, wav_mb, above_mb,
                above_mb / wav_mb);
    return 0;
}

int write_inputs(const std::string& dir) {
    const audio::Bytes chunk = make_wav(300);
    write_file(dir + "/chunk.wav", std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
    {
        // The 96 MB buffer lives in its own block, so it is freed before the request below.
        const audio::Bytes big = make_wav(3000);
        write_file(dir + "/big.wav", std::string_view(reinterpret_cast<const char*>(big.data()), big.size()));
    }
    // The JSON body the Cloudflare Whisper form sends for the chunk.
    // (The stand-in's threads outlive this function; so do the server and the text.)
    static std::string body;
    static StandIn server(&body);
    point_every_service_at(server.url());
    auto outcome = find_case("base64-json").make()->transcribe(request_for(chunk));
    if (!outcome) {
        std::fprintf(stderr, "body: %s\n", outcome.error().display().c_str());
        return 1;
    }
    write_file(dir + "/body.json", body);
    return 0;
}

int base64_bench(const std::string& dir) {
    for (const char* name : {"chunk.wav", "big.wav"}) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        // Reads the files that `write` left in DIR.
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<double> ms;
        size_t length = 0;
        for (int i = 0; i < 11; ++i) {
            auto start = std::chrono::steady_clock::now();
            // A new string on every run, so each encode starts from empty. Base64 output is about
            // 4/3 of the input: 9.6 MB gives 12.8 MB.
            std::string out;
            platform::base64_append(out, bytes);
            double took = ms_since(start);
            length = out.size();
            if (i > 0) ms.push_back(took);
        }
        char size[64];
        std::snprintf(size, sizeof size, "%s %.1f MB -> %.1f MB", name, static_cast<double>(bytes.size()) / 1e6,
                      static_cast<double>(length) / 1e6);
        report("base64 (ours, in memory)", ms, size);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string arg = argc > 2 ? argv[2] : "";
    if (mode == "write" && !arg.empty()) return write_inputs(arg);
    // Tested before the general `time` line, so "preparation" is never looked up as a case name.
    if (mode == "time" && arg == "preparation") return time_preparation();
    if (mode == "time" && !arg.empty()) return time_case(find_case(arg));
    if (mode == "memory" && !arg.empty()) return memory_case(find_case(arg));
    if (mode == "base64" && !arg.empty()) return base64_bench(arg);
    // The server lives on main's stack while main sleeps forever. The port is flushed at once so
    // that a script reading the pipe sees it.
    if (mode == "serve") {
        StandIn server;
        std::printf("%d\n", server.port());
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::fprintf(stderr, "usage: %s write DIR | serve | time CASE | memory CASE | base64 DIR\n", argv[0]);
    return 2;
}
