#pragma once
// The greedy token choice of the autoregressive decoders, with an end token
// and a stop on runaway repetition.
#include <cstdint>
#include <optional>
#include <span>

namespace sorvanta::speech_models::decode {

class GreedyDecoder {
public:
    explicit GreedyDecoder(int64_t eos_id, uint32_t max_repeats = 8) : eos_id_(eos_id), max_repeats_(max_repeats) {}

    // The token to append, or nullopt to stop: on the end token, or when one
    // token would be chosen more than max_repeats times in a row (logged).
    // The token is the first index of the largest value; NaN never wins and
    // an empty row gives 0.
    std::optional<int64_t> step(std::span<const float> logits);

private:
    int64_t eos_id_;
    uint32_t max_repeats_;
    std::optional<int64_t> last_token_;
    uint32_t repeat_count_ = 0;
};

}  // namespace sorvanta::speech_models::decode
