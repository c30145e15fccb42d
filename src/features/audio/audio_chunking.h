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

// Where the chunk that begins at `start` ends at the earliest, if it is cut:
// the samples before it belong to that chunk whatever follows.
std::size_t earliest_cut(std::size_t start, uint64_t max_bytes, double bytes_per_second);

// The first chunks of the plan of a recording of which only the start is
// known yet (`known`, with its scores): those that the plan of the whole
// recording is sure to begin with, whatever follows.
std::vector<AudioChunk> settled_chunks(std::span<const int16_t> known, std::span<const float> scores, uint64_t max_bytes,
                                       double bytes_per_second);

}  // namespace sorvanta::audio
