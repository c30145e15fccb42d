#include "features/transcription/speech_preparation.h"

#include "features/audio/audio_chunking.h"
#include "features/audio/vad.h"
#include "features/audio/wav.h"
#include "platform/runtime.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace sorvanta::transcription {
namespace {

// About 20 s of audio: whole frames, so the blocks are scored as the whole.
constexpr std::size_t kBlock = audio::kVadFrame * 640;
constexpr double kRate = 16000.0;

}  // namespace

PreparedSpeech prepare_speech(const std::shared_ptr<std::vector<int16_t>>& samples, audio::VadEngine engine,
                              const std::shared_future<void>& readers_done, const std::optional<CloudTarget>& cloud) {
    std::vector<int16_t>& buffer = *samples;
    const std::span<int16_t> decoded(buffer);
    const std::size_t n = decoded.size();
    const std::size_t spare = audio::silence_samples(audio::WavFormat{});

    audio::SpeechScorer scorer(engine);
    std::vector<float> scores;
    scores.reserve((n + audio::kVadFrame - 1) / audio::kVadFrame);
    audio::SpeechTrim trim(decoded);
    // No kept sample is louder than the loudest decoded one.
    std::optional<audio::LevelInParts> level;
    if (cloud) level.emplace(audio::peak_of(decoded));
    // Chunks go early only when nothing can refuse the whole recording
    // later: it fits one RIFF file whatever is kept.
    const bool may_send = cloud && audio::wav_header_i16(audio::WavFormat{}, n + spare).has_value();
    const ChunkBudget budget = cloud ? chunk_budget(cloud->provider_id) : ChunkBudget{};
    std::optional<ChunkUploads> early;

    const auto settle = [&] {
        trim.advance(scores);
        if (!level) return;
        level->settle(decoded, trim.kept());
        if (!may_send || !level->known()) return;
        // A recording that may still go in one request is not cut; padding
        // must never move the samples that sent chunks view.
        if (static_cast<double>(trim.kept()) / kRate <= kSingleRequestMaxSeconds) return;
        if (buffer.capacity() - trim.most_kept() < spare) return;
        const auto settled = audio::settled_chunks(decoded.first(trim.kept()), trim.scores(), budget.max_bytes, budget.bytes_per_second);
        if (!early) early.emplace(cloud->request, cloud->provider, cloud->provider_id, samples);
        for (std::size_t i = early->sent().size(); i < settled.size(); ++i) early->send(settled[i]);
        // The chunk after the settled ones begins where they end; the
        // samples before its earliest end are its own, whatever follows.
        const std::size_t start = settled.empty() ? 0 : static_cast<std::size_t>(settled.back().samples.data() - decoded.data()) +
                                                            settled.back().samples.size();
        const std::size_t mine = audio::earliest_cut(start, budget.max_bytes, budget.bytes_per_second);
        if (early->open_start() != decoded.data() + start) early->open(decoded.data() + start, mine - start);
        early->extend(std::min(trim.kept(), mine) - std::min(trim.kept(), start));
    };

    {
        // The chunks' encoders wait on the scoring: it keeps a processor.
        platform::CpuSlot busy(std::numeric_limits<std::uint64_t>::max());
        for (std::size_t at = 0; at < n; at += kBlock) {
            scorer.score(decoded.subspan(at, std::min(kBlock, n - at)), scores);
            if (readers_done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) settle();
        }
    }
    readers_done.wait();
    settle();

    PreparedSpeech out;
    if (!trim.speech_found()) return out;
    out.speech_found = true;
    buffer.resize(trim.finish());
    // Only a recording that lost almost nothing to the trim has to grow for
    // its padding, and then nothing was sent early.
    if (buffer.capacity() - buffer.size() < spare) buffer.reserve(buffer.size() + spare);
    out.scores = trim.take_scores();
    if (level) {
        level->finish(buffer);
        audio::append_silence(buffer);
    }
    out.early = std::move(early);
    return out;
}

}  // namespace sorvanta::transcription
