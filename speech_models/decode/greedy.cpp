/*
 * Picks the argmax token at each autoregressive step and stops on the end token or when one token
 * repeats past the limit.
 */
#include "speech_models/decode/greedy.h"

#include "platform/log.h"

#include <limits>

namespace sorvanta::speech_models::decode {

std::optional<int64_t> GreedyDecoder::step(std::span<const float> logits) {
    int64_t token = 0;
    float best = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (logits[i] > best) {
            best = logits[i];
            token = static_cast<int64_t>(i);
        }
    }
    // The end token returns before the repeat state is touched.
    if (token == eos_id_) return std::nullopt;
    // The first occurrence sets the count to 1, so with max_repeats 8 the ninth identical token in
    // a row stops decoding.
    if (last_token_ == token) {
        ++repeat_count_;
        if (repeat_count_ > max_repeats_) {
            SV_LOG_WARN("speech_models::decode::greedy", "Greedy decode: token {} repeated {} consecutive times, stopping", token,
                        repeat_count_);
            return std::nullopt;
        }
        return token;
    }
    repeat_count_ = 1;
    last_token_ = token;
    return token;
}

}  // namespace sorvanta::speech_models::decode
