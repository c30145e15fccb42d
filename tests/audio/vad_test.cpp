#include "features/audio/audio_file.h"
#include "features/audio/vad.h"

#include "audio_test_util.h"
#include "platform/embedded.h"
#include "speech_models/onnx/ort.h"
#include "support/test_env.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <random>

namespace sorvanta::audio {
namespace {

using namespace audio_test;

std::vector<int16_t> constant(std::size_t n, int16_t value) { return std::vector<int16_t>(n, value); }

// Frames of a square wave at +-amplitude (RMS = amplitude) or of silence.
std::vector<int16_t> frames_of(const std::vector<int>& amplitudes) {
    std::vector<int16_t> out;
    for (int a : amplitudes)
        for (std::size_t i = 0; i < kVadFrame; ++i) out.push_back(static_cast<int16_t>(i % 2 ? a : -a));
    return out;
}

// 1 s of silence, an espeak-ng sentence, 1 s of silence.
const std::vector<int16_t>& speech_with_silence() {
    static const std::vector<int16_t> samples = [] {
        auto wav = fixture_dir() / "speech.wav";
        espeak_wav("The quick brown fox jumps over the lazy dog near the river bank.", wav);
        auto speech = wav_samples(read_file(wav));
        std::vector<int16_t> out(16000, 0);
        out.insert(out.end(), speech.begin(), speech.end());
        out.insert(out.end(), 16000, 0);
        return out;
    }();
    return samples;
}

// ---------------------------------------------------------------- RMS scorer

TEST(RmsScores, EnergyToScore) {
    EXPECT_EQ(rms_speech_scores(constant(1024, 0)), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(rms_speech_scores(constant(512, 50)), std::vector<float>{0.0f});
    EXPECT_EQ(rms_speech_scores(constant(512, 2000)), std::vector<float>{1.0f});
    EXPECT_EQ(rms_speech_scores(constant(512, -32768)), std::vector<float>{1.0f});
    EXPECT_NEAR(rms_speech_scores(constant(512, 100))[0], 1.0 / 5.321928, 1e-6);
    EXPECT_NEAR(rms_speech_scores(constant(512, 1000))[0], std::log2(20.0) / 5.321928, 1e-6);
    // A short last frame is scored over the samples it has.
    auto tail = constant(1024, 0);
    tail.insert(tail.end(), 100, 2000);
    auto scores = rms_speech_scores(tail);
    EXPECT_EQ(scores, (std::vector<float>{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(rms_speech_scores(constant(511, 0)).size(), 1u);
    EXPECT_TRUE(rms_speech_scores({}).empty());
    EXPECT_EQ(compute_speech_scores(constant(1025, 3000), VadEngine::Rms).value().size(), 3u);
}

TEST(RmsScores, ALongRecordingScoredInPartsMatchesFrameByFrame) {
    // Frames of changing energy, long enough for several parts, with a short
    // last frame; the loudest sample is the very last one.
    std::vector<int16_t> samples(3'000'100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i / 512 % 7) * 90 * (i % 2 ? 1 : -1));
    std::vector<float> frame_by_frame;
    SpeechScorer(VadEngine::Rms).score(samples, frame_by_frame);
    EXPECT_EQ(rms_speech_scores(samples), frame_by_frame);
    ASSERT_EQ(frame_by_frame.size(), (samples.size() + 511) / 512);

    // Quiet throughout reads as low-level; one loud sample at the end,
    // whichever part it falls in, counts for the whole.
    EXPECT_EQ(classify_upload_audio(samples, false).label, "low-level upload audio");
    samples.back() = 30000;
    EXPECT_EQ(classify_upload_audio(samples, false).label, "conservative upload fallback");
}

// ---------------------------------------------------------------- neural scorer

TEST(SileroVad, ScoresASineFrameLikeOnnxRuntimesOwnBinding) {
    test::load_ort_or_fail();
    auto vad = create_silero_vad();
    ASSERT_TRUE(vad.has_value()) << vad.error();
    std::vector<int16_t> frame(512);
    for (int i = 0; i < 512; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<int16_t>(std::lround(0.5 * 32767 * std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0)));
    // Fed in two pieces: the first is held back until the frame is whole.
    auto [scored_first, p0] = vad->process(std::span<const int16_t>(frame).first(300));
    EXPECT_FALSE(scored_first);
    std::vector<float> out;
    auto [scored, p] = vad->process(std::span<const int16_t>(frame).subspan(300), &out);
    ASSERT_TRUE(scored);
    EXPECT_NEAR(p, 0.0023630, 2e-4);
    EXPECT_EQ(out, std::vector<float>{p});
    EXPECT_EQ(vad->scores(), std::vector<float>{p});
    EXPECT_FALSE(vad->speech_detected());
}

// The scorer's session options and its tensors bound once are for speed
// only: its scores are bit for bit those of the model run the plain way, one
// intra-op thread, fresh tensors for every frame and outputs allocated by
// the run.
TEST(SileroVad, ScoresEqualAPlainRunFrameByFrame) {
    test::load_ort_or_fail();
    namespace ort = speech_models::ort;
    auto options = ort::SessionOptions::create();
    ASSERT_TRUE(options.has_value()) << options.error();
    ASSERT_TRUE(options->set_intra_op_threads(1).has_value());
    auto session = ort::Session::from_memory(embedded::silero_vad()[0].data, *options);
    ASSERT_TRUE(session.has_value()) << session.error();

    // Speech and silence, then a loud square wave and a part frame.
    std::vector<int16_t> samples = speech_with_silence();
    const auto loud = frames_of({30000, 30000, -20000, 0, 12000});
    samples.insert(samples.end(), loud.begin(), loud.end());
    samples.resize(samples.size() + 100, 500);

    const std::vector<std::string> in_names = {"input", "state", "sr"}, out_names = {"output", "stateN"};
    const std::array<int64_t, 2> input_shape{1, 576};
    const std::array<int64_t, 3> state_shape{2, 1, 128};
    const std::array<int64_t, 1> sr_shape{1};
    const std::array<int64_t, 1> sr{16000};
    std::vector<float> state(256, 0.0f), input(576, 0.0f), expected;
    for (std::size_t at = 0; at + 512 <= samples.size(); at += 512) {
        std::copy(input.end() - 64, input.end(), input.begin());
        for (std::size_t i = 0; i < 512; ++i) input[64 + i] = static_cast<float>(samples[at + i]) / 32767.0f;
        auto x = ort::Value::tensor<float>(input, input_shape);
        auto h = ort::Value::tensor<float>(state, state_shape);
        auto r = ort::Value::tensor<int64_t>(sr, sr_shape);
        ASSERT_TRUE(x && h && r);
        const ort::OrtValue* values[] = {x->get(), h->get(), r->get()};
        auto out = session->run(in_names, values, out_names);
        ASSERT_TRUE(out.has_value()) << out.error();
        expected.push_back((*out)[0].data<float>().value()[0]);
        auto next = (*out)[1].data<float>().value();
        std::copy(next.begin(), next.end(), state.begin());
    }

    auto scores = compute_speech_scores(samples, VadEngine::Neural);
    ASSERT_TRUE(scores.has_value()) << scores.error();
    ASSERT_EQ(scores->size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ((*scores)[k], expected[k]) << "frame " << k;
}

// A fixed input and the scores it had before the scorer's session and
// tensors were tuned for speed. The input is made in code (silence, a voiced
// buzz, noise, clipping), so it is the same everywhere; the scores were
// recorded with the pinned ONNX Runtime 1.30.0 on an x86-64 processor with
// AVX-512. The runtime picks its kernels by instruction set, and their
// sums round differently (on a processor without AVX the first frame scores
// 0.0016698539 instead of 0.0016697943), so the scores are compared within
// 1e-4: far below any difference that moves a frame across the 0.5
// threshold, far above what the kernels' rounding gives. That the tuned
// session scores exactly as a plain run does is checked bit for bit above,
// within one process.
TEST(SileroVad, ScoresOfAFixedInputStayAsRecorded) {
    test::load_ort_or_fail();
    std::vector<int16_t> samples;
    uint32_t lcg = 12345;
    auto noise = [&lcg] {
        lcg = lcg * 1664525u + 1013904223u;
        return static_cast<int>(lcg >> 16) - 32768;
    };
    for (std::size_t i = 0; i < 512 * 40; ++i) {
        const std::size_t frame = i / 512;
        const double t = static_cast<double>(i) / 16000.0;
        double x = 0;
        if (frame >= 4 && frame < 24) {
            // A buzz at 140 Hz with harmonics, its loudness rising and falling.
            const double envelope = std::sin(std::numbers::pi * static_cast<double>(frame - 4) / 20.0);
            for (int h = 1; h <= 6; ++h) x += envelope * 9000.0 / h * std::sin(2 * std::numbers::pi * 140.0 * h * t);
        } else if (frame >= 24 && frame < 32) {
            x = noise() / 8.0;
        } else if (frame >= 32 && frame < 36) {
            x = 40000.0 * std::sin(2 * std::numbers::pi * 300.0 * t);
        }
        samples.push_back(static_cast<int16_t>(std::clamp(std::lround(x), -32768L, 32767L)));
    }
    auto scores = compute_speech_scores(samples, VadEngine::Neural);
    ASSERT_TRUE(scores.has_value()) << scores.error();
    const std::vector<uint32_t> recorded = {
        0x3adadd00, 0x3be19200, 0x3c11fe20, 0x3c00bb60, 0x3bc18c00, 0x3f5fc9fa, 0x3f5cbdde, 0x3f683b10,
        0x3f6a076a, 0x3f71a3e6, 0x3f71a9d8, 0x3f6c605f, 0x3f67baa6, 0x3f5b8611, 0x3f4d6367, 0x3f3b59f9,
        0x3f1e6e30, 0x3f039e74, 0x3eab1d0a, 0x3e842578, 0x3e5f6846, 0x3e75ebd2, 0x3ea53686, 0x3f17b24b,
        0x3f5db0b9, 0x3eee56e3, 0x3eccadfc, 0x3ea1be9f, 0x3e5d0156, 0x3e239dc0, 0x3e0fb76c, 0x3e142b8c,
        0x3ee94830, 0x3ed24b54, 0x3ec1de25, 0x3ea632c8, 0x3d17e1b8, 0x3c9d8570, 0x3be16080, 0x3b9e7e40,
    };
    ASSERT_EQ(scores->size(), recorded.size());
    for (std::size_t k = 0; k < recorded.size(); ++k)
        EXPECT_NEAR((*scores)[k], std::bit_cast<float>(recorded[k]), 1e-4) << "frame " << k;
}

TEST(SileroVad, FindsEspeakSpeechBetweenSilences) {
    test::load_ort_or_fail();
    const auto& samples = speech_with_silence();
    LogCapture capture(log::Level::info);
    auto scores = compute_speech_scores(samples, VadEngine::Neural);
    auto lines = capture.lines();
    ASSERT_TRUE(scores.has_value()) << scores.error();
    ASSERT_EQ(scores->size(), samples.size() / 512);

    // Through the first half second (15 frames) nothing is speech.
    for (std::size_t k = 0; k < 15; ++k) EXPECT_LT((*scores)[k], 0.5f) << k;
    // Inside the speech most frames are clearly speech.
    const std::size_t speech_from = 16000 / 512 + 3, speech_to = (samples.size() - 16000) / 512 - 3;
    std::size_t speech_frames = 0;
    float peak = 0;
    for (std::size_t k = speech_from; k < speech_to; ++k) {
        speech_frames += (*scores)[k] >= 0.5f;
        peak = std::max(peak, (*scores)[k]);
    }
    EXPECT_GT(peak, 0.9f);
    EXPECT_GT(static_cast<double>(speech_frames), 0.6 * static_cast<double>(speech_to - speech_from));
    // The last half second of trailing silence is quiet again.
    for (std::size_t k = scores->size() - 15; k < scores->size(); ++k) EXPECT_LT((*scores)[k], 0.5f) << k;

    EXPECT_EQ(LogCapture::count(lines, "INFO sorvanta::audio::vad: VAD: speech_detected flipped true at frame "), 1u);
    EXPECT_EQ(LogCapture::count(lines, ", threshold=0.50)"), 1u);
}

TEST(SileroVad, TrimsEspeakSpeechToItsSpeechAndHangsScoresOn) {
    test::load_ort_or_fail();
    auto trimmed = trim_silence_blocking(speech_with_silence(), VadEngine::Neural);
    ASSERT_TRUE(trimmed.has_value()) << trimmed.error();
    EXPECT_TRUE(trimmed->speech_found);
    EXPECT_LT(trimmed->duration_s, trimmed->input_duration_s - 1.0);
    EXPECT_GT(trimmed->duration_s, 2.0);
    EXPECT_NEAR(static_cast<double>(trimmed->scores.size()), static_cast<double>(trimmed->samples.size()) / 512, 2);

    auto segments = segment_speech_blocking(speech_with_silence(), 800);
    ASSERT_TRUE(segments.has_value()) << segments.error();
    ASSERT_FALSE(segments->empty());
    EXPECT_GT(segments->front().start_s, 0.5);
    EXPECT_EQ(segments->front().source, "mic");
}

TEST(SileroVad, EmptyAndPartFrameInputs) {
    test::load_ort_or_fail();
    EXPECT_TRUE(compute_speech_scores({}, VadEngine::Neural).value().empty());
    EXPECT_TRUE(compute_speech_scores(constant(511, 1000), VadEngine::Neural).value().empty());
    auto trimmed = trim_silence_blocking(constant(511, 1000), VadEngine::Neural);
    ASSERT_TRUE(trimmed.has_value());
    EXPECT_EQ(trimmed->samples.size(), 511u);
    EXPECT_FALSE(trimmed->speech_found);
    EXPECT_TRUE(trimmed->scores.empty());
}

// Runs in a child process that never loads ONNX Runtime (see the next test).
TEST(NeuralFallback, Child) {
    if (std::getenv("SORVANTA_VAD_FALLBACK_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child process";
    LogCapture capture(log::Level::warn);
    auto loud = frames_of({0, 3000, 3000, 0});
    auto first = compute_speech_scores(loud, VadEngine::Neural);
    auto second = trim_silence_blocking(loud, VadEngine::Neural);
    auto segments = segment_speech_blocking(frames_of({0, 3000, 3000, 3000, 3000, 3000, 3000, 0}), 300);
    auto lines = capture.lines();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, rms_speech_scores(loud));
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->speech_found);
    ASSERT_TRUE(segments.has_value());
    EXPECT_EQ(segments->size(), 1u);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(LogCapture::count(lines, "WARN sorvanta::audio::vad: Neural VAD unavailable (Failed to create session builder: "
                                       "ONNX Runtime is not loaded); using RMS voice activity scoring instead"),
              1u);
}

TEST(NeuralFallback, WithoutOnnxRuntimeTheRmsScorerStandsInWithOneWarning) {
    auto self = platform::current_exe();
    ASSERT_TRUE(self.has_value());
    platform::ProcessOptions options;
    options.extra_env = {{"SORVANTA_VAD_FALLBACK_CHILD", "1"}};
    auto run = platform::run_process(self->string(), {"--gtest_filter=NeuralFallback.Child"}, options);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->stdout_text;
    EXPECT_NE(run->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << run->stdout_text;
}

// ---------------------------------------------------------------- classification

TEST(ClassifyUpload, Table) {
    EXPECT_EQ(classify_upload_audio({}, false).label, "empty upload");

    // One minute (1875 frames) of loud bursts: `bursts` runs of 10 frames at
    // `amplitude`, the rest silent; each burst makes two transitions.
    auto minute = [](int bursts, int amplitude) {
        std::vector<int> frames(1875, 0);
        for (int b = 0; b < bursts; ++b)
            for (int k = 0; k < 10; ++k) frames[static_cast<std::size_t>(20 + b * 30 + k)] = amplitude;
        return frames_of(frames);
    };
    struct Case {
        std::string what;
        std::vector<int16_t> samples;
        bool media_like;
        std::string label;
        bool use_rms;
    };
    const std::vector<Case> cases = {
        {"100 transitions, upload", minute(50, 20000), false, "conservative upload fallback", false},
        {"100 transitions, media", minute(50, 20000), true, "clean media-like upload", true},
        {"40 transitions, upload", minute(20, 20000), false, "clean upload audio", true},
        {"122 transitions, media", minute(61, 20000), true, "conservative upload fallback", false},
        {"silence", constant(16000, 0), false, "no clear speech activity", false},
        {"silence, media", constant(16000, 0), true, "no clear speech activity", false},
        {"quiet speech, media", minute(20, 900), true, "low-level upload audio", false},
        {"quiet speech, upload", minute(20, 900), false, "low-level upload audio", false},
        {"peak 327", minute(20, 327), false, "low-level upload audio", false},
        {"mid level, upload (gain above 6)", minute(20, 4000), false, "conservative upload fallback", false},
        {"mid level, media (gain below 8)", minute(20, 4000), true, "clean media-like upload", true},
        {"full scale", minute(20, 32767), false, "clean upload audio", true},
    };
    for (const auto& c : cases) {
        auto choice = classify_upload_audio(c.samples, c.media_like);
        EXPECT_EQ(choice.label, c.label) << c.what;
        EXPECT_EQ(choice.use_rms, c.use_rms) << c.what;
    }
}

// ---------------------------------------------------------------- trimming

TEST(TrimWithScores, PreRollPausesAndPostRoll) {
    auto frames = [](std::size_t n) {
        std::vector<int16_t> s(n * 512);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(i % 30000);
        return s;
    };
    {
        // First speech at frame 6: the pre-roll is the 3072 samples from 0, six zero scores.
        std::vector<float> scores(10, 0.1f);
        scores[6] = 0.9f;
        auto t = detail::trim_with_scores(frames(10), scores);
        EXPECT_TRUE(t.speech_found);
        EXPECT_EQ(t.samples.front(), 0);
        EXPECT_EQ(t.samples.size(), 3072u + 512u + 1536u);  // pre-roll, the frame, post-roll (rest of the audio)
        EXPECT_EQ(t.scores, (std::vector<float>{0, 0, 0, 0, 0, 0, 0.9f, 0, 0, 0}));
        EXPECT_DOUBLE_EQ(t.input_duration_s, 5120 / 16000.0);
        EXPECT_DOUBLE_EQ(t.duration_s, static_cast<double>(t.samples.size()) / 16000.0);
    }
    {
        // At frame 7 it starts at 3584 - 3200 = 384; post-roll stops after 3200 samples.
        std::vector<float> scores(20, 0.0f);
        scores[7] = 0.7f;
        auto t = detail::trim_with_scores(frames(20), scores);
        EXPECT_EQ(t.samples.front(), 384);
        EXPECT_EQ(t.samples.size(), 3200u + 512u + 3200u);
        EXPECT_EQ(t.scores.size(), 6u + 1u + 6u);
        EXPECT_EQ(t.samples.back(), static_cast<int16_t>(4096 + 3199));
    }
    {
        // A pause of 20 silent frames keeps its first 15.
        std::vector<float> scores(22, 0.2f);
        scores[0] = scores[21] = 0.8f;
        auto t = detail::trim_with_scores(frames(22), scores);
        EXPECT_EQ(t.samples.size(), 17u * 512);
        EXPECT_EQ(t.scores.size(), 17u);
        EXPECT_EQ(t.samples[16 * 512], static_cast<int16_t>(21 * 512));  // frames 16..20 are gone
    }
    {
        // No speech: nothing kept. No scores: everything kept.
        auto none = detail::trim_with_scores(frames(3), std::vector<float>(3, 0.49f));
        EXPECT_FALSE(none.speech_found);
        EXPECT_TRUE(none.samples.empty());
        EXPECT_EQ(none.duration_s, 0.0);
        auto unscored = detail::trim_with_scores(frames(3), {});
        EXPECT_EQ(unscored.samples.size(), 1536u);
        EXPECT_FALSE(unscored.speech_found);
        EXPECT_DOUBLE_EQ(unscored.duration_s, unscored.input_duration_s);
    }
    {
        // The trim works in the given buffer: no second copy of a long
        // recording, and the room asked for is there without growing it.
        auto samples = frames(30);
        const int16_t* buffer = samples.data();
        std::vector<float> scores(30, 0.2f);
        scores[0] = scores[29] = 0.8f;
        auto t = detail::trim_with_scores(std::move(samples), scores, 3200);
        EXPECT_EQ(t.samples.data(), buffer);
        EXPECT_GE(t.samples.capacity() - t.samples.size(), 3200u);
        // Nothing trimmed: the buffer grows once to make the room.
        auto all = detail::trim_with_scores(frames(2), std::vector<float>(2, 0.9f), 3200);
        EXPECT_EQ(all.samples.size(), 1024u);
        EXPECT_GE(all.samples.capacity(), 1024u + 3200u);
    }
    {
        // A short last frame that is speech keeps only the samples it has.
        auto samples = frames(3);
        samples.resize(1100);
        auto t = detail::trim_with_scores(samples, std::vector<float>{0.0f, 0.0f, 0.9f});
        EXPECT_EQ(t.samples.size(), 1100u);
        EXPECT_EQ(t.scores, (std::vector<float>{0, 0, 0.9f}));
    }
}

// Fed the scores a few at a time, the trim ends exactly as over all of them;
// on the way, what it has kept is already the start of the end result, and
// the trimmed length never exceeds what it said it still could come to.
TEST(SpeechTrim, ScoresInPiecesGiveTheWholeTrim) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::size_t frames = 1 + rng() % 120;
        std::vector<int16_t> samples(frames * kVadFrame - rng() % kVadFrame);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 30011);
        // Runs of speech and of quiet, some longer than a kept pause.
        std::vector<float> scores;
        while (scores.size() < frames + rng() % 3) {
            const float score = rng() % 2 ? 0.9f : 0.2f;
            scores.insert(scores.end(), 1 + rng() % 25, score);
        }
        scores.resize(std::min(scores.size(), frames + 2));
        const auto whole = detail::trim_with_scores(samples, scores);

        auto buffer = samples;
        SpeechTrim trim(buffer);
        std::size_t given = 0;
        std::size_t bound = buffer.size();
        while (given < scores.size()) {
            given = std::min(scores.size(), given + rng() % 9);
            trim.advance(std::span<const float>(scores).first(given));
            ASSERT_LE(trim.most_kept(), bound);
            bound = trim.most_kept();
            if (!whole.speech_found) continue;
            ASSERT_LE(trim.kept(), whole.samples.size());
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(trim.kept()), whole.samples.begin()));
            ASSERT_TRUE(std::equal(trim.scores().begin(), trim.scores().end(), whole.scores.begin()));
        }
        EXPECT_EQ(trim.speech_found(), whole.speech_found);
        if (!whole.speech_found) continue;
        buffer.resize(trim.finish());
        EXPECT_LE(buffer.size(), bound);
        EXPECT_EQ(buffer, whole.samples);
        EXPECT_EQ(trim.scores(), whole.scores);
    }
}

// ---------------------------------------------------------------- segmentation

// Scores frames from a script: frame k is speech when script[k] is true.
detail::FrameScorer scripted(const std::vector<bool>& script, const std::vector<int16_t>& samples) {
    return [script, base = samples.data()](std::span<const int16_t> frame) -> std::optional<float> {
        const auto k = static_cast<std::size_t>(frame.data() - base) / kVadFrame;
        return script.at(k) ? 0.9f : 0.1f;
    };
}

std::vector<bool> pattern(const std::vector<std::pair<bool, int>>& runs) {
    std::vector<bool> out;
    for (auto [speech, n] : runs) out.insert(out.end(), static_cast<std::size_t>(n), speech);
    return out;
}

std::vector<std::size_t> segment_frames(const std::vector<bool>& script, uint32_t silence_ms,
                                        std::vector<AudioSegment>* segments_out = nullptr) {
    std::vector<int16_t> samples(script.size() * kVadFrame + 100);  // a trailing part frame is ignored
    auto segments = detail::segment_with_scorer(samples, silence_ms, scripted(script, samples));
    std::vector<std::size_t> sizes;
    for (const auto& s : segments) sizes.push_back(s.samples.size() / kVadFrame);
    if (segments_out) *segments_out = std::move(segments);
    return sizes;
}

TEST(Segmentation, HangoverFromThePauseLength) {
    struct Case {
        uint32_t silence_ms, hangover;
    };
    for (auto c : std::vector<Case>{{800, 25}, {1500, 47}, {300, 9}, {47, 1}, {48, 2}, {16, 1}, {15, 0}, {0, 0}}) {
        EXPECT_EQ(detail::hangover_frames(c.silence_ms), c.hangover) << c.silence_ms;
        // A pause one frame shorter than the hangover keeps the segment open...
        if (c.hangover >= 2) {
            auto one = segment_frames(pattern({{true, 10}, {false, static_cast<int>(c.hangover) - 1}, {true, 10}}), c.silence_ms);
            EXPECT_EQ(one, (std::vector<std::size_t>{20u + c.hangover - 1})) << c.silence_ms;
        }
        // ...and a pause of exactly the hangover ends it, the pause cut off.
        auto two = segment_frames(pattern({{true, 10}, {false, std::max(1, static_cast<int>(c.hangover))}, {true, 10}}), c.silence_ms);
        EXPECT_EQ(two.size(), 2u) << c.silence_ms;
        EXPECT_EQ(two.front(), 10u) << c.silence_ms;
    }
}

TEST(Segmentation, MinimumSpeechPreRollAndFifteenSecondSplits) {
    EXPECT_TRUE(segment_frames(pattern({{true, 4}, {false, 40}}), 800).empty());
    EXPECT_EQ(segment_frames(pattern({{true, 5}, {false, 40}}), 800), std::vector<std::size_t>{5});

    std::vector<AudioSegment> segments;
    // Three quiet frames before the speech: all go in, the segment starts at 0.
    segment_frames(pattern({{false, 3}, {true, 6}, {false, 30}, {false, 8}, {true, 6}, {false, 30}}), 800, &segments);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].samples.size(), 9u * 512);
    EXPECT_EQ(segments[0].start_s, 0.0);
    // After a segment, at most five of the quiet frames come along.
    EXPECT_EQ(segments[1].samples.size(), 11u * 512);
    EXPECT_DOUBLE_EQ(segments[1].start_s, (3 + 6 + 25 + 13 - 5) * 512 / 16000.0);
    EXPECT_EQ(segments[1].index, 1u);
    EXPECT_EQ(segments[1].source, "mic");
    EXPECT_DOUBLE_EQ(segments[1].duration_s, 11 * 512 / 16000.0);

    // 40 s of speech from the first sample: 469 + 469 + 312 frames.
    EXPECT_EQ(segment_frames(pattern({{true, 1250}}), 800), (std::vector<std::size_t>{469, 469, 312}));
    // A recording that ends inside a segment keeps its trailing quiet frames.
    EXPECT_EQ(segment_frames(pattern({{true, 6}, {false, 10}}), 800), std::vector<std::size_t>{16});
}

}  // namespace
}  // namespace sorvanta::audio
