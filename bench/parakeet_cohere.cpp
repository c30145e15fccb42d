// Real-time factor of the Parakeet and Cohere engines on random-weight models
// with the real models' layer widths, and the share of the time spent outside
// ONNX Runtime's Run (our own work: tensors, decoding loops, text).
//
// usage: bench_parakeet_cohere [--models DIR] [--seconds S] [--runs N]
//   DIR defaults to $TMPDIR/sorvanta-bench-engines; the models are generated
//   there with bench/make_parakeet_cohere_bench_models.py when missing.
#include "platform/files.h"
#include "platform/process.h"
#include "speech_models/accelerator_choice.h"
#include "speech_models/onnx/cohere.h"
#include "speech_models/onnx/ort.h"
#include "speech_models/onnx/parakeet.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace sorvanta;
using namespace sorvanta::speech_models;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since `t`, as a double.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Speech-like test audio: a tone that changes pitch every 300 ms over noise.
std::vector<float> test_audio(double seconds) {
    // The fixed seed makes the noise identical between runs and builds. Audio is 16 kHz.
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The pitch steps every 4,800 samples (300 ms) through seven values from 200 to 1,100 Hz:
        // sample 10,000 gives 10000/4800 = 2, so 500 Hz.
        double f = 200.0 + 150.0 * static_cast<double>((i / 4800) % 7);
        out[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / 16000.0)) + noise(rng);
    }
    return out;
}

// Sums the cumulative Run nanoseconds of the given sessions; callers take the difference before
// and after one transcription.
uint64_t run_ns(std::initializer_list<const ort::Session*> sessions) {
    uint64_t ns = 0;
    for (const auto* s : sessions) ns += s->run_stats().nanoseconds;
    return ns;
}
uint64_t run_count(const ort::Session& s) { return s.run_stats().runs; }

// One measured transcription: its wall time, the part spent inside Run, and the number of Run
// calls on the step session.
struct Figures {
    double wall_ms = 0;
    double in_run_ms = 0;
    uint64_t steps = 0;
};

// Reports the fastest run by wall time; `runs` must not be empty. For 30 s of audio taking 1,500
// ms, RTF is 0.05 and speed is 20x real time.
void report(const char* engine, double audio_s, const std::vector<Figures>& runs, const char* step_name) {
    Figures best = runs.front();
    for (const auto& r : runs)
        if (r.wall_ms < best.wall_ms) best = r;
    double outside = best.wall_ms - best.in_run_ms;
    fmt::print("{:9} {:6.1f} s audio  {:8.0f} ms  RTF {:6.3f} ({:5.1f}x realtime)  in Run {:8.0f} ms  outside Run {:6.1f} ms "
               "= {:4.2f} %  {} {} ({:.1f} us outside Run each)\n",
               engine, audio_s, best.wall_ms, best.wall_ms / 1000.0 / audio_s, audio_s * 1000.0 / best.wall_ms, best.in_run_ms,
               outside, 100.0 * outside / best.wall_ms, best.steps, step_name,
               best.steps ? outside * 1000.0 / static_cast<double>(best.steps) : 0.0);
}

// Walks up from the executable's folder, stopping before the root, to the first folder holding the
// library. If none does, it returns the bare name for the loader's own search.
fs::path find_ort() {
    auto exe = platform::current_exe();
    for (auto dir = exe ? exe->parent_path() : fs::current_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
        if (fs::exists(dir / "libonnxruntime.so.1")) return dir / "libonnxruntime.so.1";
    return "libonnxruntime.so.1";
}

}  // namespace

int main(int argc, char** argv) {
    fs::path models = platform::temp_dir() / "sorvanta-bench-engines";
    double seconds = 30;
    int runs = 3;
    // Reads flags in pairs: a trailing unpaired argument and unknown flags are skipped, and
    // `--runs` is raised to at least 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--models") models = argv[i + 1];
        else if (a == "--seconds") seconds = std::stod(argv[i + 1]);
        else if (a == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    }
    // Only cohere/tokens.txt is checked; if it is missing, the generator script is run for both
    // models.
    if (!fs::exists(models / "cohere" / "tokens.txt")) {
        fmt::print("generating models in {} ...\n", models.string());
        auto script = fs::path(SORVANTA_BENCH_DIR) / "make_parakeet_cohere_bench_models.py";
        auto made = platform::run_process("/usr/bin/python3", {script.string(), models.string()}, {.capture_stdout = false});
        if (!made || made->exit_code != 0) {
            fmt::print(stderr, "model generation failed: {}\n", made ? made->stderr_text : made.error());
            return 1;
        }
    }
    if (auto loaded = ort::load_library(find_ort()); !loaded) {
        fmt::print(stderr, "{}\n", loaded.error());
        return 1;
    }
    onnx_execution_provider_choice().store(1);
    const auto audio = test_audio(seconds);

    auto t = Clock::now();
    auto parakeet = onnx::ParakeetModel::load(models / "parakeet");
    if (!parakeet) {
        fmt::print(stderr, "parakeet: {}\n", parakeet.error().display());
        return 1;
    }
    fmt::print("parakeet load {:.0f} ms\n", ms_since(t));
    std::vector<Figures> pk;
    for (int r = 0; r <= runs; ++r) {  // run 0 warms up
        const auto& m = *parakeet;
        // Snapshots the counters before the run; the differences afterward, divided by 1e6, give
        // milliseconds inside Run and the decoder-joint step count.
        uint64_t ns0 = run_ns({&m.preprocessor(), &m.encoder(), &m.decoder_joint()});
        uint64_t steps0 = run_count(m.decoder_joint());
        t = Clock::now();
        auto text = m.transcribe_one(audio);
        double wall = ms_since(t);
        if (!text) {
            fmt::print(stderr, "parakeet: {}\n", text.error().display());
            return 1;
        }
        // Drops run 0, so `pk` holds exactly `runs` entries.
        if (r > 0)
            pk.push_back({wall, (run_ns({&m.preprocessor(), &m.encoder(), &m.decoder_joint()}) - ns0) / 1e6,
                          run_count(m.decoder_joint()) - steps0});
    }
    report("parakeet", seconds, pk, "joint runs");

    t = Clock::now();
    auto cohere = onnx::CohereModel::load(models / "cohere");
    if (!cohere) {
        fmt::print(stderr, "cohere: {}\n", cohere.error().display());
        return 1;
    }
    fmt::print("cohere load {:.0f} ms\n", ms_since(t));
    std::vector<Figures> co;
    for (int r = 0; r <= runs; ++r) {
        const auto& m = *cohere;
        uint64_t ns0 = run_ns({&m.encoder(), &m.decoder()});
        uint64_t steps0 = run_count(m.decoder());
        t = Clock::now();
        auto text = m.transcribe(audio, "en");
        double wall = ms_since(t);
        if (!text) {
            fmt::print(stderr, "cohere: {}\n", text.error().display());
            return 1;
        }
        if (r > 0) co.push_back({wall, (run_ns({&m.encoder(), &m.decoder()}) - ns0) / 1e6, run_count(m.decoder()) - steps0});
    }
    report("cohere", seconds, co, "decoder steps");

    // What one hand-over of both caches would cost if it were copied.
    std::vector<float> a(8u * 8 * 1024 * 128, 1.0f), b(a.size(), 0.0f);
    // Untimed first copy, so the page faults of the fresh `b` buffer stay out of the timing.
    std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
    t = Clock::now();
    // Two copies of 8×8×1024×128 floats at 4 bytes each, one 32 MiB copy per cache.
    std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
    std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
    fmt::print("(copying both 32 MiB caches once would take {:.1f} ms per step)\n", ms_since(t));
    return 0;
}
