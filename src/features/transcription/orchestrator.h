#pragma once
// Transcribes one recording with one provider: on-device providers get the
// request as it is; cloud services get up to 60 s in one request, longer
// recordings in chunks of at most 300 s (less where the upload limit
// demands) cut in quiet places, all sent at once and joined in order.
#include "features/providers/provider.h"

#include <cstdint>
#include <vector>

namespace sorvanta::transcription {

providers::TranscriptionOutcome transcribe_file_pipeline(providers::TranscriptionRequest request, providers::ProviderPtr provider,
                                              providers::TranscriptionProviderId provider_id);

// The same for a recording already decoded into 16 kHz mono samples (the
// request carries no audio): the samples are touched up in place and the
// chunks are encoded from views into them, so the recording is held once.
providers::TranscriptionOutcome transcribe_samples_pipeline(std::vector<int16_t> samples, providers::TranscriptionRequest request,
                                                            providers::ProviderPtr provider,
                                                            providers::TranscriptionProviderId provider_id);

// Joins chunk results in order (texts trimmed, empty ones left out, segments
// shifted by each chunk's start; no segments as soon as one chunk has none).
struct ChunkOutcome {
    double start_s;
    providers::TranscriptionOutcome outcome;
};
providers::TranscriptionOutcome join_chunk_results(std::vector<ChunkOutcome> chunks);

}  // namespace sorvanta::transcription
