/*
 * Makes test inputs. WAV bytes and sample vectors are built in memory, external tools run through
 * run_tool with a five-minute limit, and generated model files go through a cache keyed by the
 * generator's text and arguments. Tool failures become test failures: fatal in the void helpers
 * through ASSERT and FAIL, and non-fatal through ADD_FAILURE where an empty value is returned.
 */
#include "support/fixtures.h"

#include "platform/files.h"
#include "platform/hashes.h"
#include "platform/ids.h"
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace sorvanta::test {
namespace {

namespace fs = std::filesystem;

// Numbers are written little-endian, low byte first, as WAV headers store them: 0x12345678 becomes
// 78 56 34 12.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

// Runs a tool with a generous time-out; the result or the reason it failed.
std::expected<platform::ProcessResult, std::string> run_tool(const std::string& program,
                                                             const std::vector<std::string>& args) {
    platform::ProcessOptions options;
    options.timeout = std::chrono::minutes(5);
    auto result = platform::run_process(program, args, options);
    if (!result) return std::unexpected("cannot start " + program + ": " + result.error());
    if (result->exit_code != 0)
        return std::unexpected(program + " failed (" + result->status_text() + "): " + result->stderr_text);
    return result;
}

}  // namespace

std::string wav_bytes(const std::vector<int16_t>& samples, int rate, int channels) {
    // samples holds every channel's samples interleaved, two bytes each. For example, 16000 mono
    // samples give 32000 data bytes, a RIFF size of 32036 (the 44-byte header less the 8 bytes up
    // to and including the size field) and a byte rate of 32000.
    const uint32_t data_size = static_cast<uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_size);
    out += "RIFF";
    put_u32(out, 36 + data_size);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, static_cast<uint16_t>(channels));
    put_u32(out, static_cast<uint32_t>(rate));
    put_u32(out, static_cast<uint32_t>(rate * channels * 2));
    put_u16(out, static_cast<uint16_t>(channels * 2));
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_size);
    for (int16_t s : samples) put_u16(out, static_cast<uint16_t>(s));
    return out;
}

void write_wav(const fs::path& path, const std::vector<int16_t>& samples, int rate, int channels) {
    auto written = platform::write_file_atomic(path, wav_bytes(samples, rate, channels));
    ASSERT_TRUE(written) << "writing " << path << ": " << written.error();
}

std::vector<int16_t> sine(double freq, double seconds, double amplitude, int rate) {
    // The count is rounded, so 0.5 s at 16000 Hz gives 8000 samples.
    const auto n = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate)));
    return out;
}

std::vector<int16_t> silence(double seconds, int rate) {
    return std::vector<int16_t>(static_cast<size_t>(std::llround(seconds * rate)), 0);
}

std::vector<int16_t> speech_like(double seconds) {
    // The length is truncated, not rounded, and fixed at 16 kHz, and the fixed seed 7 gives every
    // call the same noise. The envelope stays between 0.1 and 1.0, so the peak stays near 10800,
    // well inside int16.
    std::vector<int16_t> out(static_cast<size_t>(seconds * 16000));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / 16000.0;
        double env = 0.55 + 0.45 * std::sin(2 * M_PI * 0.7 * t) * std::sin(2 * M_PI * 0.13 * t);
        out[i] = static_cast<int16_t>(9000 * env * (std::sin(2 * M_PI * 220 * t) + 0.2 * noise(rng)));
    }
    return out;
}

double ogg_seconds(const std::string& bytes) {
    auto last = bytes.rfind("OggS");
    // The granule position is the 8 bytes at offset 6 of the last page header, stored
    // little-endian. The size check makes sure all 8 are there, and the value counts 48 kHz
    // samples.
    if (last == std::string::npos || last + 14 > bytes.size()) return -1;
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | static_cast<unsigned char>(bytes[last + 6 + i]);
    return static_cast<double>(granule) / 48000.0;
}

void ffmpeg_convert(const fs::path& input, const fs::path& output, const std::vector<std::string>& args) {
    // -nostdin keeps ffmpeg from reading standard input, and -y lets it overwrite the output. args
    // go after the input, so they apply to the output.
    std::vector<std::string> argv{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", input.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(output.string());
    auto result = run_tool("ffmpeg", argv);
    ASSERT_TRUE(result) << result.error();
}

void espeak_wav(const std::string& text, const fs::path& output) {
    // espeak-ng speaks at 22.05 kHz; the program's pipeline wants 16 kHz mono.
    auto raw = output.parent_path() / (".espeak-" + platform::new_uuid_v4() + ".wav");
    auto result = run_tool("espeak-ng", {"-w", raw.string(), "--", text});
    if (!result) {
        std::error_code ec;
        fs::remove(raw, ec);
        FAIL() << result.error();
    }
    ffmpeg_convert(raw, output, {"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le"});
    std::error_code ec;
    fs::remove(raw, ec);
}

std::string run_python_fixture(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{(fs::path(SORVANTA_FIXTURES_DIR) / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // /usr/bin/python3 explicitly: another python3 earlier on PATH may lack numpy and onnx.
    auto result = run_tool("/usr/bin/python3", argv);
    if (!result) {
        // ADD_FAILURE marks the test failed without returning from the caller, which gets an empty
        // string.
        ADD_FAILURE() << "fixture " << script << ": " << result.error();
        return {};
    }
    return result->stdout_text;
}

fs::path generated_fixture(const std::string& script, const std::vector<std::string>& args,
                           const std::string& file_name) {
    // Keyed by the generator's text and arguments, so an edited generator
    // never serves a stale file.
    auto source = platform::read_file(fs::path(SORVANTA_FIXTURES_DIR) / script);
    if (!source) {
        ADD_FAILURE() << "reading fixture generator " << script << ": " << source.error();
        return {};
    }
    std::string key = *source;
    // Each argument follows a NUL byte, so {"ab"} and {"a", "b"} give different keys. The first 16
    // hex digits of the key's SHA-256 name the cached file.
    for (const auto& a : args) key += '\0' + a;
    auto dir = fs::path(SORVANTA_TEST_BINARY_DIR) / "fixture-cache";
    auto cached = dir / (platform::sha256_hex(key).substr(0, 16) + "-" + file_name);
    std::error_code ec;
    // An error while checking counts as no cached file, and the fixture is generated again.
    if (fs::exists(cached, ec)) return cached;

    fs::create_directories(dir, ec);
    // Tests run in parallel processes: generate under a private name, then
    // rename, so a reader never sees a half-written file.
    auto partial = dir / (".partial-" + platform::new_uuid_v4() + "-" + file_name);
    std::vector<std::string> full_args{partial.string()};
    full_args.insert(full_args.end(), args.begin(), args.end());
    run_python_fixture(script, full_args);
    // run_python_fixture has already recorded a failed script; this catches a script that succeeds
    // without writing its output path.
    if (!fs::exists(partial, ec)) {
        ADD_FAILURE() << "fixture " << script << " wrote no file";
        return {};
    }
    fs::rename(partial, cached, ec);
    if (ec) {
        // Another process may have stored the same fixture first (a folder
        // cannot be renamed over a non-empty one): theirs is as good as ours.
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        if (fs::exists(cached, ignored)) return cached;
        ADD_FAILURE() << "storing fixture " << cached << ": " << ec.message();
        return {};
    }
    return cached;
}

fs::path tiny_whisper_model(const fs::path& dir, const std::vector<std::string>& generator_args) {
    auto cached = generated_fixture("make_ggml_whisper.py", generator_args, "ggml-whisper-random.bin");
    if (cached.empty()) return {};
    // A copy per caller: tests may corrupt, move or delete their model.
    auto target = dir / "ggml-whisper-random.bin";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // overwrite_existing lets a caller ask for a model again in the same folder.
    fs::copy_file(cached, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        ADD_FAILURE() << "copying " << cached << " to " << target << ": " << ec.message();
        return {};
    }
    return target;
}

}  // namespace sorvanta::test
