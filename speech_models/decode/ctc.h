#pragma once
// Greedy CTC decoding of a logits tensor and the times of decoded tokens.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sorvanta::speech_models::decode {

struct CtcResult {
    std::vector<int64_t> tokens;  // token ids in order
    std::vector<int32_t> frames;  // the frame of each token
};

// Logits of one batch row: `frames` x `vocab` values, row-major.
struct LogitsView {
    std::span<const float> values;
    std::size_t frames = 0;
    std::size_t vocab = 0;
};

// Decodes the first `valid_length` frames (at most the view's frame count):
// per frame the first index of the strictly largest logit (NaN never wins;
// a frame of only NaN or -inf gives 0); a token is emitted when it differs
// from the blank and from the previous frame's argmax. One result per row.
std::vector<CtcResult> ctc_greedy_decode(const LogitsView& logits, std::size_t valid_length, int64_t blank_id);

// The frames after the first `skip`, each as (frame - skip) * seconds.
std::vector<float> ctc_frame_times(std::span<const int32_t> frames, std::size_t skip, float seconds_per_frame);

}  // namespace sorvanta::speech_models::decode
