#pragma once
// Transcribes one recording with one provider: on-device providers get the
// request as it is; cloud services get up to 60 s in one request, longer
// recordings in chunks of at most 300 s (less where the upload limit
// demands) cut in quiet places, all sent at once and joined in order.
#include "features/audio/audio_chunking.h"
#include "features/providers/provider.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace sorvanta::transcription {

// Recordings up to this long go to a cloud service in one request.
inline constexpr double kSingleRequestMaxSeconds = 60.0;

// What one chunk may hold for a cloud service: the planner's budget.
struct ChunkBudget {
    uint64_t max_bytes;
    double bytes_per_second;
};
ChunkBudget chunk_budget(providers::TranscriptionProviderId provider_id);

// Joins chunk results in order (texts trimmed, empty ones left out, segments
// shifted by each chunk's start; no segments as soon as one chunk has none).
struct ChunkOutcome {
    double start_s;
    providers::TranscriptionOutcome outcome;
};
providers::TranscriptionOutcome join_chunk_results(std::vector<ChunkOutcome> chunks);

// The chunk requests of one recording to a cloud service, in plan order:
// each is a job of its own that encodes its view of the recording and sends
// it, letting the encoded bytes go when the request ends. `keep` holds the
// recording the views are into until every job has ended.
//
// The next chunk may be opened before its end is known: its job encodes
// (Opus only) the samples it is given as they become final, and the chunk is
// sent once send() gives its end.
class ChunkUploads {
public:
    ChunkUploads(const providers::TranscriptionRequest& request, providers::ProviderPtr provider,
                 providers::TranscriptionProviderId provider_id, std::shared_ptr<const void> keep);
    ChunkUploads(ChunkUploads&&) noexcept = default;
    // Drops this one's open chunk first.
    ChunkUploads& operator=(ChunkUploads&& other) noexcept;
    ~ChunkUploads();

    // The next chunk of the plan; it closes the open chunk when that begins
    // where it does.
    void send(const audio::AudioChunk& chunk);
    const std::vector<audio::AudioChunk>& sent() const { return chunks_; }

    // Opens the next chunk at `start`, which will hold at least `least`
    // samples; its first `final` samples may be encoded.
    void open(const int16_t* start, std::size_t least = 0);
    void extend(std::size_t final);
    const int16_t* open_start() const;

    // How many chunks the whole plan has, once it is known (for the log).
    void set_count(std::size_t count) { count_->store(count); }
    // Waits for every sent chunk's outcome, in order; an open chunk is dropped.
    std::vector<ChunkOutcome> outcomes();

    struct Feed;

private:
    void start_job(std::shared_ptr<Feed> feed);
    void drop_open();

    providers::TranscriptionRequest request_;
    providers::ProviderPtr provider_;
    providers::UploadEncoding encoding_;
    bool prefix_speakers_;
    std::shared_ptr<const void> keep_;
    std::shared_ptr<std::atomic<std::size_t>> count_;
    std::vector<audio::AudioChunk> chunks_;
    std::vector<std::future<providers::TranscriptionOutcome>> jobs_;
    std::shared_ptr<Feed> open_;
    std::future<providers::TranscriptionOutcome> open_job_;
};

providers::TranscriptionOutcome transcribe_file_pipeline(providers::TranscriptionRequest request, providers::ProviderPtr provider,
                                              providers::TranscriptionProviderId provider_id);

// The same for a recording already decoded into 16 kHz mono samples (the
// request carries no audio): the samples are touched up in place and the
// chunks are encoded from views into them, so the recording is held once.
providers::TranscriptionOutcome transcribe_samples_pipeline(std::vector<int16_t> samples, providers::TranscriptionRequest request,
                                                            providers::ProviderPtr provider,
                                                            providers::TranscriptionProviderId provider_id);

// A cloud service's part for a recording already trimmed, levelled and
// padded, whose first chunks may have been sent while it was being prepared
// (`early`: the first chunks of its plan, viewing `samples`).
providers::TranscriptionOutcome transcribe_prepared_samples(std::shared_ptr<const std::vector<int16_t>> samples,
                                                            providers::TranscriptionRequest request,
                                                            providers::ProviderPtr provider,
                                                            providers::TranscriptionProviderId provider_id,
                                                            std::optional<ChunkUploads> early = std::nullopt);

}  // namespace sorvanta::transcription
