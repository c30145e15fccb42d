/*
 * Runs one recording through a provider. On-device engines get the audio directly. For cloud
 * services, the audio becomes 16-bit samples, which are sent as one encoded request when short.
 * Otherwise a VAD-based planner cuts them into chunks that are encoded and transcribed in parallel
 * and joined back together. ChunkUploads owns the per-chunk jobs; each job waits on a Feed the
 * producer fills, so Opus encoding can start while a chunk is still growing, and chunks sent early
 * are reused when they match the final plan. The keep handle captured by each job holds the shared
 * samples alive.
 */
#include "features/transcription/orchestrator.h"

#include "features/audio/audio_chunking.h"
#include "features/audio/audio_encode.h"
#include "features/audio/vad.h"
#include "features/providers/request_audio.h"
#include "features/transcription/whisper_hallucination.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/text.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <span>

namespace sorvanta::transcription {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::orchestrator";
// Target length of each chunk; chunk_budget multiplies it by the upload rate in bytes per second
// to get a byte budget.
constexpr double kChunkTargetSeconds = 300.0;
// How much of a chunk its encoder takes on per turn at a processor: 20 s,
// about a fifth of a second's work. Every turn that passes to another chunk
// leaves a processor idle while that chunk's thread wakes, so turns are
// long; the chunks still end within a turn of each other.
constexpr std::size_t kEncodeSlice = 320000;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Produces WAV or Ogg Opus, as the provider's upload encoding asks; codec errors are flattened to
// their display text.
std::expected<audio::Bytes, std::string> encode(std::span<const int16_t> samples, const providers::UploadEncoding& enc) {
    if (enc.wav) {
        auto wav = audio::write_wav_bytes(samples);
        if (!wav) return std::unexpected(wav.error().display());
        return std::move(*wav);
    }
    auto ogg = audio::encode_opus_ogg(samples);
    if (!ogg) return std::unexpected(ogg.error().display());
    return std::move(*ogg);
}

// Only path, language and prompt carry over from the base request. VAD data and every other field
// stay at their defaults, while mime type and extension come from the encoding.
providers::TranscriptionRequest chunk_request(const providers::TranscriptionRequest& base, audio::Bytes bytes, const providers::UploadEncoding& enc,
                                   double duration_s) {
    providers::TranscriptionRequest r;
    r.audio_path = base.audio_path;
    r.language = base.language;
    r.prompt = base.prompt;
    r.audio_data = std::move(bytes);
    r.mime_type = enc.mime_type;
    r.file_extension = enc.file_hint;
    r.audio_duration_s = duration_s;
    return r;
}

// The chunk planner's outcome as the planning job hands it back.
struct ChunkPlan {
    std::vector<audio::AudioChunk> chunks;
    std::optional<std::string> error;

    // Flattens the planner's expected into a plain struct, keeping an error as text.
    static ChunkPlan of(std::expected<std::vector<audio::AudioChunk>, std::string> plan) {
        if (!plan) return {{}, std::move(plan.error())};
        return {std::move(*plan), std::nullopt};
    }
};

void strip_urls(providers::TranscriptionOutcome& outcome) {
    if (outcome) outcome->text = strip_hallucinated_urls(outcome->text);
}

// A cloud service's part once the recording is prepared 16 kHz samples: up
// to 60 s in one request, longer recordings in chunks.
providers::TranscriptionOutcome transcribe_prepared(std::shared_ptr<const std::vector<int16_t>> shared,
                                                    providers::TranscriptionRequest request, providers::ProviderPtr provider,
                                                    providers::TranscriptionProviderId provider_id, Clock::time_point pipeline_start,
                                                    std::optional<ChunkUploads> early);

}  // namespace

ChunkBudget chunk_budget(providers::TranscriptionProviderId provider_id) {
    const auto enc = providers::upload_encoding(provider_id);
    const double budget = enc.bytes_per_second * kChunkTargetSeconds;
    // Example: 16000 bytes per second gives 4,800,000 bytes for 300 s, and a 4,000,000-byte upload
    // limit then caps it. A non-positive rate yields 0, and a product too large for uint64
    // saturates instead of overflowing the cast.
    uint64_t max_bytes = budget <= 0 ? 0
                         : budget >= static_cast<double>(std::numeric_limits<uint64_t>::max())
                             ? std::numeric_limits<uint64_t>::max()
                             : static_cast<uint64_t>(budget);
    if (const auto limit = upload_limit_bytes(provider_id)) max_bytes = std::min(max_bytes, *limit);
    return {max_bytes, enc.bytes_per_second};
}

ChunkUploads::ChunkUploads(const providers::TranscriptionRequest& request, providers::ProviderPtr provider,
                           providers::TranscriptionProviderId provider_id, std::shared_ptr<const void> keep)
    : provider_(std::move(provider)),
      encoding_(providers::upload_encoding(provider_id)),
      prefix_speakers_(providers::prefixes_chunk_speakers(provider_id)),
      keep_(std::move(keep)),
      count_(std::make_shared<std::atomic<std::size_t>>(0)) {
    // What every chunk request takes from the recording's.
    request_.audio_path = request.audio_path;
    request_.language = request.language;
    request_.prompt = request.prompt;
}

// What a chunk job is given: the chunk's first sample, how many samples
// from there are final, and at last the whole chunk.
struct ChunkUploads::Feed {
    // Points into the shared samples, so it is valid only while their storage lives.
    const int16_t* start;
    std::size_t least = 0;  // samples the chunk holds at least
    // Guards final, chunk and dropped; each writer signals changed after releasing the lock.
    std::mutex mutex;
    std::condition_variable changed;
    // Samples from start that are final and may be encoded; it only ever rises, since extend takes
    // the max.
    std::size_t final = 0;
    // Set once the whole chunk is known; from then on the job ignores final.
    std::optional<audio::AudioChunk> chunk;
    // Set by drop_open; the waiting job then gives up with nullopt.
    bool dropped = false;
};

namespace {

// A chunk's upload encoding, made as its samples come (Opus) or once the
// whole chunk is known (WAV); nullopt when the chunk was dropped.
std::optional<std::expected<audio::Bytes, std::string>> encode_fed(ChunkUploads::Feed& feed, const providers::UploadEncoding& enc,
                                                                   audio::AudioChunk& chunk) {
    // Opus encodes incrementally through this stream. With WAV it stays empty, and the job waits
    // for the whole chunk.
    std::optional<audio::OpusOggStream> stream;
    if (!enc.wav) {
        auto created = audio::OpusOggStream::create();
        if (!created) return std::unexpected(created.error().display());
        stream = std::move(*created);
    }
    std::size_t done = 0;
    for (;;) {
        std::size_t upto = 0;
        std::size_t total = 0;
        bool whole = false;
        {
            std::unique_lock lock(feed.mutex);
            // Opus wakes for new final samples, while WAV (no stream) wakes only for the whole
            // chunk or a drop.
            feed.changed.wait(lock, [&] { return feed.dropped || feed.chunk || (stream && feed.final > done); });
            if (feed.dropped) return std::nullopt;
            whole = feed.chunk.has_value();
            if (whole) chunk = *feed.chunk;
            upto = whole ? chunk.samples.size() : feed.final;
            // total counts the samples the chunk will hold; it sizes the CpuSlot claim below.
            total = whole ? upto : std::max(upto, feed.least);
        }
        // WAV is written in one pass once the chunk is whole, under a CPU slot sized by the chunk.
        if (!stream) {
            platform::CpuSlot busy(chunk.samples.size());
            return encode(chunk.samples, enc);
        }
        // The whole chunk must cover everything already encoded from the open feed; a shorter
        // chunk can't be reconciled with the stream.
        if (upto < done) return std::unexpected(std::string("the chunk ends before samples given as its own"));
        // A slice at a time, the chunk with the most samples left to encode
        // first (counting those it will hold but that are not final yet): a
        // chunk opened late is one stream that no other processor can help
        // with, so it starts at once and the chunks end together.
        const std::size_t slice = std::min(upto - done, kEncodeSlice);
        {
            platform::CpuSlot busy(total - done);
            if (auto added = stream->add(std::span<const int16_t>(feed.start + done, slice)); !added)
                return std::unexpected(added.error().display());
        }
        done += slice;
        // Example: a whole chunk of 700,000 samples is encoded as 320,000 + 320,000 + 60,000 and
        // then finished. Until the chunk is whole, the loop keeps waiting for more.
        if (whole && done == upto) break;
    }
    auto bytes = stream->finish();
    if (!bytes) return std::unexpected(bytes.error().display());
    return std::move(*bytes);
}

}  // namespace

// Dropping the open feed wakes its job, so that job stops waiting on a feed nobody will fill.
ChunkUploads::~ChunkUploads() { drop_open(); }

ChunkUploads& ChunkUploads::operator=(ChunkUploads&& other) noexcept {
    // This object's open feed is dropped before taking over the other's state, so its job ends
    // instead of waiting. The other is left with no open feed, so its destructor drops nothing
    // moved here.
    if (this == &other) return *this;
    drop_open();
    request_ = std::move(other.request_);
    provider_ = std::move(other.provider_);
    encoding_ = other.encoding_;
    prefix_speakers_ = other.prefix_speakers_;
    keep_ = std::move(other.keep_);
    count_ = std::move(other.count_);
    chunks_ = std::move(other.chunks_);
    jobs_ = std::move(other.jobs_);
    open_ = std::move(other.open_);
    open_job_ = std::move(other.open_job_);
    return *this;
}

void ChunkUploads::drop_open() {
    if (!open_) return;
    {
        std::lock_guard lock(open_->mutex);
        open_->dropped = true;
    }
    open_->changed.notify_all();
    open_.reset();
}

const int16_t* ChunkUploads::open_start() const { return open_ ? open_->start : nullptr; }

void ChunkUploads::open(const int16_t* start, std::size_t least) {
    // Only one feed may be open; a previous one is abandoned, and its job ends as dropped.
    drop_open();
    open_ = std::make_shared<Feed>();
    open_->start = start;
    open_->least = least;
    start_job(open_);
}

void ChunkUploads::extend(std::size_t final) {
    if (!open_) return;
    {
        std::lock_guard lock(open_->mutex);
        open_->final = std::max(open_->final, final);
    }
    open_->changed.notify_all();
}

void ChunkUploads::send(const audio::AudioChunk& chunk) {
    // A chunk not starting where the open feed starts gets a fresh feed, dropping the open one; a
    // matching open feed keeps the samples already encoded.
    if (open_start() != chunk.samples.data()) open(chunk.samples.data());
    {
        std::lock_guard lock(open_->mutex);
        open_->chunk = chunk;
    }
    open_->changed.notify_all();
    chunks_.push_back(chunk);
    jobs_.push_back(std::move(open_job_));
    open_.reset();
}

void ChunkUploads::start_job(std::shared_ptr<Feed> feed) {
    // Taken before send pushes the chunk, so i is the index the chunk will have in chunks_ and
    // jobs_.
    const std::size_t i = chunks_.size();
    // Each job holds its own copies of the provider, the request template, the count and the keep
    // handle, so the samples stay alive for as long as the job runs.
    open_job_ = platform::run_async([feed = std::move(feed), request = request_, enc = encoding_, provider = provider_, i,
                                     count = count_, prefix_speakers = prefix_speakers_,
                                     keep = keep_]() -> providers::TranscriptionOutcome {
        // The chunk job already runs on a pool thread of its own, so it encodes in place.
        audio::AudioChunk chunk;
        std::optional<std::expected<audio::Bytes, std::string>> encoded;
        try {
            encoded = encode_fed(*feed, enc, chunk);
        } catch (...) {
            return std::unexpected(
                providers::TranscriptionError::invalid_audio("Audio encode task panicked: " + platform::describe_failure(std::current_exception())));
        }
        if (!encoded) return std::unexpected(providers::TranscriptionError::invalid_audio("the chunk was dropped"));
        if (!*encoded) return std::unexpected(providers::TranscriptionError::invalid_audio("Failed to encode chunk: " + encoded->error()));
        // The count, once the plan has it ("?" while chunks are still being cut).
        auto of_count = [&count] {
            const std::size_t total = count->load();
            return total == 0 ? std::string("?") : std::to_string(total);
        };
        SV_LOG_INFO(kTarget, "Transcribing chunk {}/{}: {:.1f}s - {:.1f}s ({} KB {})", i + 1, of_count(), chunk.start_s,
                    chunk.start_s + chunk.duration_s, (*encoded)->size() / 1024, enc.file_hint);
        const auto call_start = Clock::now();
        auto outcome = provider->transcribe(chunk_request(request, std::move(**encoded), enc, chunk.duration_s));
        SV_LOG_INFO(kTarget, "[timing] chunk {}/{} transcribe: {:.1f}s", i + 1, of_count(), since(call_start));
        // Speaker labels are made unique per chunk: "A" in chunk 2 becomes "chunk-2:A", so equal
        // labels from separate requests don't merge.
        if (prefix_speakers && outcome && outcome->segments) {
            for (auto& s : *outcome->segments)
                if (s.speaker) s.speaker = "chunk-" + std::to_string(i) + ":" + *s.speaker;
        }
        return outcome;
    });
}

std::vector<ChunkOutcome> ChunkUploads::outcomes() {
    // Any open, unsent feed is abandoned first; only the jobs for sent chunks are awaited, in send
    // order.
    drop_open();
    std::vector<ChunkOutcome> out;
    out.reserve(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        // A job that failed to produce a value becomes an invalid-audio error for that chunk
        // instead of aborting the rest.
        auto waited = platform::await_job(std::move(jobs_[i]), "background task failed");
        providers::TranscriptionOutcome outcome =
            waited ? std::move(*waited) : std::unexpected(providers::TranscriptionError::invalid_audio(std::move(waited.error())));
        out.push_back({chunks_[i].start_s, std::move(outcome)});
    }
    jobs_.clear();
    return out;
}

providers::TranscriptionOutcome join_chunk_results(std::vector<ChunkOutcome> chunks) {
    // Any failed chunk fails the whole transcript with the first failure in chunk order.
    for (auto& c : chunks)
        if (!c.outcome) return std::unexpected(c.outcome.error());
    if (chunks.empty()) return providers::TranscriptionResult{};
    // A single chunk passes through with its segments and metadata intact; only its text is
    // narrowed to its trimmed part.
    if (chunks.size() == 1) {
        auto result = std::move(*chunks[0].outcome);
        platform::keep_part(result.text, platform::trim_ascii(result.text));
        return result;
    }
    providers::TranscriptionResult joined;
    // Provider, model and fallback flags come from the first chunk only.
    const auto& first = *chunks.front().outcome;
    joined.provider = first.provider;
    joined.model = first.model;
    joined.fallback_reason = first.fallback_reason;
    joined.session_expired_fallback = first.session_expired_fallback;
    joined.usage_limit_fallback = first.usage_limit_fallback;
    std::vector<providers::TranscriptionSegment> segments;
    bool all_have_segments = true;
    for (auto& c : chunks) {
        // Texts are trimmed and joined with one space; empty chunks add nothing, so no double
        // spaces appear.
        auto text = std::string(platform::trim_ascii(c.outcome->text));
        if (!text.empty()) {
            if (!joined.text.empty()) joined.text += ' ';
            joined.text += text;
        }
        // Segments are all-or-nothing: once a chunk lacks them, later ones are not collected and
        // the joined result has none.
        if (!c.outcome->segments) {
            all_have_segments = false;
        } else if (all_have_segments) {
            for (const auto& s : *c.outcome->segments)
                segments.push_back({s.text, s.speaker, s.start_s + c.start_s, s.end_s + c.start_s});
        }
    }
    if (all_have_segments) joined.segments = std::move(segments);
    // Example: a last chunk starting at 600 s and reporting 42.3 s gives 642.3 s.
    joined.duration_s = chunks.back().start_s + chunks.back().outcome->duration_s;
    return joined;
}

providers::TranscriptionOutcome transcribe_file_pipeline(providers::TranscriptionRequest request, providers::ProviderPtr provider, providers::TranscriptionProviderId provider_id) {
    const auto pipeline_start = Clock::now();
    const auto id_text = std::string(as_str(provider_id));

    // On-device engines read the request themselves; only the URL clean-up and the timing apply.
    if (is_on_device(provider_id)) {
        auto outcome = provider->transcribe(std::move(request));
        strip_urls(outcome);
        SV_LOG_INFO(kTarget, "[timing] direct transcribe (local, {}): {:.1f}s", id_text, since(pipeline_start));
        return outcome;
    }

    auto wav = providers::take_audio_for_provider(request);
    if (!wav) return std::unexpected(wav.error());
    SV_LOG_INFO(kTarget, "[timing] read_audio_bytes: {:.1f}s ({} KB WAV)", since(pipeline_start), wav->size() / 1024);
    const auto parse_start = Clock::now();
    auto parsed = audio::parse_wav(*wav);
    if (!parsed) return std::unexpected(providers::TranscriptionError::invalid_audio("Failed to read WAV for encoding: " + parsed.error()));
    auto samples_result = audio::read_wav_i16(*parsed);
    if (!samples_result)
        return std::unexpected(providers::TranscriptionError::invalid_audio("Failed to read WAV samples: " + samples_result.error()));
    // The WAV bytes are cleared and shrunk once parsed into samples, so the audio isn't held twice
    // during encoding.
    wav->clear();
    wav->shrink_to_fit();
    SV_LOG_INFO(kTarget, "[timing] parse WAV samples: {:.1f}s", since(parse_start));
    return transcribe_prepared(std::make_shared<const std::vector<int16_t>>(std::move(*samples_result)), std::move(request),
                               std::move(provider), provider_id, pipeline_start, std::nullopt);
}

providers::TranscriptionOutcome transcribe_samples_pipeline(std::vector<int16_t> samples, providers::TranscriptionRequest request,
                                                            providers::ProviderPtr provider,
                                                            providers::TranscriptionProviderId provider_id) {
    const auto pipeline_start = Clock::now();
    if (is_on_device(provider_id)) {
        // The on-device engines read the request's WAV themselves.
        auto wav = audio::write_wav_bytes(samples);
        if (!wav) return std::unexpected(providers::TranscriptionError::invalid_audio("Failed to encode WAV: " + wav.error().display()));
        // Swapping with an empty vector frees the samples' storage, not just their size, before
        // the WAV copy travels on.
        std::vector<int16_t>().swap(samples);
        request.audio_data = std::move(*wav);
        return transcribe_file_pipeline(std::move(request), std::move(provider), provider_id);
    }
    // What the WAV touch-ups give, done on the samples where they lie.
    const auto t_normalize = Clock::now();
    audio::normalize_level(samples);
    audio::append_silence(samples);
    // The logged size is what these samples would take as 16-bit WAV: 2 bytes each plus a 44-byte
    // header.
    SV_LOG_INFO(kTarget, "Transcription audio preprocessing complete normalize_and_pad_s={:.1f} output_kb={}", since(t_normalize),
                (samples.size() * 2 + 44) / 1024);
    // Any audio bytes on the request are dropped; from here only the samples are sent.
    request.audio_data.reset();
    return transcribe_prepared(std::make_shared<const std::vector<int16_t>>(std::move(samples)), std::move(request),
                               std::move(provider), provider_id, pipeline_start, std::nullopt);
}

providers::TranscriptionOutcome transcribe_prepared_samples(std::shared_ptr<const std::vector<int16_t>> samples,
                                                            providers::TranscriptionRequest request,
                                                            providers::ProviderPtr provider,
                                                            providers::TranscriptionProviderId provider_id,
                                                            std::optional<ChunkUploads> early) {
    // Preparation happened elsewhere, so the pipeline timer starts at this point; the request's
    // audio bytes are dropped, since only the samples are sent.
    request.audio_data.reset();
    return transcribe_prepared(std::move(samples), std::move(request), std::move(provider), provider_id, Clock::now(),
                               std::move(early));
}

namespace {

providers::TranscriptionOutcome transcribe_prepared(std::shared_ptr<const std::vector<int16_t>> shared,
                                                    providers::TranscriptionRequest request, providers::ProviderPtr provider,
                                                    providers::TranscriptionProviderId provider_id, Clock::time_point pipeline_start,
                                                    std::optional<ChunkUploads> early) {
    const auto id_text = std::string(as_str(provider_id));
    const auto enc = providers::upload_encoding(provider_id);
    // Every chunk job encodes from a view into the samples, held once.
    const std::span<const int16_t> samples(*shared);
    // Samples are counted at 16 kHz, so 960,000 samples give 60 s.
    const double duration = static_cast<double>(samples.size()) / 16000.0;
    const auto limit = upload_limit_bytes(provider_id);

    // Early uploads force the chunk path even for short audio, since their jobs already exist.
    if (duration <= kSingleRequestMaxSeconds && !early) {
        const auto encode_start = Clock::now();
        auto encoded = encode(samples, enc);
        if (!encoded) return std::unexpected(providers::TranscriptionError::invalid_audio(encoded.error()));
        SV_LOG_INFO(kTarget, "[timing] {} encode (short file): {:.1f}s ({} KB)", enc.file_hint, since(encode_start),
                    encoded->size() / 1024);
        // An oversized single encode is discarded, and the code drops through to chunking, whose
        // budget respects the limit.
        if (limit && encoded->size() > *limit) {
            SV_LOG_INFO(kTarget, "Short file still exceeds {} upload limit after {} encode ({} KB). Falling back to chunking.",
                        id_text, enc.file_hint, encoded->size() / 1024);
        } else {
            const auto call_start = Clock::now();
            auto outcome = provider->transcribe(chunk_request(request, std::move(*encoded), enc, duration));
            strip_urls(outcome);
            SV_LOG_INFO(kTarget, "[timing] direct transcribe ({:.0f}s, {}): {:.1f}s | total pipeline: {:.1f}s", duration, id_text,
                        since(call_start), since(pipeline_start));
            return outcome;
        }
    }

    // Chunk plan.
    const ChunkBudget budget = chunk_budget(provider_id);
    const bool precomputed = request.vad_scores.has_value();
    const auto mode = request.vad_engine.value_or(audio::VadEngine::Rms);
    SV_LOG_INFO(kTarget, "Chunking {:.0f}s audio for parallel transcription (target {:.0f}s chunks, {} provider, precomputed_scores={})",
                duration, kChunkTargetSeconds, id_text, precomputed);
    const auto plan_start = Clock::now();
    // Planning runs as a blocking job; the lambda captures shared so that the span it reads stays
    // valid.
    auto planned = platform::await_job(
        platform::run_blocking([shared, samples, scores = std::move(request.vad_scores), budget, mode]() mutable {
            return ChunkPlan::of(
                audio::compute_chunk_boundaries(samples, std::move(scores), budget.max_bytes, budget.bytes_per_second, mode));
        }),
        "VAD chunking task failed");
    // The scores were moved into the job; resetting leaves the request without a moved-from value.
    request.vad_scores.reset();
    if (!planned) return std::unexpected(providers::TranscriptionError::invalid_audio(planned.error()));
    if (planned->error) return std::unexpected(providers::TranscriptionError::invalid_audio(std::move(*planned->error)));
    auto chunks = std::move(planned->chunks);
    const size_t count = chunks.size();
    SV_LOG_INFO(kTarget, "[timing] VAD chunking: {:.1f}s -> {} chunks (precomputed={}, mode={})", since(plan_start), count, precomputed,
                audio::vad_engine_name(mode));

    // Every chunk is encoded and sent at once; those sent while the
    // recording was prepared are the plan's first.
    const auto jobs_start = Clock::now();
    const auto same = [](const audio::AudioChunk& a, const audio::AudioChunk& b) {
        return a.samples.data() == b.samples.data() && a.samples.size() == b.samples.size();
    };
    // Early chunks are reused only if they match the plan's first chunks exactly, by sample
    // pointer and length. Otherwise their outcomes are awaited and discarded.
    if (early && !(early->sent().size() <= count &&
                   std::equal(early->sent().begin(), early->sent().end(), chunks.begin(), same))) {
        SV_LOG_WARN(kTarget, "The chunks sent early are not the plan's first; sending every chunk again");
        (void)early->outcomes();
        early.reset();
    }
    // New uploads hold shared as their keep handle, so every chunk job can read the samples.
    ChunkUploads uploads = early ? std::move(*early) : ChunkUploads(request, provider, provider_id, shared);
    uploads.set_count(count);
    // Sending resumes after the chunks already sent; with no early uploads, this sends all of
    // them.
    for (size_t i = uploads.sent().size(); i < count; ++i) uploads.send(chunks[i]);
    auto outcomes = uploads.outcomes();
    SV_LOG_INFO(kTarget, "[timing] all {} chunks encoded+transcribed (parallel): {:.1f}s", count, since(jobs_start));
    auto joined = join_chunk_results(std::move(outcomes));
    // URL clean-up runs once on the joined text and does nothing on failure.
    strip_urls(joined);
    if (joined)
        SV_LOG_INFO(kTarget, "[timing] chunked transcription complete: {} chunks, {:.1f}s audio | total pipeline: {:.1f}s", count,
                    joined->duration_s, since(pipeline_start));
    return joined;
}

}  // namespace

}  // namespace sorvanta::transcription
