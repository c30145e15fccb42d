#pragma once
// Voice activity: a speech score in [0, 1] for every frame of 512 samples
// (32 ms at 16 kHz), from the embedded Silero model on ONNX Runtime (the
// neural scorer) or from the frame's energy (the RMS scorer). 0.5 or more is
// speech everywhere in the program. Built on the scores: the choice of scorer
// for an upload, silence trimming before transcription and the speech
// segments of an imported meeting. All of it is blocking computation over
// samples in memory; callers run it on the blocking pool.
#include "features/audio/vad_engine.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::speech_models::ort {
class Value;
}

namespace sorvanta::audio {

inline constexpr std::size_t kVadFrame = 512;
inline constexpr float kSpeechThreshold = 0.5f;

// "Neural" or "Rms".
std::string_view vad_engine_name(VadEngine engine);

// One score per frame of up to 512 samples (the last may be short): 0 at an
// RMS of 50 or less, reaching 1 at 2000.
std::vector<float> rms_speech_scores(std::span<const int16_t> samples);

// A zero recurrent state of shape [2, 1, 128].
std::expected<speech_models::ort::Value, std::string> create_state_tensor();

// One neural scorer: the model's session, its recurrent state, the last 64
// samples of the previous frame and the samples that do not yet make a whole
// frame. Used by one thread at a time.
class SileroVad {
public:
    ~SileroVad();
    SileroVad(SileroVad&&) noexcept;
    SileroVad& operator=(SileroVad&&) noexcept;

    // Scores every whole frame that the new samples complete; appends each
    // probability to scores() and, when given, to `out`. Returns whether a
    // frame was scored and the last probability.
    std::pair<bool, float> process(std::span<const int16_t> samples, std::vector<float>* out = nullptr);
    const std::vector<float>& scores() const;
    bool speech_detected() const;

private:
    friend std::expected<SileroVad, std::string> create_silero_vad();
    struct Impl;
    explicit SileroVad(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A new scorer on the embedded model: one intra-op thread, no spinning, no
// memory arena.
std::expected<SileroVad, std::string> create_silero_vad();

// Scores a whole recording. Rms: ceil(n / 512) scores; Neural: one per whole
// frame. When the neural scorer cannot be created (ONNX Runtime missing or
// the model failing to load), the RMS scorer stands in, with one warning.
std::expected<std::vector<float>, std::string> compute_speech_scores(std::span<const int16_t> samples, VadEngine engine);

// Scores a recording block by block: the scores of all blocks are those
// compute_speech_scores gives for the whole, as long as every block but the
// last holds whole frames. The neural scorer is created with the first
// samples; the RMS scorer stands in for it as above.
class SpeechScorer {
public:
    explicit SpeechScorer(VadEngine engine);
    void score(std::span<const int16_t> block, std::vector<float>& out);

private:
    VadEngine engine_;
    std::optional<SileroVad> neural_;
};

struct UploadVadChoice {
    std::string label;
    bool use_rms = false;
};
// Looks at an upload's level and energy pattern and picks the scorer: RMS for
// clean recordings, neural otherwise.
UploadVadChoice classify_upload_audio(std::span<const int16_t> samples, bool media_like);

struct TrimmedAudio {
    std::vector<int16_t> samples;
    double duration_s = 0;
    double input_duration_s = 0;
    bool speech_found = false;
    std::vector<float> scores;  // of the kept audio, one per 512 kept samples
};
// The trim (see trim_with_scores) as the scores arrive: each frame is kept
// (moved down to the end of what is kept) as soon as its fate is certain,
// so the first kept() samples of the buffer are already the start of the
// trimmed recording, and stay so.
class SpeechTrim {
public:
    explicit SpeechTrim(std::span<int16_t> samples);
    // `scores` are all the scores so far: each call's extend the last's.
    void advance(std::span<const float> scores);
    // Keeps the 200 ms after the speech: call once, after the last scores.
    // Returns the trimmed length.
    std::size_t finish();

    std::size_t kept() const { return kept_; }
    // The most the trimmed recording can still come to.
    std::size_t most_kept() const;
    bool speech_found() const { return first_.has_value(); }
    // The scores of the kept samples.
    const std::vector<float>& scores() const { return scores_; }
    std::vector<float> take_scores() { return std::move(scores_); }

private:
    void keep(std::size_t from, std::size_t to);
    void keep_frame(std::size_t k, float score);

    std::span<int16_t> samples_;
    std::size_t next_ = 0;  // the next frame to look at
    std::optional<std::size_t> first_;
    std::size_t last_ = 0;     // the last speech frame
    std::uint32_t silent_ = 0;  // quiet frames since it
    std::size_t kept_ = 0;
    std::vector<float> scores_;
};

// Cuts leading and trailing silence (keeping 200 ms around the speech) and
// shortens inner pauses to 15 frames. The kept samples are the given buffer,
// trimmed where it lies, with room for `spare` more samples that the caller
// appends.
std::expected<TrimmedAudio, std::string> trim_silence_blocking(std::vector<int16_t> samples, VadEngine engine,
                                                               std::size_t spare = 0);

struct AudioSegment {
    std::vector<int16_t> samples;
    std::string source = "mic";
    double duration_s = 0;
    double start_s = 0;
    uint32_t index = 0;
};
// Cuts a meeting recording into speech segments; a pause of `silence_ms`
// ends a segment, and no segment grows past 15 s.
std::expected<std::vector<AudioSegment>, std::string> segment_speech_blocking(std::vector<int16_t> samples, uint32_t silence_ms);

namespace detail {

// The trimming walk over given scores (frame k scored by scores[k]).
// The samples are trimmed in place and handed back in the result.
TrimmedAudio trim_with_scores(std::vector<int16_t> samples, std::span<const float> scores, std::size_t spare = 0);

// The segmentation walk with a frame scorer: it gets one whole frame and
// returns its probability, or nullopt when the frame could not be scored.
using FrameScorer = std::function<std::optional<float>(std::span<const int16_t> frame)>;
std::vector<AudioSegment> segment_with_scorer(std::span<const int16_t> samples, uint32_t silence_ms, const FrameScorer& scorer);

// silence_ms x 0.03125, rounded half away from zero.
uint32_t hangover_frames(uint32_t silence_ms);

}  // namespace detail

}  // namespace sorvanta::audio
