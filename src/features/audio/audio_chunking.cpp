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

// The largest chunk (at least one sample) and the ideal length of a cut one.
struct ChunkLengths {
    std::size_t max_len;
    std::size_t offset;
};
ChunkLengths chunk_lengths(uint64_t max_bytes, double bytes_per_second) {
    const double seconds = static_cast<double>(max_bytes) / bytes_per_second;
    // A budget below one sample would never make progress: every chunk holds
    // at least one sample.
    return {std::max<uint64_t>(to_u64(seconds * kRate), 1), to_u64(0.9 * seconds * kRate)};
}

bool fits_whole(std::size_t n, uint64_t max_bytes, double bytes_per_second) {
    return to_u64(static_cast<double>(n) / kRate * bytes_per_second) <= max_bytes;
}

// Where the chunk that begins at `start` ends: in the middle of the longest
// run of quiet frames near its ideal length (the first of equals), at the
// ideal length when there is none.
std::size_t next_cut(std::span<const float> s, std::size_t start, ChunkLengths lengths) {
    const std::size_t ideal = start + lengths.offset;
    const std::size_t limit = start + lengths.max_len;
    const std::size_t f = ideal / kVadFrame;
    const std::size_t lo = f >= kSearchFrames ? f - kSearchFrames : 0;
    const std::size_t hi = std::min({f + kSearchFrames, s.size(), limit / kVadFrame});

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
    return cut;
}

}  // namespace

std::expected<std::vector<AudioChunk>, std::string> compute_chunk_boundaries(std::span<const int16_t> samples,
                                                                             std::optional<std::vector<float>> scores,
                                                                             uint64_t max_bytes, double bytes_per_second,
                                                                             VadEngine engine) {
    const std::size_t n = samples.size();
    std::vector<AudioChunk> chunks;
    if (fits_whole(n, max_bytes, bytes_per_second)) {
        AudioChunk whole;
        whole.duration_s = static_cast<double>(n) / kRate;
        whole.samples = samples;
        chunks.push_back(std::move(whole));
        return chunks;
    }

    const ChunkLengths lengths = chunk_lengths(max_bytes, bytes_per_second);
    if (!scores) {
        auto computed = compute_speech_scores(samples, engine);
        if (!computed) return std::unexpected(computed.error());
        scores = std::move(*computed);
    }
    std::size_t start = 0;
    while (n - start > lengths.max_len) {
        const std::size_t cut = next_cut(*scores, start, lengths);
        chunks.push_back(make_chunk(samples, start, cut));
        start = cut;
    }
    chunks.push_back(make_chunk(samples, start, n));
    return chunks;
}

std::size_t earliest_cut(std::size_t start, uint64_t max_bytes, double bytes_per_second) {
    const ChunkLengths lengths = chunk_lengths(max_bytes, bytes_per_second);
    // next_cut's cut is in its search window, at the ideal length or at the
    // largest chunk, whichever comes first.
    const std::size_t ideal = start + lengths.offset;
    const std::size_t f = ideal / kVadFrame;
    const std::size_t lo = f >= kSearchFrames ? f - kSearchFrames : 0;
    const std::size_t earliest = std::min({lo * kVadFrame, ideal, start + lengths.max_len});
    return std::max(earliest, start);
}

std::vector<AudioChunk> settled_chunks(std::span<const int16_t> known, std::span<const float> scores, uint64_t max_bytes,
                                       double bytes_per_second) {
    std::vector<AudioChunk> chunks;
    // The whole recording is at least as long as what is known of it: when
    // the known part must be cut, so must the whole, and every cut that
    // leaves more than a largest chunk of known samples behind it looks
    // only at known samples and scores.
    if (fits_whole(known.size(), max_bytes, bytes_per_second)) return chunks;
    const ChunkLengths lengths = chunk_lengths(max_bytes, bytes_per_second);
    std::size_t start = 0;
    while (known.size() - start > lengths.max_len && (start + lengths.max_len) / kVadFrame <= scores.size()) {
        const std::size_t cut = next_cut(scores, start, lengths);
        chunks.push_back(make_chunk(known, start, cut));
        start = cut;
    }
    return chunks;
}

}  // namespace sorvanta::audio
