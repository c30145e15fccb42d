/*
 * Turns one row-major logits view into CTC tokens by per-frame argmax, collapsing repeats and
 * dropping blanks, and maps token frames to seconds.
 */
#include "speech_models/decode/ctc.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace sorvanta::speech_models::decode {

std::vector<CtcResult> ctc_greedy_decode(const LogitsView& logits, std::size_t valid_length, int64_t blank_id) {
    CtcResult result;
    // Frames are capped by the valid length, the declared count and how many whole rows the span
    // holds; with vocab 0 each row is empty and yields 0.
    const std::size_t frames = std::min({valid_length, logits.frames, logits.vocab == 0 ? logits.frames : logits.values.size() / logits.vocab});
    std::optional<int64_t> previous;
    for (std::size_t t = 0; t < frames; ++t) {
        auto row = logits.values.subspan(t * logits.vocab, logits.vocab);
        float best = -std::numeric_limits<float>::infinity();
        int64_t best_index = 0;
        for (std::size_t v = 0; v < row.size(); ++v) {
            if (row[v] > best) {
                best = row[v];
                best_index = static_cast<int64_t>(v);
            }
        }
        // Comparing with the previous frame's argmax, not the last emitted token, lets a blank
        // split equal tokens: frames 5,0,5 with blank 0 emit 5 twice.
        if (best_index != blank_id && (!previous || *previous != best_index)) {
            result.tokens.push_back(best_index);
            result.frames.push_back(static_cast<int32_t>(t));
        }
        previous = best_index;
    }
    // Only one view is decoded, so the vector always holds exactly one result.
    return {std::move(result)};
}

std::vector<float> ctc_frame_times(std::span<const int32_t> frames, std::size_t skip, float seconds_per_frame) {
    std::vector<float> times;
    // Skip subtracts from frame values: frames {3,7,9}, skip 1, 0.04 s give 0.24 and 0.32.
    if (frames.size() <= skip) return times;
    times.reserve(frames.size() - skip);
    const auto s = static_cast<int32_t>(skip);
    for (std::size_t i = skip; i < frames.size(); ++i)
        times.push_back(static_cast<float>(frames[i] - s) * seconds_per_frame);
    return times;
}

}  // namespace sorvanta::speech_models::decode
