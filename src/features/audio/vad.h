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

// A new scorer on the embedded model: one intra-op thread, no spinning.
std::expected<SileroVad, std::string> create_silero_vad();

// Scores a whole recording. Rms: ceil(n / 512) scores; Neural: one per whole
// frame. When the neural scorer cannot be created (ONNX Runtime missing or
// the model failing to load), the RMS scorer stands in, with one warning.
std::expected<std::vector<float>, std::string> compute_speech_scores(std::span<const int16_t> samples, VadEngine engine);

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

// Forgets that the RMS fallback warning was printed (tests).
void reset_fallback_warning();

}  // namespace detail

}  // namespace sorvanta::audio
