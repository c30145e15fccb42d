#include "features/audio/audio_chunking.h"

#include "features/audio/vad.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvanta::audio {
namespace {

constexpr double kRate = 16000.0;
constexpr std::size_t kSearchFrames = 468;  // 14.976 s either side of the ideal cut

// Truncates toward zero; negative and NaN give 0, too large gives the maximum.
uint64_t to_u64(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

AudioChunk make_chunk(std::span<const int16_t> samples, std::size_t from, std::size_t to) {
    AudioChunk c;
    c.samples = samples.subspan(from, to - from);
    c.start_s = static_cast<double>(from) / kRate;
    c.duration_s = static_cast<double>(to - from) / kRate;
    return c;
}

}  // namespace

std::expected<std::vector<AudioChunk>, std::string> compute_chunk_boundaries(std::span<const int16_t> samples,
                                                                             std::optional<std::vector<float>> scores,
                                                                             uint64_t max_bytes, double bytes_per_second,
                                                                             VadEngine engine) {
    const std::size_t n = samples.size();
    std::vector<AudioChunk> chunks;
    const uint64_t estimated = to_u64(static_cast<double>(n) / kRate * bytes_per_second);
    if (estimated <= max_bytes) {
        AudioChunk whole;
        whole.duration_s = static_cast<double>(n) / kRate;
        whole.samples = samples;
        chunks.push_back(std::move(whole));
        return chunks;
    }

    const double seconds = static_cast<double>(max_bytes) / bytes_per_second;
    // A budget below one sample would never make progress: every chunk holds
    // at least one sample.
    const std::size_t max_len = std::max<uint64_t>(to_u64(seconds * kRate), 1);
    const std::size_t offset = to_u64(0.9 * seconds * kRate);

    if (!scores) {
        auto computed = compute_speech_scores(samples, engine);
        if (!computed) return std::unexpected(computed.error());
        scores = std::move(*computed);
    }
    const std::vector<float>& s = *scores;

    std::size_t start = 0;
    while (n - start > max_len) {
        const std::size_t ideal = start + offset;
        const std::size_t limit = start + max_len;
        const std::size_t f = ideal / kVadFrame;
        const std::size_t lo = f >= kSearchFrames ? f - kSearchFrames : 0;
        const std::size_t hi = std::min({f + kSearchFrames, s.size(), limit / kVadFrame});

        // The longest run of quiet frames in the window; the first of equals wins.
        std::size_t best_start = 0, best_len = 0, run_start = lo, run_len = 0;
        for (std::size_t k = lo; k < hi; ++k) {
            if (s[k] < kSpeechThreshold) {
                if (run_len == 0) run_start = k;
                ++run_len;
                if (run_len > best_len) {
                    best_len = run_len;
                    best_start = run_start;
                }
            } else {
                run_len = 0;
            }
        }
        std::size_t cut = best_len > 0 ? (best_start + best_len / 2) * kVadFrame : ideal;
        cut = std::min(cut, limit);
        // Only a budget far below any caller's could put the cut at or before
        // the chunk start; then the chunk takes its full length.
        if (cut <= start) cut = limit;
        chunks.push_back(make_chunk(samples, start, cut));
        start = cut;
    }
    chunks.push_back(make_chunk(samples, start, n));
    return chunks;
}

}  // namespace sorvanta::audio
