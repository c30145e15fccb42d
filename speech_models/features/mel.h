#pragma once
// Log-mel filterbank features of 16 kHz mono audio: 25 ms Hamming frames
// every 10 ms, a 512-point FFT and 80 triangular mel filters, in 32-bit
// floats throughout.
#include <cstddef>
#include <span>
#include <vector>

namespace sorvanta::speech_models::features {

// A row-major matrix of 32-bit floats.
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> values;  // rows * cols

    std::span<const float> row(std::size_t r) const { return {values.data() + r * cols, cols}; }
    std::span<float> row(std::size_t r) { return {values.data() + r * cols, cols}; }
};

// An n-point symmetric Hamming window: 0.54 - 0.46 cos(2 pi i / (n - 1)).
std::vector<float> window_function(std::size_t n);

// [num_mels, n_fft / 2 + 1] triangular filters spaced evenly on the mel
// scale mel(f) = 1127 ln(1 + f / 700) between f_min and f_max, with the
// filter edges at fractional FFT bins.
Matrix mel_filterbank(std::size_t num_mels, std::size_t n_fft, float sample_rate, float f_min, float f_max);

inline constexpr std::size_t kFrameLength = 400;  // 25 ms
inline constexpr std::size_t kFrameShift = 160;   // 10 ms
inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kNumMels = 80;

// The number of feature rows for `n` samples: 0 below one frame.
std::size_t fbank_frame_count(std::size_t n);

// [frames, 80] natural-log mel energies (floor 1e-10): each 400-sample frame
// is pre-emphasised (0.97), Hamming-windowed, zero-padded to 512 points and
// transformed; no mean removal and no dither.
Matrix compute_fbank(std::span<const float> samples);

}  // namespace sorvanta::speech_models::features
