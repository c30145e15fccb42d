/*
 * Computes log mel filterbank features: each frame is pre-emphasised, Hamming-windowed,
 * zero-padded and passed through one reused FFTW real FFT, whose power spectrum is summed through
 * triangular mel filters and logged. Plan creation and destruction share one process-wide mutex
 * while execution runs unlocked.
 */
#include "speech_models/features/mel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace sorvanta::speech_models::features {
namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& fftw_planner_mutex() {
    static std::mutex m;
    return m;
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};

// One forward real FFT of a fixed size with its own aligned buffers.
class RealFft {
public:
    // Members are initialised in declaration order, so n_, in_ and out_ exist before the body
    // plans on them and outlive the destructor body that frees the plan.
    explicit RealFft(std::size_t n)
        : n_(n),
          in_(static_cast<float*>(fftwf_malloc(sizeof(float) * n))),
          out_(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)))) {
        std::lock_guard lock(fftw_planner_mutex());
        plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in_.get(), reinterpret_cast<fftwf_complex*>(out_.get()),
                                      FFTW_ESTIMATE);
    }
    ~RealFft() {
        std::lock_guard lock(fftw_planner_mutex());
        if (plan_ != nullptr) fftwf_destroy_plan(plan_);
    }
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::span<float> input() { return {in_.get(), n_}; }
    // Runs the transform and writes re^2 + im^2 of bins 0 .. n/2.
    void power(std::span<float> out) {
        // The plan is bound to in_ and out_, so callers fill input() before each call; out needs
        // n/2+1 entries.
        fftwf_execute(plan_);
        const fftwf_complex* bins = reinterpret_cast<const fftwf_complex*>(out_.get());
        for (std::size_t k = 0; k <= n_ / 2; ++k) out[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
    }

private:
    std::size_t n_;
    std::unique_ptr<float, FftwFree> in_;
    std::unique_ptr<fftwf_complex, FftwFree> out_;
    fftwf_plan plan_ = nullptr;
};

// Natural-log mel scale: 700 Hz maps to 1127*ln 2, about 781.
float mel_of(float f) { return 1127.0f * std::log(1.0f + f / 700.0f); }

}  // namespace

std::vector<float> window_function(std::size_t n) {
    std::vector<float> w(n);
    if (n == 1) {
        w[0] = 1.0f;  // a one-point window has no shape
        return w;
    }
    // Symmetric Hamming window over n-1 intervals: for n = 400 both ends are 0.08; n = 0 returns
    // an empty vector.
    const float two_pi = 6.2831855f;
    for (std::size_t i = 0; i < n; ++i)
        w[i] = 0.54f - 0.46f * std::cos(two_pi * static_cast<float>(i) / static_cast<float>(n - 1));
    return w;
}

Matrix mel_filterbank(std::size_t num_mels, std::size_t n_fft, float sample_rate, float f_min, float f_max) {
    const std::size_t bins = n_fft / 2 + 1;
    Matrix m{num_mels, bins, std::vector<float>(num_mels * bins, 0.0f)};
    const float mel_lo = mel_of(f_min);
    const float mel_hi = mel_of(f_max);
    std::vector<float> edge(num_mels + 2);
    for (std::size_t i = 0; i < edge.size(); ++i) {
        // The num_mels+2 edges are equally spaced in mel, then converted to Hz and to fractional
        // FFT bin positions, hz * n_fft / sample_rate.
        float mel = mel_lo + static_cast<float>(i) * (mel_hi - mel_lo) / static_cast<float>(num_mels + 1);
        float hz = 700.0f * (std::exp(mel / 1127.0f) - 1.0f);
        edge[i] = hz * static_cast<float>(n_fft) / sample_rate;
    }
    for (std::size_t k = 0; k < num_mels; ++k) {
        const float left = edge[k], centre = edge[k + 1], right = edge[k + 2];
        auto row = m.row(k);
        for (std::size_t l = 0; l < bins; ++l) {
            const float f = static_cast<float>(l);
            // Each filter rises from 0 at its left edge to 1 at its centre and falls back to 0 at
            // its right edge; a bin exactly on the left edge stays 0.
            if (f > left && f < centre) row[l] = (f - left) / (centre - left);
            else if (f >= centre && f < right) row[l] = (right - f) / (right - centre);
        }
    }
    return m;
}

// Only whole frames count, so a signal shorter than one frame gives no rows.
std::size_t fbank_frame_count(std::size_t n) { return n < kFrameLength ? 0 : (n - kFrameLength) / kFrameShift + 1; }

Matrix compute_fbank(std::span<const float> samples) {
    const std::size_t frames = fbank_frame_count(samples.size());
    Matrix out{frames, kNumMels, std::vector<float>(frames * kNumMels)};
    if (frames == 0) return out;

    const auto window = window_function(kFrameLength);
    const auto filters = mel_filterbank(kNumMels, kFftSize, 16000.0f, 20.0f, 8000.0f);
    // Each filter is zero outside a short run of bins; summing only that run
    // gives the same sums with a fraction of the work.
    std::vector<std::pair<std::size_t, std::size_t>> support(kNumMels, {0, 0});
    for (std::size_t k = 0; k < kNumMels; ++k) {
        auto row = filters.row(k);
        std::size_t first = row.size(), last = 0;
        for (std::size_t l = 0; l < row.size(); ++l)
            if (row[l] != 0.0f) {
                first = std::min(first, l);
                last = l + 1;
            }
        // A filter with no nonzero bin gets the empty run {0,0}, so its energy stays 0 and is
        // logged at the floor.
        support[k] = first < last ? std::pair{first, last} : std::pair{std::size_t{0}, std::size_t{0}};
    }

    RealFft fft(kFftSize);
    auto buf = fft.input();
    std::vector<float> power(kFftSize / 2 + 1);
    for (std::size_t r = 0; r < frames; ++r) {
        // Frame r starts at r*kFrameShift; the frame count keeps its kFrameLength samples inside
        // the input.
        const float* src = samples.data() + r * kFrameShift;
        std::copy(src, src + kFrameLength, buf.begin());
        // Pre-emphasis from the end backwards, each step reading the
        // not-yet-changed previous sample.
        for (std::size_t i = kFrameLength - 1; i >= 1; --i) buf[i] -= 0.97f * buf[i - 1];
        buf[0] *= 0.029999971f;
        for (std::size_t i = 0; i < kFrameLength; ++i) buf[i] *= window[i];
        // The buffer is reused across frames, so the padding past the frame is cleared before
        // every transform.
        std::fill(buf.begin() + kFrameLength, buf.end(), 0.0f);
        fft.power(power);
        auto dst = out.row(r);
        for (std::size_t k = 0; k < kNumMels; ++k) {
            auto weights = filters.row(k);
            float energy = 0.0f;
            for (std::size_t l = support[k].first; l < support[k].second; ++l) energy += weights[l] * power[l];
            // Clamping at 1e-10 makes silent frames and empty filters give about -23.03 instead of
            // -inf.
            dst[k] = std::log(std::max(energy, 1e-10f));
        }
    }
    return out;
}

}  // namespace sorvanta::speech_models::features
