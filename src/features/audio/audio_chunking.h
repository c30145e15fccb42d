#pragma once
// Cuts a recording that would exceed an upload budget into consecutive
// chunks, each ending in the quietest stretch near 90 % of the largest
// allowed chunk. Blocking; the orchestrator runs it on the blocking pool.
#include "features/audio/vad_engine.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvanta::audio {

struct AudioChunk {
    std::span<const int16_t> samples;  // a view into the planned recording
    double start_s = 0;
    double duration_s = 0;
};

// `max_bytes` is the largest encoded size of one chunk and `bytes_per_second`
// the size of one second of encoded audio; together they give the largest
// chunk. Precomputed scores (one per 512 samples) are used as given;
// otherwise the recording is scored with `engine`, only when it must be cut.
// The chunks are contiguous and cover every sample; they view `samples`,
// which must outlive them.
std::expected<std::vector<AudioChunk>, std::string> compute_chunk_boundaries(std::span<const int16_t> samples,
                                                                             std::optional<std::vector<float>> scores,
                                                                             uint64_t max_bytes, double bytes_per_second,
                                                                             VadEngine engine);

}  // namespace sorvanta::audio
