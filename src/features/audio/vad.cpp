/*
 * Scores 16 kHz mono audio in 512-sample frames, either with the Silero network run through the
 * ort wrapper or with an energy (RMS) score, and uses those scores to classify uploads, trim
 * silence and cut recordings into segments. SileroVad holds one session and pre-bound tensors, and
 * process feeds it frames while keeping any partial frame until the next call. SpeechScorer builds
 * it on first use and switches to energy scoring for good if it cannot be built. SpeechTrim
 * compacts a sample buffer in place as scores arrive, and the detail functions trim or segment a
 * whole recording from a score list or a per-frame scorer.
 */
#include "features/audio/vad.h"

#include "features/audio/silero_graph.h"
#include "platform/embedded.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "speech_models/onnx/ort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

namespace sorvanta::audio {
namespace {

namespace ort = speech_models::ort;

constexpr const char* kLog = "sorvanta::audio::vad";
// Each model input starts with the last 64 samples of the previous input.
constexpr std::size_t kContext = 64;
// So kVadFrame is 512 samples, 32 ms at 16 kHz.
constexpr std::size_t kModelInput = kContext + kVadFrame;  // 576
// The element count of the [2, 1, 128] state tensor.
constexpr std::size_t kStateSize = 2 * 1 * 128;
// 3200 samples at 16 kHz are 200 ms.
constexpr std::size_t kPreRollSamples = 3200;   // 200 ms kept before and after the speech
constexpr uint32_t kMaxInnerSilenceFrames = 15;  // inner pauses shortened to 480 ms
// 240000 samples at 16 kHz.
constexpr std::size_t kMaxSegmentSamples = 240000;  // 15 s
// Segments with fewer than 5 speech frames (160 ms) are not emitted.
constexpr std::size_t kMinSegmentSpeechFrames = 5;
// Up to 5 silent frames (160 ms) before speech open a segment.
constexpr std::size_t kSegmentPreRollFrames = 5;

// Lets the energy-scoring warning be logged once per process, whichever path switches first.
std::atomic<bool> g_fallback_warned{false};

void warn_rms_fallback(const std::string& why) {
    if (!g_fallback_warned.exchange(true))
        SV_LOG_WARN(kLog, "Neural VAD unavailable ({}); using RMS voice activity scoring instead", why);
}

// Example: an RMS of 400 gives log2(8) / 5.321928, about 0.56; an RMS of 50 or less gives 0.
float rms_score(std::span<const int16_t> frame) {
    if (frame.empty()) return 0.0f;
    double sum = 0;
    for (int16_t x : frame) sum += static_cast<double>(x) * static_cast<double>(x);
    const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(frame.size())));
    if (rms <= 50.0f) return 0.0f;
    // log2(40) = 5.321928: the score reaches 1 at an RMS of 2000.
    return std::min(1.0f, std::log2(rms / 50.0f) / 5.321928f);
}

// A long recording's energy scores are worked out a part a processor.
constexpr std::size_t kRmsSamplesAPart = std::size_t{1} << 20;

// The energy scores of every frame, written to `out` (a score a frame) by
// parts of whole frames; with `peak`, also the largest magnitude.
void rms_scores_in_parts(std::span<const int16_t> samples, std::span<float> out, uint32_t* peak) {
    std::mutex mutex;
    // Each part is written to its own score indices, so only the peak merge needs the lock; start
    // / kVadFrame is a frame index only when parts begin on frame boundaries, and the last frame
    // of the recording can be short.
    platform::for_each_part(samples.size(), kVadFrame, kRmsSamplesAPart, [&](std::size_t begin, std::size_t end) {
        for (std::size_t start = begin; start < end; start += kVadFrame)
            out[start / kVadFrame] = rms_score(samples.subspan(start, std::min(kVadFrame, end - start)));
        if (peak == nullptr) return;
        uint32_t mine = 0;
        for (int16_t x : samples.subspan(begin, end - begin))
            mine = std::max<uint32_t>(mine, static_cast<uint32_t>(std::abs(static_cast<int32_t>(x))));
        std::lock_guard lock(mutex);
        *peak = std::max(*peak, mine);
    });
}

}  // namespace

std::string_view vad_engine_name(VadEngine engine) { return engine == VadEngine::Neural ? "Neural" : "Rms"; }

// One score per started frame: 1000 samples give 2 scores, the second over the last 488 samples.
std::vector<float> rms_speech_scores(std::span<const int16_t> samples) {
    std::vector<float> out((samples.size() + kVadFrame - 1) / kVadFrame);
    rms_scores_in_parts(samples, out, nullptr);
    return out;
}

// An all-zero state of shape [2, 1, 128].
std::expected<ort::Value, std::string> create_state_tensor() {
    static const std::array<float, kStateSize> zeros{};
    static const std::array<int64_t, 3> shape{2, 1, 128};
    auto v = ort::Value::tensor<float>(zeros, shape);
    if (!v) return std::unexpected("Failed to create state tensor: " + v.error());
    return std::move(*v);
}

// ---------------------------------------------------------------- SileroVad

// The tensors live as long as the scorer and are reused for every frame:
// the frame is written into the input tensor, and the run writes its
// probability and next state into tensors bound in advance, so a frame costs
// one model run and no allocation. The two state tensors take turns: binding
// k reads states[k] and writes the other, so neither names nor tensors are
// bound again between frames.
struct SileroVad::Impl {
    ort::Session session;
    ort::Value input, sr, probability;
    std::array<ort::Value, 2> states;
    std::array<ort::IoBinding, 2> bindings;
    std::size_t current = 0;  // the binding whose input is the current state
    // Points into the input tensor's buffer, where each frame is written in place.
    float* input_data = nullptr;
    float* probability_data = nullptr;
    // The last 64 scaled samples of the previous input, already in model units.
    std::array<float, kContext> context{};
    // Always fewer than kVadFrame samples between calls to process.
    std::vector<int16_t> pending;
    // Every probability this scorer has produced, in order.
    std::vector<float> scores;
    // Latches true at the first score at or above kSpeechThreshold and never resets.
    bool speech_detected = false;

    // `frame` must hold at least kVadFrame samples; each sample is divided by 32767, so -32768
    // maps just below -1.
    std::expected<float, std::string> run_frame(std::span<const int16_t> frame) {
        std::copy(context.begin(), context.end(), input_data);
        for (std::size_t i = 0; i < kVadFrame; ++i) input_data[kContext + i] = static_cast<float>(frame[i]) / 32767.0f;

        // Binding `current` reads states[current] and writes states[current ^ 1].
        if (auto st = bindings[current].run(session); !st) {
            // The state that went into a failed run is not carried on.
            if (auto d = states[current].data<float>()) std::fill(d->begin(), d->end(), 0.0f);
            return std::unexpected("Silero VAD inference failed: " + st.error());
        }
        // The state just written becomes the input of the next run; on failure the flip and the
        // context update are skipped, so the next run starts from the zeroed state and the old
        // context.
        current ^= 1;
        // The last 64 samples of this 576-sample input, which are the end of this frame.
        std::copy(input_data + kModelInput - kContext, input_data + kModelInput, context.begin());
        return probability_data[0];
    }
};

SileroVad::SileroVad(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SileroVad::~SileroVad() = default;
SileroVad::SileroVad(SileroVad&&) noexcept = default;
SileroVad& SileroVad::operator=(SileroVad&&) noexcept = default;

const std::vector<float>& SileroVad::scores() const { return impl_->scores; }
bool SileroVad::speech_detected() const { return impl_->speech_detected; }

std::expected<SileroVad, std::string> create_silero_vad() {
    // Order matters: environment, options, model bytes, session, state tensors, frame tensors and
    // finally the bindings that refer to all of them.
    if (auto env = ort::environment(); !env) return std::unexpected("Failed to create session builder: " + env.error());
    auto options = ort::SessionOptions::create();
    if (!options) return std::unexpected("Failed to create session builder: " + options.error());
    if (auto r = options->set_intra_op_threads(1); !r) return std::unexpected("Failed to set thread count: " + r.error());
    if (auto r = options->add_config_entry("session.intra_op.allow_spinning", "0"); !r)
        return std::unexpected("Failed to disable intra-op spinning: " + r.error());
    // A frame's tensors are a few kilobytes, allocated and freed in the same
    // order every run: the system allocator serves them with less work than
    // the arena's bookkeeping (about 3 % fewer instructions a frame), and the
    // scores are the same.
    if (auto r = options->disable_cpu_mem_arena(); !r) return std::unexpected("Failed to disable the memory arena: " + r.error());
    // Only the first embedded entry is used.
    auto model = embedded::silero_vad();
    if (model.empty()) return std::unexpected(std::string("Failed to load Silero VAD model: the model is not embedded"));
    // Only the 16 kHz network is built, for the shapes fed below, unless the
    // model is not shaped as expected; the scores are the same either way.
    const auto only_16k = silero_16k_graph(model[0].data, static_cast<int64_t>(kModelInput));
    auto session = ort::Session::from_memory(only_16k ? std::span<const unsigned char>(*only_16k) : model[0].data, *options);
    if (!session) return std::unexpected("Failed to load Silero VAD model: " + session.error());

    auto impl = std::make_unique<SileroVad::Impl>();
    impl->session = std::move(*session);
    for (auto& state : impl->states) {
        auto created = create_state_tensor();
        if (!created) return std::unexpected(created.error());
        state = std::move(*created);
    }

    // One shared block of zeros gives the input tensor its initial content and, through its first
    // element, the probability tensor.
    static const std::array<float, kModelInput> zeros{};
    static const std::array<int64_t, 2> input_shape{1, kModelInput};
    static const std::array<int64_t, 1> sr_shape{1};
    static const std::array<int64_t, 2> probability_shape{1, 1};
    static const std::array<int64_t, 1> sr_value{16000};
    auto input = ort::Value::tensor<float>(zeros, input_shape);
    if (!input) return std::unexpected("Failed to create frame tensor: " + input.error());
    auto sr = ort::Value::tensor<int64_t>(sr_value, sr_shape);
    if (!sr) return std::unexpected("Failed to create sr tensor: " + sr.error());
    auto probability = ort::Value::tensor<float>(std::span<const float>(zeros).first(1), probability_shape);
    if (!probability) return std::unexpected("Failed to extract VAD probability: " + probability.error());
    auto input_data = input->data<float>();
    auto probability_data = probability->data<float>();
    if (!input_data || !probability_data) return std::unexpected(std::string("Failed to create frame tensor: no tensor data"));
    impl->input_data = input_data->data();
    impl->probability_data = probability_data->data();
    impl->input = std::move(*input);
    impl->sr = std::move(*sr);
    impl->probability = std::move(*probability);
    // The names must match the graph's inputs and outputs; silero_16k_graph keeps them, since it
    // reuses the main graph's declared inputs and outputs.
    for (std::size_t k = 0; k < 2; ++k) {
        auto binding = ort::IoBinding::create(impl->session);
        if (!binding) return std::unexpected("Failed to bind VAD tensors: " + binding.error());
        // All five bind calls run before the list is checked, and the first failure in list order
        // is reported.
        for (auto bound : {binding->bind_input("input", impl->input), binding->bind_input("state", impl->states[k]),
                           binding->bind_input("sr", impl->sr), binding->bind_output("output", impl->probability),
                           binding->bind_output("stateN", impl->states[k ^ 1])})
            if (!bound) return std::unexpected("Failed to bind VAD tensors: " + bound.error());
        impl->bindings[k] = std::move(*binding);
    }
    return SileroVad(std::move(impl));
}

// Returns whether any frame was scored during this call and the last probability; every score is
// also appended to `out` when it is given.
std::pair<bool, float> SileroVad::process(std::span<const int16_t> samples, std::vector<float>* out) {
    auto& s = *impl_;
    bool scored = false;
    float last = 0.0f;
    auto score_frame = [&](std::span<const int16_t> frame) {
        auto p = s.run_frame(frame);
        // A failed frame adds no score, so scores() can hold fewer entries than frames fed.
        if (!p) {
            SV_LOG_DEBUG(kLog, "VAD frame processing error: {}", p.error());
            return;
        }
        const float probability = *p;
        s.scores.push_back(probability);
        if (out != nullptr) out->push_back(probability);
        scored = true;
        last = probability;
        if (probability >= kSpeechThreshold && !s.speech_detected) {
            SV_LOG_INFO(kLog, "VAD: speech_detected flipped true at frame {} (score={:.3f}, threshold={:.2f})", s.scores.size(),
                        probability, kSpeechThreshold);
            s.speech_detected = true;
        }
    };
    // Whole frames straight from the caller's buffer; only a remainder waits
    // in `pending` for the next call.
    std::size_t pos = 0;
    // Example: with 300 samples pending, a call with 100 takes them all and scores nothing; a next
    // call with 1000 takes 112 to complete a frame, scores samples 112 to 624 directly and leaves
    // 376 pending.
    if (!s.pending.empty()) {
        const std::size_t take = std::min(kVadFrame - s.pending.size(), samples.size());
        s.pending.insert(s.pending.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        pos = take;
        if (s.pending.size() == kVadFrame) {
            score_frame(s.pending);
            s.pending.clear();
        }
    }
    for (; pos + kVadFrame <= samples.size(); pos += kVadFrame) score_frame(samples.subspan(pos, kVadFrame));
    if (pos < samples.size()) s.pending.insert(s.pending.end(), samples.begin() + static_cast<std::ptrdiff_t>(pos), samples.end());
    return {scored, last};
}

// ---------------------------------------------------------------- scores

SpeechScorer::SpeechScorer(VadEngine engine) : engine_(engine) {}

void SpeechScorer::score(std::span<const int16_t> block, std::vector<float>& out) {
    // The network is built on the first non-empty block; when that fails, engine_ becomes Rms, so
    // the build is not retried.
    if (engine_ == VadEngine::Neural && !neural_ && !block.empty()) {
        auto vad = create_silero_vad();
        if (vad) {
            neural_.emplace(std::move(*vad));
        } else {
            // Without the neural scorer every long cloud transcription would
            // fail; the energy scorer is a usable stand-in.
            warn_rms_fallback(vad.error());
            engine_ = VadEngine::Rms;
        }
    }
    // The neural path keeps a trailing partial frame for the next block, while the energy path
    // below scores it at once.
    if (neural_) {
        neural_->process(block, &out);
        return;
    }
    for (std::size_t start = 0; start < block.size(); start += kVadFrame)
        out.push_back(rms_score(block.subspan(start, std::min(kVadFrame, block.size() - start))));
}

// One score call on the whole recording, so the neural path drops a trailing partial frame and the
// energy path scores it.
std::expected<std::vector<float>, std::string> compute_speech_scores(std::span<const int16_t> samples, VadEngine engine) {
    std::vector<float> scores;
    scores.reserve((samples.size() + kVadFrame - 1) / kVadFrame);
    SpeechScorer(engine).score(samples, scores);
    return scores;
}

// Judges the recording only by energy scores and peak level; the boolean is true only for the two
// clean outcomes.
UploadVadChoice classify_upload_audio(std::span<const int16_t> samples, bool media_like) {
    if (samples.empty()) return {"empty upload", false};
    uint32_t peak = 0;
    std::vector<float> scores((samples.size() + kVadFrame - 1) / kVadFrame);
    rms_scores_in_parts(samples, scores, &peak);
    // At least 1, so the ratios below never divide by zero.
    const float c = static_cast<float>(std::max<std::size_t>(scores.size(), 1));
    std::size_t speech = 0, uncertain = 0, confident = 0, transitions = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const float s = scores[i];
        if (s >= 0.5f) ++speech;
        if (s >= 0.35f && s < 0.65f) ++uncertain;
        if (s >= 0.8f) ++confident;
        // Counts crossings of 0.5 between neighbouring frames.
        if (i > 0 && ((scores[i - 1] >= 0.5f) != (s >= 0.5f))) ++transitions;
    }
    // How far the recording sits below ~92 % of full scale; only a measure,
    // never applied.
    const float gain = (peak > 326 && peak < 26215) ? 30146.0f / static_cast<float>(peak) : 1.0f;
    const float speech_ratio = static_cast<float>(speech) / c;
    const float uncertain_ratio = static_cast<float>(uncertain) / c;
    // The share of speech frames that are confident, not of all frames.
    const float confident_ratio = speech == 0 ? 0.0f : static_cast<float>(confident) / static_cast<float>(speech);
    // At least one second: a 30 s recording with 20 transitions gives 40 transitions a minute.
    const float minutes = std::max(static_cast<float>(samples.size()) / 16000.0f / 60.0f, 1.0f / 60.0f);
    const float transitions_per_minute = static_cast<float>(transitions) / minutes;
    const bool low_level = peak < 1000 || gain > 12.0f;

    // With gain at most 6 and the peak below 26215, the peak must be at least 5025 here.
    if (!media_like) {
        if (peak >= 2000 && gain <= 6.0f && uncertain_ratio <= 0.08f && confident_ratio >= 0.45f) {
            if (speech_ratio == 0.0f) return {"no clear speech activity", false};
            if (transitions_per_minute <= 90.0f) return {"clean upload audio", true};
            return {"conservative upload fallback", false};
        }
    } else if (gain <= 8.0f && uncertain_ratio <= 0.12f && confident_ratio >= 0.35f) {
        if (speech_ratio == 0.0f) return {"no clear speech activity", false};
        if (low_level) return {"low-level upload audio", false};
        if (transitions_per_minute <= 120.0f) return {"clean media-like upload", true};
        return {"conservative upload fallback", false};
    }
    // Recordings that match neither profile end here and always get false.
    if (speech_ratio == 0.0f) return {"no clear speech activity", false};
    if (low_level) return {"low-level upload audio", false};
    return {"conservative upload fallback", false};
}

// ---------------------------------------------------------------- trimming

// The kept ranges come in order and never overlap, so each is moved down to
// where the kept audio so far ends: the trim needs no second buffer, and
// what is kept never moves again.
SpeechTrim::SpeechTrim(std::span<int16_t> samples) : samples_(samples) {}

// Ranges must come in ascending order with `from` at or after kept_; memmove allows the source and
// destination to overlap.
void SpeechTrim::keep(std::size_t from, std::size_t to) {
    if (kept_ != from) std::memmove(samples_.data() + kept_, samples_.data() + from, (to - from) * sizeof(int16_t));
    kept_ += to - from;
}

// The last frame is clipped to the end of the buffer.
void SpeechTrim::keep_frame(std::size_t k, float score) {
    const std::size_t from = k * kVadFrame;
    keep(from, std::min(samples_.size(), from + kVadFrame));
    scores_.push_back(score);
}

// Resumable: next_ remembers the first unread frame, so later calls with a longer score list
// continue where the last stopped.
void SpeechTrim::advance(std::span<const float> scores) {
    const std::size_t frames = std::min((samples_.size() + kVadFrame - 1) / kVadFrame, scores.size());
    for (; next_ < frames; ++next_) {
        const std::size_t k = next_;
        if (scores[k] < kSpeechThreshold) {
            // Inner pauses keep their first 15 frames, once speech follows.
            if (first_) ++silent_;
            continue;
        }
        if (!first_) {
            first_ = k;
            const std::size_t speech_start = kVadFrame * k;
            // Example: speech at frame 10 starts at sample 5120, so samples 1920 to 5120 are kept
            // and 3200 / 512 = 6 zero scores are added.
            const std::size_t pre_start = speech_start > kPreRollSamples ? speech_start - kPreRollSamples : 0;
            keep(pre_start, speech_start);
            scores_.assign((speech_start - pre_start) / kVadFrame, 0.0f);
        } else {
            // Example: 20 silent frames between speech keep the first 15 after the last speech
            // frame and drop 5.
            const std::size_t pause = std::min<std::size_t>(silent_, kMaxInnerSilenceFrames);
            for (std::size_t j = last_ + 1; j <= last_ + pause; ++j) keep_frame(j, scores[j]);
        }
        keep_frame(k, scores[k]);
        last_ = k;
        silent_ = 0;
    }
}

// The largest size the result can still reach: what is kept, plus the pre-roll or pause still
// open, plus every sample not yet scored.
std::size_t SpeechTrim::most_kept() const {
    const std::size_t n = samples_.size();
    const std::size_t looked = std::min(n, next_ * kVadFrame);
    // Still open: the pre-roll before speech, or the pause since the last
    // speech; and everything not yet scored.
    std::size_t open = std::min(kPreRollSamples, looked);
    if (first_) {
        const std::size_t from = std::min(n, (last_ + 1) * kVadFrame);
        // The pause frames after the last speech frame, up to 15, clipped to the buffer end.
        open = std::min(n, from + std::min<std::size_t>(silent_, kMaxInnerSilenceFrames) * kVadFrame) - from;
    }
    return kept_ + open + (n - looked);
}

// Pause frames after the last speech frame were never kept, so the 200 ms after speech_end are
// kept here, clipped to the buffer end.
std::size_t SpeechTrim::finish() {
    if (!first_) return kept_;
    const std::size_t n = samples_.size();
    const std::size_t speech_end = kVadFrame * (last_ + 1);
    if (speech_end < n) {
        const std::size_t post_end = std::min(n, speech_end + kPreRollSamples);
        keep(speech_end, post_end);
        scores_.insert(scores_.end(), (post_end - speech_end) / kVadFrame, 0.0f);
    }
    return kept_;
}

namespace detail {

// `spare` is free capacity the result must have for samples the caller appends.
TrimmedAudio trim_with_scores(std::vector<int16_t> samples, std::span<const float> scores, std::size_t spare) {
    const std::size_t n = samples.size();
    TrimmedAudio out;
    out.input_duration_s = static_cast<double>(n) / 16000.0;
    // Room for what the caller appends; a buffer that lost nothing to the
    // trim is the only one that may have to grow for it.
    auto with_spare = [spare](std::vector<int16_t> kept) {
        // Example: a trim from 1000 to 600 samples leaves 400 spare, so a `spare` of 300 needs no
        // reallocation.
        if (kept.capacity() - kept.size() < spare) kept.reserve(kept.size() + spare);
        return kept;
    };
    // Nothing to judge: the whole input is returned untrimmed, with speech_found left as it is.
    if (n == 0 || scores.empty()) {
        out.duration_s = out.input_duration_s;
        out.samples = with_spare(std::move(samples));
        return out;
    }
    SpeechTrim trim(samples);
    trim.advance(scores);
    // No speech: the result holds no samples.
    if (!trim.speech_found()) return out;
    samples.resize(trim.finish());
    out.scores = trim.take_scores();
    out.samples = with_spare(std::move(samples));
    out.duration_s = static_cast<double>(out.samples.size()) / 16000.0;
    out.speech_found = true;
    return out;
}

// 0.03125 is 1/32, turning milliseconds into 32 ms frames: 500 ms gives 15.625, rounded to 16,
// clamped to the uint32 range.
uint32_t hangover_frames(uint32_t silence_ms) {
    const double frames = std::round(static_cast<double>(silence_ms) * 0.03125);
    return static_cast<uint32_t>(std::clamp(frames, 0.0, 4294967295.0));
}

std::vector<AudioSegment> segment_with_scorer(std::span<const int16_t> samples, uint32_t silence_ms, const FrameScorer& scorer) {
    const uint32_t hangover = hangover_frames(silence_ms);
    std::vector<AudioSegment> segments;
    std::vector<int16_t> buffer;
    std::size_t segment_start = 0;
    bool in_segment = false;
    std::size_t speech_count = 0;
    std::size_t silence_count = 0;
    std::deque<std::size_t> pre_roll;  // start samples of the last frames seen outside a segment

    auto emit = [&](std::vector<int16_t> audio) {
        AudioSegment seg;
        seg.duration_s = static_cast<double>(audio.size()) / 16000.0;
        seg.start_s = static_cast<double>(segment_start) / 16000.0;
        seg.index = static_cast<uint32_t>(segments.size());
        seg.samples = std::move(audio);
        segments.push_back(std::move(seg));
    };
    auto reset = [&] {
        buffer.clear();
        pre_roll.clear();
        speech_count = 0;
        silence_count = 0;
        in_segment = false;
    };

    // A trailing partial frame is never scored or kept.
    const std::size_t frames = samples.size() / kVadFrame;
    for (std::size_t k = 0; k < frames; ++k) {
        const std::size_t frame_start = k * kVadFrame;
        auto frame = samples.subspan(frame_start, kVadFrame);
        const auto score = scorer(frame);
        // A frame without a score counts as silence.
        const bool speech = score && *score >= kSpeechThreshold;
        if (speech) {
            if (!in_segment) {
                speech_count = 0;
                const std::size_t back = kVadFrame * pre_roll.size();
                // Example: speech at sample 5120 after 5 pre-roll frames starts the segment at
                // 2560.
                segment_start = frame_start > back ? frame_start - back : 0;
                for (std::size_t start : pre_roll)
                    buffer.insert(buffer.end(), samples.begin() + static_cast<std::ptrdiff_t>(start),
                                  samples.begin() + static_cast<std::ptrdiff_t>(start + kVadFrame));
                pre_roll.clear();
            }
            buffer.insert(buffer.end(), frame.begin(), frame.end());
            in_segment = true;
            ++speech_count;
            silence_count = 0;
        } else if (in_segment) {
            buffer.insert(buffer.end(), frame.begin(), frame.end());
            ++silence_count;
            // With a hangover of 0, the first silent frame closes the segment.
            if (silence_count >= hangover) {
                if (speech_count >= kMinSegmentSpeechFrames) {
                    // The silent frames that closed the segment are cut off its end.
                    buffer.resize(buffer.size() - silence_count * kVadFrame);
                    emit(std::move(buffer));
                }
                // A short segment is dropped; the pre-roll is cleared too, so the next segment
                // starts without one.
                reset();
            }
        } else {
            pre_roll.push_back(frame_start);
            if (pre_roll.size() > kSegmentPreRollFrames) pre_roll.pop_front();
        }
        // The 15 s cap cuts even in mid-speech, with no check on speech_count; the next speech
        // frame starts a new segment.
        if (buffer.size() >= kMaxSegmentSamples) {
            emit(std::move(buffer));
            reset();
        }
    }
    // The last segment keeps any trailing silence shorter than the hangover.
    if (!buffer.empty() && speech_count >= kMinSegmentSpeechFrames) emit(std::move(buffer));
    return segments;
}

}  // namespace detail

std::expected<TrimmedAudio, std::string> trim_silence_blocking(std::vector<int16_t> samples, VadEngine engine,
                                                               std::size_t spare) {
    auto scores = compute_speech_scores(samples, engine);
    if (!scores) return std::unexpected(scores.error());
    return detail::trim_with_scores(std::move(samples), *scores, spare);
}

// Without the network, every frame is scored by energy and always has a score.
std::expected<std::vector<AudioSegment>, std::string> segment_speech_blocking(std::vector<int16_t> samples, uint32_t silence_ms) {
    auto vad = create_silero_vad();
    if (!vad) {
        warn_rms_fallback("Failed to create VAD: " + vad.error());
        return detail::segment_with_scorer(samples, silence_ms, [](std::span<const int16_t> frame) -> std::optional<float> {
            return rms_score(frame);
        });
    }
    return detail::segment_with_scorer(samples, silence_ms, [&](std::span<const int16_t> frame) -> std::optional<float> {
        // One whole frame per call, so nothing stays pending and a failed run gives no score,
        // which counts as silence.
        auto [scored, probability] = vad->process(frame);
        if (!scored) return std::nullopt;
        return probability;
    });
}

}  // namespace sorvanta::audio
