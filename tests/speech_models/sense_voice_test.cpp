/*
 * Exercises the SenseVoice ONNX model end to end against small generated model folders. Synthetic
 * tones go through load and transcribe, and the tests check decoded text, token timings, the
 * language table, metadata defaults, load-time refusals and log output. SetUp loads the ONNX
 * runtime and pins the execution provider before any model is opened. Folders come from a
 * generator script keyed by name and flags, so each distinct name gets its own build.
 */
#include "platform/log.h"
#include "speech_models/accelerator_choice.h"
#include "speech_models/onnx/sense_voice.h"
#include "support/fixtures.h"
#include "support/test_env.h"


#include <cmath>
#include <fstream>
#include <numbers>

namespace sorvanta::speech_models::onnx {
namespace {

// A model folder made by tests/fixtures/make_sense_voice.py with `args`
// (generated once per build and shared: read only).
std::filesystem::path make_model(const std::string& name, const std::vector<std::string>& args = {}) {
    return test::generated_fixture("make_sense_voice.py", args, "sense-voice-" + name);
}

// Samples a sine at a fixed 16 kHz: 0.5 seconds gives 8000 samples, and sample i has the phase
// 2π·freq·i/16000.
std::vector<float> tone(double freq, double seconds, double amplitude = 0.5) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 16000.0));
    return out;
}

// A 500 Hz tone then a 2000 Hz tone: the fixture model reads it as "hello".
std::vector<float> hello_tones() {
    // Each half is 8000 samples, so the joined buffer is 16000 samples (one second), and the high
    // tone starts at 0.5 s.
    auto out = tone(500, 0.5);
    auto high = tone(2000, 0.5);
    out.insert(out.end(), high.begin(), high.end());
    return out;
}

class SenseVoice : public ::testing::Test {
protected:
    void SetUp() override {
        test::load_ort_or_fail();
        // Choice 1 requests only the CPU provider, as the session test shows; the choice is kept
        // outside the model, so each test sets it again.
        onnx_execution_provider_choice().store(1);
    }
};

// Turns a load into a comparable string, either the error's display text or "(loaded)", so an
// unexpected success still fails the comparison readably.
std::string load_error(const std::filesystem::path& dir) {
    auto m = SenseVoiceModel::load(dir);
    if (m) return "(loaded)";
    return m.error().display();
}

TEST_F(SenseVoice, TonesDecodeToHelloWithTimedSegments) {
    auto dir = make_model("standard");
    auto model = SenseVoiceModel::load(dir);
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_FALSE(model->is_nano());
    EXPECT_EQ(model->input_names(), (std::vector<std::string>{"speech", "speech_lengths", "language", "textnorm"}));
    EXPECT_EQ(model->vocab_size(), 32);
    // 560 is the width of one low-frame-rate feature row (7 windows of 80 filterbank values,
    // matching the log test's shapes); the CMVN vectors must have that length.
    EXPECT_EQ(model->neg_mean().size(), 560u);
    EXPECT_EQ(model->tokens().at(20), "\u2581hel");

    // Every language the table holds, and the empty code, bind by position:
    // a wrong binding would merge the tag frames and lose a word.
    for (const char* language : {"auto", "en", "zh", "ja", ""}) {
        auto out = model->transcribe(hello_tones(), language, true);
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_EQ(out->text, "hello") << language;
        ASSERT_TRUE(out->segments);
        ASSERT_EQ(out->segments->size(), 2u);
        const auto& s = *out->segments;
        EXPECT_EQ(s[0].text, "\u2581hel");
        EXPECT_EQ(s[1].text, "lo");
        EXPECT_FLOAT_EQ(s[0].start, 0.0f);
        // Segments are contiguous: the first ends exactly where the second begins, and the last
        // gets a fixed 0.06 s length rather than running to the end of the audio.
        EXPECT_FLOAT_EQ(s[0].end, s[1].start);
        EXPECT_NEAR(s[1].start, 0.5, 0.1);  // where the high tone begins
        EXPECT_FLOAT_EQ(s[1].end, s[1].start + 0.06f);
    }
    // 16-bit samples give the same.
    std::vector<int16_t> pcm;
    // Scaling by 32767 and rounding makes the 0.5-amplitude tone peak near ±16384; this goes
    // through the int16 overload instead of the float one.
    for (float v : hello_tones()) pcm.push_back(static_cast<int16_t>(std::lround(v * 32767)));
    auto from_pcm = model->transcribe(std::span<const int16_t>(pcm), "en", false);
    ASSERT_TRUE(from_pcm) << from_pcm.error().display();
    EXPECT_EQ(from_pcm->text, "hello");

    auto unknown = model->transcribe(hello_tones(), "de", true);
    ASSERT_FALSE(unknown);
    // Only codes in the model's table are accepted; any other code is reported as a config error
    // instead of being passed to the model.
    EXPECT_EQ(unknown.error().display(), "config error: Unknown language: de");

    // Too short for one model frame: empty, without running the model (so
    // not even the language is checked).
    for (std::size_t n : {0u, 399u, 1359u}) {
        // For 0, 399 and 1359 samples alike, the result has no segment list at all, not an empty
        // one.
        auto out = model->transcribe(std::vector<float>(n, 0.1f), "de", true);
        ASSERT_TRUE(out) << n;
        EXPECT_EQ(out->text, "");
        EXPECT_FALSE(out->segments);
    }
    // Silence decodes to blanks only.
    auto silent = model->transcribe(std::vector<float>(16000, 0.0f), "en", true);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->text, "");
    EXPECT_FALSE(silent->segments);
}

TEST_F(SenseVoice, NanoFormDecodesBase64TokensWithoutTags) {
    auto dir = make_model("nano", {"--nano"});
    auto model = SenseVoiceModel::load(dir);
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_TRUE(model->is_nano());
    // The Nano form has no language table and no CMVN vector, which is why the unknown code "de"
    // still decodes.
    EXPECT_TRUE(model->language_ids().empty());
    EXPECT_TRUE(model->neg_mean().empty());
    EXPECT_EQ(model->tokens().at(21), "lo");
    auto out = model->transcribe(hello_tones(), "de", true);  // the Nano form takes no language
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->text, "hello");
    ASSERT_EQ(out->segments->size(), 2u);
    EXPECT_FLOAT_EQ((*out->segments)[0].start, 0.0f);
}

TEST_F(SenseVoice, LanguageTableAndInt8Preference) {
    // Keeps only lang_en and stores the model as model.int8.onnx, so a successful load also shows
    // that the int8 file name is found.
    auto only_en = make_model("only-en", {"--omit", "lang_auto", "--omit", "lang_zh", "--omit", "lang_ja", "--omit", "lang_ko",
                                          "--omit", "lang_yue", "--file-name", "model.int8.onnx"});
    auto model = SenseVoiceModel::load(only_en);
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_EQ(model->language_ids(), (std::map<std::string, int32_t>{{"en", 4}}));
    EXPECT_TRUE(model->transcribe(hello_tones(), "en", true));
    // The empty code is accepted even though only en is listed, while "auto", which is absent from
    // this table, is refused.
    EXPECT_TRUE(model->transcribe(hello_tones(), "", true));
    EXPECT_EQ(model->transcribe(hello_tones(), "auto", true).error().display(), "config error: Unknown language: auto");

    // With every language key, with_itn and blank_id omitted, load falls back to a built-in table
    // and built-in ids; normalize_samples is set here to show that the flag is read.
    auto defaults = make_model("defaults", {"--omit", "lang_auto", "--omit", "lang_zh", "--omit", "lang_ja", "--omit",
                                            "lang_ko", "--omit", "lang_yue", "--omit", "lang_en", "--omit", "with_itn",
                                            "--omit", "blank_id", "--set", "normalize_samples=1"});
    model = SenseVoiceModel::load(defaults);
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_EQ(model->language_ids(),
              (std::map<std::string, int32_t>{{"auto", 0}, {"zh", 3}, {"en", 4}, {"yue", 7}, {"ja", 11}, {"ko", 12}}));
    EXPECT_EQ(model->with_itn_id(), 14);
    EXPECT_EQ(model->blank_id(), 0);
    EXPECT_TRUE(model->normalize_samples());
    EXPECT_EQ(model->transcribe(hello_tones(), "yue", true)->text, "hello");
}

TEST_F(SenseVoice, LoadErrors) {
    test::ScopedDataDir scope;
    const auto& root = scope.root();
    auto good = make_model("errors-base");

    auto empty = root / "empty";
    std::filesystem::create_directories(empty);
    // The model file is checked first, so an empty folder reports model.onnx rather than
    // tokens.txt.
    EXPECT_EQ(load_error(empty), "model not found: " + (empty / "model.onnx").string());

    auto no_tokens = root / "no-tokens";
    std::filesystem::create_directories(no_tokens);
    std::filesystem::copy_file(good / "model.onnx", no_tokens / "model.onnx");
    EXPECT_EQ(load_error(no_tokens), "model not found: " + (no_tokens / "tokens.txt").string());

    auto corrupt = root / "corrupt";
    std::filesystem::create_directories(corrupt);
    // The runtime rejects the corrupt model in its own, unfixed wording, so only the prefix of the
    // error kind is checked.
    std::ofstream(corrupt / "model.onnx") << "this is not a model";
    std::filesystem::copy_file(good / "tokens.txt", corrupt / "tokens.txt");
    EXPECT_TRUE(load_error(corrupt).starts_with("inference error: ")) << load_error(corrupt);

    auto bad_tokens = root / "bad-tokens";
    std::filesystem::create_directories(bad_tokens);
    std::filesystem::copy_file(good / "model.onnx", bad_tokens / "model.onnx");
    std::ofstream(bad_tokens / "tokens.txt", std::ios::binary) << "\xc3\x28 1\n";
    // The token file holds bytes that are not valid UTF-8; unlike the config errors, this text
    // carries no kind prefix.
    EXPECT_EQ(load_error(bad_tokens), "stream did not contain valid UTF-8");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    };
    // Each case builds its own folder with one metadata key changed. Parse failures name the key,
    // and range and shape checks report every value involved, e.g. 3 neg_mean values against 560
    // inv_stddev values.
    const std::vector<Case> cases{
        {"no-vocab", {"--omit", "vocab_size"}, "config error: Missing required metadata key: vocab_size"},
        {"bad-int", {"--set", "blank_id=zero"}, "config error: failed to parse 'blank_id': invalid digit found in string"},
        {"huge-int", {"--set", "lfr_window_shift=9999999999"},
         "config error: failed to parse 'lfr_window_shift': number too large to fit in target type"},
        {"bad-floats", {"--set", "neg_mean=1.0, x"}, "config error: failed to parse floats in 'neg_mean': invalid float literal"},
        // What the decoder could not work with is refused at load.
        {"zero-shift", {"--set", "lfr_window_shift=0"},
         "config error: invalid low-frame-rate settings: lfr_window_size=7, lfr_window_shift=0 (both must be at least 1)"},
        {"negative-window", {"--set", "lfr_window_size=-7"},
         "config error: invalid low-frame-rate settings: lfr_window_size=-7, lfr_window_shift=6 (both must be at least 1)"},
        {"short-cmvn", {"--set", "neg_mean=1,2,3"},
         "config error: CMVN needs 560 values in 'neg_mean' and 'inv_stddev', the model has 3 and 560"},
        {"no-inv-stddev", {"--omit", "inv_stddev"},
         "config error: CMVN needs 560 values in 'neg_mean' and 'inv_stddev', the model has 560 and 0"},
        {"three-inputs", {"--inputs", "3"}, "config error: the model declares 3 inputs, at least 4 are needed"},
    };
    for (const auto& c : cases) EXPECT_EQ(load_error(make_model(c.name, c.args)), c.error) << c.name;
}

TEST_F(SenseVoice, OutputWithTooFewFramesIsAnInferenceError) {
    // The fixture flag makes the model return 16 frames where 20 are expected; transcribe checks
    // the returned logits shape against its own count and fails.
    auto model = SenseVoiceModel::load(make_model("short-output", {"--short-output"}));
    ASSERT_TRUE(model) << model.error().display();
    auto out = model->transcribe(hello_tones(), "en", true);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "inference error: the model returned logits of shape [1, 16, 32], but 20 frames were expected");
}

TEST_F(SenseVoice, LogLines) {
    auto dir = make_model("logs");
    // Debug level is needed for the shape lines, and the level goes back to warn afterwards so
    // later tests neither capture nor print them.
    log::init({{"", log::Level::debug}}, false);
    log::start_capture();
    auto model = SenseVoiceModel::load(dir);
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->transcribe(hello_tones(), "en", true));
    auto lines = log::take_captured();
    log::stop_capture();
    log::init({{"", log::Level::warn}}, false);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    // Each line is searched for anywhere in the joined capture, so order and extra lines don't
    // matter. For one second of audio the chain is 98 filterbank frames of 80, then 16
    // low-frame-rate rows of 560, then 20 logit frames over 32 tokens.
    for (const std::string& expected :
         {"Loading SenseVoice model from " + (dir / "model.onnx").string() + "...",
          std::string(R"(Model inputs: ["speech", "speech_lengths", "language", "textnorm"])"),
          std::string("Model metadata: vocab_size=32, lfr_window_size=7, lfr_window_shift=6, is_nano=false"),
          "Loaded 32 tokens from " + (dir / "tokens.txt").string(), std::string("FBANK features: [98, 80]"),
          std::string("After LFR: [16, 560]"), std::string("Logits shape: [1, 20, 32]")})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << "\nin:\n" << all;
}

}  // namespace
}  // namespace sorvanta::speech_models::onnx
