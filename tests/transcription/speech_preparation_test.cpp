/*
 * Checks that preparing speech while it is still being scored, and sending chunks as soon as they
 * are settled, uploads the same audio and gives the same text and duration as scoring, trimming
 * and planning the whole recording first. The talk and minutes helpers synthesise 16 kHz tone
 * recordings. A RecordingProvider captures every upload for each path, and the two sets are
 * compared after sorting. Each case also states whether chunks must go out before the
 * whole-recording plan exists.
 */
#include "features/transcription/speech_preparation.h"

#include "features/audio/vad.h"
#include "features/audio/wav.h"
#include "features/transcription/orchestrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>

namespace sorvanta::transcription {
namespace {

using providers::TranscriptionProviderId;

// Keeps every request's audio; answers with its size.
class RecordingProvider : public providers::TranscriptionProvider {
public:
    TranscriptionProviderId id() const override { return TranscriptionProviderId::AzureSpeech; }
    std::expected<void, std::string> validate() const override { return {}; }
    // The lock serialises calls that may arrive at once. The reply text is the chunk's byte count,
    // so the joined text compares the chunk sizes in their final order.
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override {
        std::lock_guard lock(mutex);
        uploads.push_back(*request.audio_data);
        return providers::TranscriptionResult{.text = std::to_string(request.audio_data->size()),
                                              .duration_s = request.audio_duration_s.value_or(0)};
    }
    // Sorting a copy makes the comparison ignore the order in which concurrent uploads landed.
    std::vector<audio::Bytes> sorted() {
        std::lock_guard lock(mutex);
        auto out = uploads;
        std::sort(out.begin(), out.end());
        return out;
    }
    std::mutex mutex;
    std::vector<audio::Bytes> uploads;
};

// Utterances of a 440 Hz tone, each with its own peak, between pauses.
struct Utterance {
    double seconds;
    int16_t amplitude;
    double pause_after;
    int16_t click = 0;  // one sample in the middle of the pause
};
// Samples are at 16000 Hz, so 1.5 s of pause is 24000 zero samples.
std::vector<int16_t> talk(const std::vector<Utterance>& utterances) {
    std::vector<int16_t> out;
    for (const auto& u : utterances) {
        const auto n = static_cast<std::size_t>(u.seconds * 16000);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<int16_t>(std::lround(u.amplitude * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000))));
        const auto pause = static_cast<std::size_t>(u.pause_after * 16000);
        out.insert(out.end(), pause, 0);
        // With a 4 s pause of 64000 samples, the click lands 32000 samples before the end, at the
        // pause's midpoint.
        if (u.click != 0) out[out.size() - pause / 2] = u.click;
    }
    out.shrink_to_fit();
    return out;
}

// With 15 minutes and a 1.5 s pause, t steps by exactly 4.5 from 0 to 895.5. That gives 200
// utterances of 3 s, or 900 s.
std::vector<Utterance> minutes(double total, int16_t amplitude, double pause) {
    std::vector<Utterance> out;
    for (double t = 0; t < total * 60; t += 3 + pause) out.push_back({3, amplitude, pause});
    return out;
}

providers::TranscriptionRequest base_request() {
    providers::TranscriptionRequest r;
    r.audio_path = "talk.wav";
    r.vad_engine = audio::VadEngine::Rms;
    return r;
}

// Preparing while scoring, with chunks sent as they settle, uploads exactly
// what trimming, levelling, padding and planning the whole recording does.
TEST(SpeechPreparation, EarlyChunksAreThoseOfTheWholeRecording) {
    struct Case {
        const char* label;
        std::vector<Utterance> utterances;
        bool sends_early;  // before the plan of the whole recording
        TranscriptionProviderId id = TranscriptionProviderId::AzureSpeech;  // WAV uploads
    };
    std::vector<Case> cases;
    {
        auto u = minutes(15, 8000, 1.5);
        // The third utterance starts at 9 s, so the recording's peak appears near its start.
        u[2].amplitude = 12000;
        cases.push_back({"raised, loudest early", u, true});
        // Opus chunks are encoded as their samples come.
        cases.push_back({"raised, loudest early, Opus", u, true, TranscriptionProviderId::Groq});
    }
    {
        auto u = minutes(15, 24000, 1.5);
        cases.push_back({"loud: nothing raised", u, true});
    }
    {
        // The loudest sample is in a pause that the trim drops: the gain is
        // certain only at the end.
        auto u = minutes(15, 1500, 1.5);
        // This gives the second utterance a 4 s pause with a click louder than any tone sample,
        // 2000 against 1500.
        u[1].pause_after = 4;
        u[1].click = 2000;
        cases.push_back({"loudest sample trimmed away", u, false});
    }
    {
        // Nothing is trimmed, so padding may move the samples.
        cases.push_back({"no pauses", {{700, 8000, 0}}, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto decoded = talk(c.utterances);
        const TranscriptionProviderId id = c.id;

        auto reference = std::make_shared<RecordingProvider>();
        // trim_with_scores consumes its samples, so the reference path works on a copy and leaves
        // decoded for the early path.
        auto copy = decoded;
        auto scores = audio::compute_speech_scores(copy, audio::VadEngine::Rms);
        ASSERT_TRUE(scores);
        auto trimmed = audio::detail::trim_with_scores(std::move(copy), *scores, audio::silence_samples(audio::WavFormat{}));
        ASSERT_TRUE(trimmed.speech_found);
        auto request = base_request();
        request.vad_scores = trimmed.scores;
        auto expected = transcribe_samples_pipeline(trimmed.samples, std::move(request), reference, id);
        ASSERT_TRUE(expected) << expected.error().display();
        // At least three uploads ensure the recording is really split, so there are chunks to
        // compare.
        ASSERT_GE(reference->uploads.size(), 3u);

        auto early = std::make_shared<RecordingProvider>();
        auto samples = std::make_shared<std::vector<int16_t>>(decoded);
        // The shared future is already satisfied before prepare_speech is called.
        std::promise<void> ready;
        ready.set_value();
        auto prepared = prepare_speech(samples, audio::VadEngine::Rms, ready.get_future().share(),
                                       CloudTarget{base_request(), early, id});
        ASSERT_TRUE(prepared.speech_found);
        EXPECT_EQ(prepared.scores, trimmed.scores);
        // prepared.early may be null; that counts as nothing sent early.
        const std::size_t sent_early = prepared.early ? prepared.early->sent().size() : 0;
        if (c.sends_early) EXPECT_GE(sent_early, 2u);
        else EXPECT_EQ(sent_early, 0u);
        request = base_request();
        request.vad_scores = std::move(prepared.scores);
        // The same shared sample buffer and early-chunk state go on to finish the remaining
        // chunks.
        auto result = transcribe_prepared_samples(samples, std::move(request), early, id, std::move(prepared.early));
        ASSERT_TRUE(result) << result.error().display();

        EXPECT_EQ(early->sorted(), reference->sorted());
        EXPECT_EQ(result->text, expected->text);
        EXPECT_DOUBLE_EQ(result->duration_s, expected->duration_s);
    }
}

}  // namespace
}  // namespace sorvanta::transcription
