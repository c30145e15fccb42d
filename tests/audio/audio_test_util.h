#pragma once
// Small helpers for the audio tests: a per-run fixture folder, ffmpeg runs
// with any arguments, WAV samples and levels, and captured log lines.
#include "platform/log.h"
#include "support/log_capture.h"
#include "platform/process.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace sorvanta::audio_test {

namespace fs = std::filesystem;

// One folder per test process, removed at exit.
inline const fs::path& fixture_dir() {
    static const sorvanta::test::TempDir dir("sorvanta-audio-tests");
    return dir.path();
}

inline std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>(v >> 24)};
}

using test::sine;
using test::wav_bytes;
using test::espeak_wav;

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs the ffmpeg program; fails the test when it fails.
inline void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    auto run = platform::run_process("ffmpeg", all);
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
}

// Samples of a 16-bit mono WAV written by wav_bytes or ffmpeg (the data chunk is found by name).
inline std::vector<int16_t> wav_samples(const std::string& bytes) {
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        auto id = bytes.substr(pos, 4);
        uint32_t size = static_cast<unsigned char>(bytes[pos + 4]) | (static_cast<unsigned char>(bytes[pos + 5]) << 8) |
                        (static_cast<unsigned char>(bytes[pos + 6]) << 16) | (static_cast<uint32_t>(static_cast<unsigned char>(bytes[pos + 7])) << 24);
        if (id == "data") {
            std::vector<int16_t> out;
            for (std::size_t i = pos + 8; i + 1 < bytes.size() && i + 1 < pos + 8 + size; i += 2)
                out.push_back(static_cast<int16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
            return out;
        }
        pos += 8 + size + (size & 1);
    }
    return {};
}

inline double rms(const std::vector<int16_t>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    if (from >= to) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

using sorvanta::test::LogCapture;

}  // namespace sorvanta::audio_test
