// `meetings import` of a long recording through the built command, against a
// loopback Groq stand-in that answers every segment at once.
//
// Input: a handful of espeak-ng phrases repeated with 1-3 s of silence
// between them (16 kHz mono WAV), 60 minutes by default. Reports the wall
// time, the decode and segmentation stages (from the command's own log
// timestamps), the number of segments and the peak memory
// (/usr/bin/time -v), side by side with the references:
//   decoding:     ffmpeg -v error -i long.wav -ac 1 -ar 16000 -f s16le -y /dev/null
//   segmentation: bench_vad neural long.wav (the voice-activity scoring of the same samples)
// Targets:
//   import overhead per segment (wall - decode - segmentation) / segments <= 5 ms
//   decode + segmentation <= 1.2 x (ffmpeg + bench_vad)
//   peak RSS - idle RSS (`sorvanta-cli --version`) <= 2.5 x the 16 kHz PCM size
//
// Usage: bench_meeting_import [minutes=60]   (build sorvanta-cli and bench_vad first)
#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "platform/files.h"
#include "platform/process.h"

#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace sorvanta;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

int write_input(const fs::path& out, double minutes) {
    const std::vector<std::string> phrases{
        "Good morning everyone, thanks for joining the weekly sync.",
        "The quarterly report shows steady growth in every region.",
        "We still need a decision on the hiring plan for the second half.",
        "Let us review the open action items before we close.",
        "Thanks, that is all for today.",
    };
    std::vector<std::vector<int16_t>> spoken;
    for (const auto& phrase : phrases) {
        auto file = platform::TempFile::create("bench-phrase-", ".wav");
        if (!file) return 1;
        file->close();
        const std::string command = "espeak-ng -s 150 -w " + quoted(file->path()) + " '" + phrase + "'";
        if (std::system(command.c_str()) != 0) return 1;
        auto decoded = audio::decode_audio_file(file->path().string());
        if (!decoded) return 1;
        spoken.push_back(std::move(decoded->samples));
    }
    const std::size_t n = static_cast<std::size_t>(minutes * 60 * 16000);
    std::vector<int16_t> samples;
    samples.reserve(n + 16000 * 30);
    std::mt19937 rng(7);
    for (std::size_t i = 0; samples.size() < n; ++i) {
        const auto& phrase = spoken[i % spoken.size()];
        samples.insert(samples.end(), phrase.begin(), phrase.end());
        samples.insert(samples.end(), 16000 * (1 + rng() % 3), 0);  // a pause of 1-3 s
    }
    samples.resize(n);
    auto wav = audio::write_wav_bytes(samples);
    if (!wav) return 1;
    auto written =
        platform::write_file_atomic(out, std::string_view(reinterpret_cast<const char*>(wav->data()), wav->size()));
    return written ? 0 : 1;
}

// "Maximum resident set size (kbytes): N" of a /usr/bin/time -v report, in MiB.
double peak_rss_mib(const fs::path& report) {
    std::smatch m;
    const std::string text = slurp(report);
    if (!std::regex_search(text, m, std::regex("Maximum resident set size \\(kbytes\\): (\\d+)"))) return -1;
    return std::stod(m[1]) / 1024.0;
}

// Seconds of the day of the first log line holding `message` ("...T10:00:00.123456Z ...").
double log_time(const std::string& log, const std::string& message) {
    std::istringstream lines(log);
    std::string line;
    const std::regex stamp("T(\\d\\d):(\\d\\d):(\\d\\d\\.\\d+)Z");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (line.find(message) != std::string::npos && std::regex_search(line, m, stamp))
            return std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stod(m[3]);
    }
    return -1;
}

double best_of(int runs, const std::string& command) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        best = std::min(best, seconds_since(t));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write") return write_input(argv[2], std::atof(argv[3]));
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    auto exe = platform::current_exe();
    if (!exe) return 1;
    const fs::path bench_dir = exe->parent_path();
    const fs::path cli = bench_dir.parent_path() / "sorvanta-cli";
    const fs::path bench_vad = bench_dir / "bench_vad";
    if (!fs::exists(cli)) {
        std::fprintf(stderr, "build sorvanta-cli first (%s)\n", cli.c_str());
        return 1;
    }

    char pattern[] = "/tmp/bench-meeting-import-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    const fs::path input = dir / "long.wav";
    // Made by a child run, so its memory is not part of any measurement here.
    if (std::system((quoted(fs::path(argv[0])) + " --write " + quoted(input) + " " + std::to_string(minutes)).c_str()) != 0)
        return 1;
    const double pcm_mib = static_cast<double>(fs::file_size(input) - 44) / (1024.0 * 1024.0);

    httplib::Server server;
    std::atomic<int> requests{0};
    server.Post("/openai/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(R"({"text":"hello there"})", "application/json");
    });
    // Answers go out in one piece: no wait for the client's delayed ACK.
    server.set_tcp_nodelay(true);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    ::setenv("SORVANTA_DATA_DIR", (dir / "data").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("SORVANTA_ENDPOINT_GROQ", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv("SORVANTA_LOG", "info", 1);
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("SORVANTA_GROQ_API_KEY");
    fs::create_directories(dir / "home");

    // The data folder and its database exist before the measured run, as
    // they do for every import but the very first.
    if (std::system((quoted(cli) + " meetings list >/dev/null 2>&1").c_str()) != 0) return 1;
    const std::string idle = "/usr/bin/time -v -o " + quoted(dir / "idle.txt") + " " + quoted(cli) + " --version >/dev/null";
    if (std::system(idle.c_str()) != 0) return 1;
    const std::string run = "/usr/bin/time -v -o " + quoted(dir / "import.txt") + " " + quoted(cli) +
                            " --format json meetings import --provider groq --api-key k " + quoted(input) + " >" +
                            quoted(dir / "out.json") + " 2>" + quoted(dir / "err.log");
    const auto t = Clock::now();
    if (std::system(run.c_str()) != 0) {
        std::fprintf(stderr, "import failed; see %s\n", (dir / "err.log").c_str());
        return 1;
    }
    const double wall_s = seconds_since(t);
    server.stop();
    listener.join();

    const std::string log = slurp(dir / "err.log");
    const double files_at = log_time(log, "Created meeting notes file");
    const double decoded_at = log_time(log, "Decoded import audio");
    const double segmented_at = log_time(log, "VAD segmentation complete");
    std::smatch m;
    const std::string out = slurp(dir / "out.json");
    const int segments = std::regex_search(out, m, std::regex("\"segments\": (\\d+)")) ? std::stoi(m[1]) : -1;
    if (files_at < 0 || decoded_at < 0 || segmented_at < 0 || segments <= 0) {
        std::fprintf(stderr, "could not read the stages from %s\n", (dir / "err.log").c_str());
        return 1;
    }
    const double decode_s = decoded_at - files_at;
    const double segment_s = segmented_at - decoded_at;
    const double idle_mib = peak_rss_mib(dir / "idle.txt");
    const double peak_mib = peak_rss_mib(dir / "import.txt");

    const double ffmpeg_s = best_of(3, "ffmpeg -v error -i " + quoted(input) + " -ac 1 -ar 16000 -f s16le -y /dev/null");
    double vad_s = -1;
    if (fs::exists(bench_vad)) {
        const fs::path vad_out = dir / "vad.txt";
        ::unsetenv("SORVANTA_LOG");
        if (std::system((quoted(bench_vad) + " neural " + quoted(input) + " >" + quoted(vad_out)).c_str()) == 0) {
            const std::string text = slurp(vad_out);
            if (std::regex_search(text, m, std::regex("frames in ([0-9.]+) s"))) vad_s = std::stod(m[1]);
        }
    }

    const double overhead_ms = (wall_s - decode_s - segment_s) / segments * 1000.0;
    std::printf("input: %.0f min of speech and pauses, 16 kHz PCM %.1f MiB\n", minutes, pcm_mib);
    std::printf("import: wall %.2f s | decode %.2f s | segmentation %.2f s | %d segments (%d requests)\n", wall_s,
                decode_s, segment_s, segments, requests.load());
    std::printf("overhead per segment: %.2f ms (target <= 5)\n", overhead_ms);
    std::printf("references: ffmpeg decode %.2f s (best of 3) | bench_vad neural %.2f s\n", ffmpeg_s, vad_s);
    if (ffmpeg_s > 0 && vad_s > 0)
        std::printf("decode + segmentation %.2f s = %.2f x references %.2f s (target <= 1.2)\n", decode_s + segment_s,
                    (decode_s + segment_s) / (ffmpeg_s + vad_s), ffmpeg_s + vad_s);
    std::printf("peak RSS %.0f MiB, idle %.0f MiB: %.2f x PCM above idle (target <= 2.5)\n", peak_mib, idle_mib,
                (peak_mib - idle_mib) / pcm_mib);
    if (std::getenv("SORVANTA_BENCH_KEEP") != nullptr) {
        std::printf("kept %s (the command's log is err.log)\n", dir.c_str());
        return 0;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
