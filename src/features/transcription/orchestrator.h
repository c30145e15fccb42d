#pragma once
// Transcribes one recording with one provider: on-device providers get the
// request as it is; cloud services get up to 60 s in one request, longer
// recordings in chunks of at most 300 s (less where the upload limit
// demands) cut in quiet places, all sent at once and joined in order.
#include "features/transcription/provider.h"

namespace sorvanta::transcription {

TranscriptionOutcome transcribe_file_pipeline(TranscriptionRequest request, ProviderPtr provider,
                                              TranscriptionProviderId provider_id);

// How a provider's uploads are encoded.
struct UploadEncoding {
    bool wav;                   // 16-bit PCM WAV, else Opus in Ogg
    const char* mime_type;      // "audio/wav" / "audio/ogg"
    const char* file_hint;      // "wav" / "ogg"
    double bytes_per_second;    // 32000 / 3000
};
UploadEncoding upload_encoding_for(TranscriptionProviderId id);

// Joins chunk results in order (texts trimmed, empty ones left out, segments
// shifted by each chunk's start; no segments as soon as one chunk has none).
struct ChunkOutcome {
    double start_s;
    TranscriptionOutcome outcome;
};
TranscriptionOutcome join_chunk_results(std::vector<ChunkOutcome> chunks);

}  // namespace sorvanta::transcription
