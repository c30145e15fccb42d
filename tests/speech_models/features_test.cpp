/*
 * Compares the SenseVoice feature steps with reference arrays made by a fixture script: the
 * window, mel filterbank, fbank, low-frame-rate stacking and CMVN. Each reference is a raw float
 * file, read back and compared with a tolerance per step. A second test pins how many fbank and
 * stacked rows short inputs give.
 */
#include "speech_models/features/lfr.h"
#include "speech_models/features/mel.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

namespace sorvanta::speech_models::features {
namespace {

// Reads the file's bytes as floats in host byte order. Trailing bytes that do not fill a whole
// float are ignored, and a missing file gives an empty vector.
std::vector<float> read_f32(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Reference values computed with numpy from the feature formulas.
class GoldenFeatures : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::generated_fixture("sense_voice_features.py", {}, "sense-voice-features");
        ASSERT_FALSE(dir_.empty());
    }
    std::filesystem::path dir_;
};

// Sizes must match first. Then only the largest absolute difference is checked, with its index
// reported so a failure shows where the outputs part.
void expect_close(std::span<const float> got, std::span<const float> want, float tolerance, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    float worst = 0;
    std::size_t where = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        float d = std::abs(got[i] - want[i]);
        if (d > worst) worst = d, where = i;
    }
    EXPECT_LE(worst, tolerance) << what << " differs most at " << where << ": " << got[where] << " vs " << want[where];
}

TEST_F(GoldenFeatures, WindowFilterbankFbankAndStackingMatchTheReference) {
    expect_close(window_function(400), read_f32(dir_ / "window.f32"), 1e-6f, "window");
    expect_close(mel_filterbank(80, 512, 16000, 20, 8000).values, read_f32(dir_ / "mel.f32"), 1e-4f, "mel filterbank");

    auto signal = read_f32(dir_ / "signal.f32");
    std::vector<float> scaled(signal.size());
    // The reference signal is in [-1, 1] and is raised to the 16-bit sample range before the fbank
    // is computed.
    for (std::size_t i = 0; i < signal.size(); ++i) scaled[i] = signal[i] * 32768.0f;
    auto fbank = compute_fbank(scaled);
    EXPECT_EQ(fbank.rows, 98u);
    EXPECT_EQ(fbank.cols, 80u);
    expect_close(fbank.values, read_f32(dir_ / "fbank.f32"), 1e-3f, "fbank");

    // Seven fbank rows of 80 values are stacked per output row with a shift of 6, giving 560
    // columns. The CMVN vectors are arbitrary patterns that the reference script uses too.
    auto stacked = apply_lfr(fbank, 7, 6);
    ASSERT_EQ(stacked.rows, 16u);
    ASSERT_EQ(stacked.cols, 560u);
    std::vector<float> neg_mean(560), inv_stddev(560);
    for (std::size_t j = 0; j < 560; ++j) {
        neg_mean[j] = -static_cast<float>(j % 13);
        inv_stddev[j] = 1.0f / (1.0f + static_cast<float>(j % 5));
    }
    apply_cmvn(stacked, neg_mean, inv_stddev);
    expect_close(stacked.values, read_f32(dir_ / "lfr.f32"), 1e-3f, "lfr+cmvn");
}

TEST(FeatureShapes, FrameCountsAtTheEdges) {
    struct Case {
        std::size_t samples, rows, stacked;
    };
    // The cases show 400 samples per fbank row with a hop of 160: 1360 samples give 1 + 960 / 160
    // = 7 rows. Stacking needs 7 rows and then one more stacked row for every 6 rows after that:
    // 13 rows give 2, 12 rows give 1.
    for (auto c : {Case{0, 0, 0}, Case{399, 0, 0}, Case{400, 1, 0}, Case{1359, 6, 0}, Case{1360, 7, 1}, Case{2319, 12, 1},
                   Case{2320, 13, 2}}) {
        std::vector<float> samples(c.samples, 0.25f);
        auto fbank = compute_fbank(samples);
        EXPECT_EQ(fbank.rows, c.rows) << c.samples;
        auto stacked = apply_lfr(fbank, 7, 6);
        EXPECT_EQ(stacked.rows, c.stacked) << c.samples;
        if (c.stacked == 2) {
            // The second stacked row starts at feature row 6.
            EXPECT_TRUE(std::equal(stacked.row(1).begin(), stacked.row(1).begin() + 80, fbank.row(6).begin()));
        }
    }
    // Digital silence sits on the log floor.
    auto silent = compute_fbank(std::vector<float>(400, 0.0f));
    // An all-zero frame has no energy, so its value is clamped to the log of 1e-10 rather than
    // reaching minus infinity.
    EXPECT_FLOAT_EQ(silent.values[0], std::log(1e-10f));
}

}  // namespace
}  // namespace sorvanta::speech_models::features
