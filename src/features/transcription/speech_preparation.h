#pragma once
// Readies a decoded recording for its transcription while its speech is
// scored: the scores come a block at a time, and the trim moves what is
// certain into place at once. For a cloud service the kept audio is also
// levelled as soon as the whole recording's gain is certain, and each chunk
// whose boundaries are already what the whole recording's plan gives them is
// sent straight away, so encoding and uploading overlap the scoring. What is
// sent, and how it is cut, is what preparing the whole recording first gives.
#include "features/audio/vad_engine.h"
#include "features/providers/provider.h"
#include "features/transcription/orchestrator.h"

#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace sorvanta::transcription {

// The cloud service the recording goes to, and its request (no audio).
struct CloudTarget {
    providers::TranscriptionRequest request;
    providers::ProviderPtr provider;
    providers::TranscriptionProviderId provider_id;
};

struct PreparedSpeech {
    bool speech_found = false;
    std::vector<float> scores;         // of the trimmed samples
    std::optional<ChunkUploads> early;  // the plan's first chunks, already sent
};

// `samples` holds the decoded recording; on return, the trimmed one, and for
// a cloud service levelled and padded with silence as its upload wants. Until
// `readers_done` is ready, others may read the decoded samples, so only the
// scorer touches them.
PreparedSpeech prepare_speech(const std::shared_ptr<std::vector<int16_t>>& samples, audio::VadEngine engine,
                              const std::shared_future<void>& readers_done, const std::optional<CloudTarget>& cloud);

}  // namespace sorvanta::transcription
