#pragma once
// Fixture generators. Audio is written in code or produced with ffmpeg and
// espeak-ng; tiny ONNX models with /usr/bin/python3 and onnx; a tiny
// random-weight ggml Whisper model with numpy. Generated model files are
// cached under the test binary folder. The void helpers fail the test
// (fatally) when a tool fails: check with ASSERT_NO_FATAL_FAILURE.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvanta::test {

// 16-bit PCM WAV bytes of `samples` at `rate` with `channels` interleaved.
std::string wav_bytes(const std::vector<int16_t>& samples, int rate = 16000, int channels = 1);
void write_wav(const std::filesystem::path& path, const std::vector<int16_t>& samples, int rate = 16000, int channels = 1);
// A sine tone at `freq` Hz, `seconds` long, peak `amplitude` (0..32767).
std::vector<int16_t> sine(double freq, double seconds, double amplitude = 16000, int rate = 16000);
std::vector<int16_t> silence(double seconds, int rate = 16000);
// Speech-like 16 kHz audio: a tone whose loudness wanders, never silent (the
// same samples on every call).
std::vector<int16_t> speech_like(double seconds);
// Seconds of audio in an Ogg Opus stream (the last page's granule position at
// 48 kHz), or -1 when `bytes` hold no page.
double ogg_seconds(const std::string& bytes);

// Converts `input` with the ffmpeg program (`args` between input and output).
// Fails the test when ffmpeg fails.
void ffmpeg_convert(const std::filesystem::path& input, const std::filesystem::path& output,
                    const std::vector<std::string>& args = {});
// Speech from espeak-ng as 16 kHz mono 16-bit WAV.
void espeak_wav(const std::string& text, const std::filesystem::path& output);

// Runs a Python fixture script from tests/fixtures with /usr/bin/python3;
// fails the test when it fails. Returns its stdout.
std::string run_python_fixture(const std::string& script, const std::vector<std::string>& args);

// A file made by a generator script from tests/fixtures that takes the output
// path as its first argument, then `args`. Generated once per build (cached
// under the test binary folder, keyed by the script's text and the arguments)
// and shared read-only: copy it before changing it. Empty path (and a test
// failure) when generation fails.
std::filesystem::path generated_fixture(const std::string& script, const std::vector<std::string>& args,
                                        const std::string& file_name);

// A random-weight ggml Whisper model (tiny dimensions by default; pass
// generator options such as {"--tiny-en-dims"} or {"--seed", "7"}), copied
// into `dir` as ggml-whisper-random.bin. It loads and decodes (gibberish)
// with whisper.cpp. Empty path (and a test failure) when generation fails.
std::filesystem::path tiny_whisper_model(const std::filesystem::path& dir,
                                         const std::vector<std::string>& generator_args = {});

}  // namespace sorvanta::test
