#include "features/audio/audio_chunking.h"
#include "features/audio/vad.h"

#include <gtest/gtest.h>

#include <random>

namespace sorvanta::audio {
namespace {

constexpr uint64_t kMaxBytes = 900000;  // with 3000 B/s: chunks of at most 300 s
constexpr double kRate = 3000;
constexpr std::size_t kT = 4800000;

// Numbered samples, so a chunk's first sample tells where it was cut.
std::vector<int16_t> recording(std::size_t n) {
    std::vector<int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(i % 32749);
    return s;
}

std::vector<std::size_t> cuts(const std::vector<AudioChunk>& chunks) {
    std::vector<std::size_t> out;
    double pos = 0;
    for (const auto& c : chunks) {
        EXPECT_DOUBLE_EQ(c.start_s, pos);  // contiguous
        EXPECT_DOUBLE_EQ(c.duration_s, static_cast<double>(c.samples.size()) / 16000.0);
        EXPECT_GE(c.samples.size(), 1u);
        EXPECT_LE(c.samples.size(), kT);
        pos += c.duration_s;
        out.push_back(static_cast<std::size_t>(std::llround(c.start_s * 16000)));
    }
    out.erase(out.begin());
    return out;
}

std::vector<std::size_t> plan(std::size_t n, std::vector<float> scores) {
    const auto samples = recording(n);
    auto chunks = compute_chunk_boundaries(samples, std::move(scores), kMaxBytes, kRate, VadEngine::Rms);
    EXPECT_TRUE(chunks.has_value());
    if (!chunks) return {};
    // The chunks are views into the recording, one after the other.
    std::size_t total = 0;
    for (const auto& c : *chunks) {
        EXPECT_EQ(c.samples.data(), samples.data() + total);
        total += c.samples.size();
    }
    EXPECT_EQ(total, n);
    return cuts(*chunks);
}

std::vector<float> speech(std::size_t frames, std::vector<std::pair<std::size_t, std::size_t>> quiet = {}) {
    std::vector<float> s(frames, 0.9f);
    for (auto [from, len] : quiet)
        for (std::size_t k = from; k < from + len; ++k) s[k] = 0.1f;
    return s;
}

TEST(ChunkPlanner, WithinTheBudgetIsOneChunk) {
    const auto samples = recording(kT);
    auto chunks = compute_chunk_boundaries(samples, std::nullopt, kMaxBytes, kRate, VadEngine::Neural);
    ASSERT_TRUE(chunks.has_value());
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_EQ((*chunks)[0].samples.size(), kT);
    EXPECT_EQ((*chunks)[0].duration_s, 300.0);
}

TEST(ChunkPlanner, CutsInTheQuietestStretchNearNinetyPercent) {
    const std::size_t n = 301 * 16000;
    const std::size_t frames = n / 512 + 1;
    struct Case {
        std::string what;
        std::vector<float> scores;
        std::vector<std::size_t> cuts;
    };
    const std::vector<Case> cases = {
        {"uninterrupted speech: the ideal point, 270 s", speech(frames), {4320000}},
        {"one quiet frame and a run of four: the run's middle", speech(frames, {{8500, 1}, {8600, 4}}), {8602 * 512}},
        {"two runs of ten: the earlier", speech(frames, {{8300, 10}, {8600, 10}}), {8305 * 512}},
        // The window opens at frame 8437 - 468 = 7969: a run from 7960 counts 11 frames there.
        {"a run from before the window, longer than a later one", speech(frames, {{7960, 20}, {8700, 10}}), {(7969 + 5) * 512}},
        {"a run from before the window, shorter than a later one", speech(frames, {{7960, 20}, {8700, 12}}), {(8700 + 6) * 512}},
        {"scores ending inside the window narrow it", speech(8000, {{7990, 10}}), {7995 * 512}},
        {"scores ending before the window: the ideal point", speech(5000, {{4000, 50}}), {4320000}},
        {"no scores at all: the ideal point", {}, {4320000}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan(n, c.scores), c.cuts) << c.what;
}

TEST(ChunkPlanner, LongRecordingsAndTheirOwnScoring) {
    // 2.5 T of speech: about 0.9 T, 0.9 T and the rest.
    const std::size_t n = kT * 5 / 2;
    EXPECT_EQ(plan(n, speech(n / 512 + 1)), (std::vector<std::size_t>{4320000, 8640000}));

    // Without precomputed scores the planner scores the audio itself: loud
    // audio with 2 s of silence around 280 s is cut in the silence.
    auto samples = recording(301 * 16000);
    for (std::size_t i = 279 * 16000; i < 281 * 16000; ++i) samples[i] = 0;
    auto chunks = compute_chunk_boundaries(samples, std::nullopt, kMaxBytes, kRate, VadEngine::Rms);
    ASSERT_TRUE(chunks.has_value());
    auto c = cuts(*chunks);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NEAR(static_cast<double>(c[0]), 280 * 16000, 600);

    // Random scores: always contiguous, covering, and within the budget.
    std::mt19937 rng(11);
    std::bernoulli_distribution quiet(0.3);
    for (int round = 0; round < 5; ++round) {
        const std::size_t len = kT * 3 + 12345 * static_cast<std::size_t>(round);
        std::vector<float> scores(len / 512);
        for (auto& s : scores) s = quiet(rng) ? 0.2f : 0.8f;
        auto r = plan(len, scores);
        EXPECT_EQ(r.size(), 3u);
    }
}

// Whatever follows the known start of a recording, the chunks settled on it
// are the first chunks of the whole recording's plan.
TEST(ChunkPlanner, SettledChunksBeginTheWholePlan) {
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::size_t n = kT * (1 + rng() % 5) + rng() % kT;
        std::vector<float> scores(n / kVadFrame, 0.9f);
        for (int q = 0; q < 60; ++q) {
            const std::size_t from = rng() % scores.size(), len = 1 + rng() % 200;
            for (std::size_t k = from; k < std::min(scores.size(), from + len); ++k) scores[k] = 0.1f;
        }
        const auto samples = recording(n);
        const auto whole = compute_chunk_boundaries(samples, scores, kMaxBytes, kRate, VadEngine::Rms);
        ASSERT_TRUE(whole.has_value());
        std::size_t settled_before = 0;
        for (std::size_t known = 0; known <= n; known += 1 + rng() % (kT / 3)) {
            // The scores known go at most a few frames past the known samples.
            const std::size_t frames = std::min(scores.size(), known / kVadFrame + rng() % 8);
            const auto settled = settled_chunks(std::span<const int16_t>(samples).first(known),
                                                std::span<const float>(scores).first(frames), kMaxBytes, kRate);
            ASSERT_LT(settled.size(), std::max<std::size_t>(whole->size(), 1));
            ASSERT_GE(settled.size(), settled_before);
            settled_before = settled.size();
            for (std::size_t i = 0; i < settled.size(); ++i) {
                EXPECT_EQ(settled[i].samples.data(), (*whole)[i].samples.data());
                EXPECT_EQ(settled[i].samples.size(), (*whole)[i].samples.size());
                EXPECT_DOUBLE_EQ(settled[i].start_s, (*whole)[i].start_s);
            }
        }
        // No cut comes before its earliest place.
        for (std::size_t i = 0; i + 1 < whole->size(); ++i) {
            const auto start = static_cast<std::size_t>((*whole)[i].samples.data() - samples.data());
            EXPECT_GE(start + (*whole)[i].samples.size(), earliest_cut(start, kMaxBytes, kRate));
            EXPECT_GT(earliest_cut(start, kMaxBytes, kRate), start + kT / 2);
        }
        // Known to the end, every chunk but the last is settled.
        EXPECT_EQ(settled_chunks(samples, scores, kMaxBytes, kRate).size(), whole->size() - 1);
    }
}

}  // namespace
}  // namespace sorvanta::audio
