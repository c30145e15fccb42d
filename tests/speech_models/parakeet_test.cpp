#include "speech_models/accelerator_choice.h"
#include "speech_models/onnx/parakeet.h"
#include "platform/log.h"
#include "support/test_env.h"
#include "onnx_model_fixtures.h"

#include <fmt/format.h>

namespace sorvanta::speech_models::onnx {
namespace {

std::filesystem::path scripted(std::vector<std::string> options = {}) {
    options.insert(options.begin(), "scripted");
    return test::generated_model("make_parakeet_model.py", options);
}

ParakeetModel load_or_fail(const std::filesystem::path& dir) {
    test::load_ort_or_fail();
    onnx_execution_provider_choice().store(1);
    auto model = ParakeetModel::load(dir);
    if (!model) {
        ADD_FAILURE() << model.error().display();
        std::abort();
    }
    return std::move(*model);
}

TEST(ParakeetEngine, TwoTonesReadHello) {
    auto model = load_or_fail(test::generated_model("make_parakeet_model.py", {"tones"}));
    EXPECT_EQ(model.vocab_size(), 4u);
    EXPECT_EQ(model.blank_idx(), 3);

    // As the inference job hands it over: a quarter of a second of silence
    // ahead of the recording, so the 500 Hz tone starts at 0.75 s and the
    // 2000 Hz tone at 1.75 s.
    std::vector<float> row(4000, 0.0f);
    auto tones = test::two_tones();
    row.insert(row.end(), tones.begin(), tones.end());
    auto text = model.transcribe_one(row);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(text->text, "hello");
    EXPECT_FALSE(text->segments);

    // The row itself: the pieces with their frames.
    const std::vector<int64_t> lens{static_cast<int64_t>(row.size())};
    auto results = model.transcribe(row, 1, lens);
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ((*results)[0].tokens, (std::vector<std::string>{" hel", "lo"}));
    ASSERT_EQ((*results)[0].timestamps.size(), 2u);
    EXPECT_NEAR((*results)[0].timestamps[0], 0.72, 0.09);
    EXPECT_NEAR((*results)[0].timestamps[1], 1.72, 0.09);

    auto silent = model.transcribe_one(std::vector<float>(16000, 0.0f));
    ASSERT_TRUE(silent) << silent.error().display();
    EXPECT_EQ(silent->text, "");
}

// Each encoder frame of the scripted model is one "code" (see
// tests/fixtures/make_parakeet_model.py); every joint output also carries
// duration logits of 1000 past the vocabulary, so reading them would break
// every case below.
TEST(ParakeetEngine, GreedyFrameLoop) {
    auto model = load_or_fail(scripted());
    struct Case {
        const char* what;
        std::vector<float> codes;
        std::vector<std::string> tokens;
        std::vector<float> timestamps;
        uint64_t joint_runs;
    };
    const std::vector<Case> cases = {
        {"first target is the blank, the target survives a blank frame", {1, 0, 2}, {" a", "b"}, {0.0f, 0.16f}, 5},
        {"a first token decoded against the blank", {2}, {"c"}, {0.0f}, 2},
        {"a frame that never answers blank yields ten tokens", {3, 0}, std::vector<std::string>(10, "e"),
         std::vector<float>(10, 0.0f), 11},
        {"then decoding moves on", {3, 3}, std::vector<std::string>(20, "e"),
         [] { std::vector<float> t(10, 0.0f); t.resize(20, 0.08f); return t; }(), 20},
        {"equal largest logits: the later index wins", {4}, {"c"}, {0.0f}, 2},
        {"all logits equal: the last vocabulary entry wins", {5}, {","}, {0.0f}, 2},
        {"states advance only on emitted tokens", {1, 0, 0, 6}, {" a", " d"}, {0.0f, 0.24f}, 6},
        {"only blanks", {0, 0}, {}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = model.decoder_joint().run_stats().runs;
        const std::vector<int64_t> lens{static_cast<int64_t>(c.codes.size())};
        auto results = model.transcribe(c.codes, 1, lens);
        ASSERT_TRUE(results) << results.error().display();
        ASSERT_EQ(results->size(), 1u);
        EXPECT_EQ((*results)[0].tokens, c.tokens);
        EXPECT_EQ((*results)[0].timestamps, c.timestamps);
        EXPECT_EQ(model.decoder_joint().run_stats().runs - before, c.joint_runs);
    }

    // A token on encoder frame 25 is stamped 2.0 s.
    std::vector<float> codes(25, 0.0f);
    codes.push_back(1);
    const std::vector<int64_t> lens{26};
    auto late = model.transcribe(codes, 1, lens);
    ASSERT_TRUE(late) << late.error().display();
    EXPECT_EQ((*late)[0].timestamps, std::vector<float>{2.0f});
    EXPECT_EQ((*late)[0].text, "a");
}

TEST(ParakeetEngine, RowsStartAfreshAndLengthsAreBounded) {
    auto model = load_or_fail(scripted());
    // Row 2 starts from a blank target and zero states: code 2 gives "c"
    // (not a blank after row 1's "▁d"), and code 6 sees one emitted token.
    const std::vector<float> rows{1, 0, 0, 6,  //
                                  2, 1, 6, 0};
    const std::vector<int64_t> lens{4, 3};
    auto results = model.transcribe(rows, 2, lens);
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].text, "a d");
    EXPECT_EQ((*results)[1].text, "c d");

    // An encoded length past the encoder's frames is cut to them; a zero or
    // negative one gives an empty result.
    const std::vector<float> one{1, 0};
    for (auto [len, text] : {std::pair<int64_t, const char*>{1000, "a"}, {0, ""}, {-5, ""}}) {
        const std::vector<int64_t> l{len};
        auto r = model.transcribe(one, 1, l);
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].text, text) << len;
        if (len <= 0) {
            EXPECT_TRUE((*r)[0].timestamps.empty() && (*r)[0].tokens.empty());
        }
    }
}

TEST(ParakeetEngine, LoadFailures) {
    test::load_ort_or_fail();
    auto no_blank = ParakeetModel::load(scripted({"no-blank"}));
    ASSERT_FALSE(no_blank);
    EXPECT_EQ(no_blank.error().kind, SpeechModelError::Kind::Io);
    EXPECT_EQ(no_blank.error().display(), "Missing <blk> token in vocabulary");

    // Without the int8 files the plain ones are taken, after a warning each.
    auto plain_dir = scripted({"plain"});
    log::init({{"", log::Level::warn}}, false);
    log::start_capture();
    auto plain = ParakeetModel::load(plain_dir);
    auto lines = log::take_captured();
    log::stop_capture();
    ASSERT_TRUE(plain) << plain.error().display();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("int8 model not found at " + (plain_dir / "encoder-model.int8.onnx").string() +
                            ", falling back to encoder-model.onnx"),
              std::string::npos);
    EXPECT_NE(lines[1].find("falling back to decoder_joint-model.onnx"), std::string::npos);

    auto empty_dir = std::filesystem::path(SORVANTA_TEST_BINARY_DIR) / "parakeet-empty";
    std::filesystem::create_directories(empty_dir);
    auto missing = ParakeetModel::load(empty_dir);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "inference error: File at `" + (empty_dir / "encoder-model.onnx").string() + "` does not exist");
}

TEST(ParakeetEngine, MalformedModelsAreRefused) {
    struct Case {
        const char* option;
        std::string error;  // the start of the display text
    };
    const std::vector<Case> cases = {
        {"no-output-states-2", "inference error: Missing output: output_states_2"},
        {"logits-scalar", "inference error: Logits of shape [] have no index 0"},
        {"state-rank-2", "inference error: output_states_1 has shape [2, 4], expected 3 dimensions"},
        {"symbolic-state", "inference error: Declared shape [-1, -1, 4] of input_states_1"},
        {"encoder-rank-2", "inference error: Encoder output has shape [1, 2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        auto model = load_or_fail(scripted({c.option}));
        const std::vector<float> codes{1, 0};
        const std::vector<int64_t> lens{2};
        auto result = model.transcribe(codes, 1, lens);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, SpeechModelError::Kind::Inference);
        EXPECT_EQ(result.error().display().substr(0, c.error.size()), c.error);
    }
    auto model = load_or_fail(scripted());
    const std::vector<float> ragged{1, 0, 0};
    const std::vector<int64_t> lens{1, 1};
    EXPECT_FALSE(model.transcribe(ragged, 2, lens));
}

TEST(ParakeetText, WhitespaceCleaning) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" Hello world ,", "Hello world,"},
        {"end .", "end."},
        {"a\tb", "a b"},
        {"x  ", "x"},
        {"a - b", "a- b"},
        {"  a", " a"},
        {" ", ""},
        {"", ""},
        {"caf\u00e9 \u00e9t\u00e9", "caf\u00e9 \u00e9t\u00e9"},          // a letter beyond ASCII is a word character
        {"a\u00a0b", "a b"},                                             // no-break space is white space
        {"\u00bfqu\u00e9 ?", "\u00bfqu\u00e9?"},                         // inverted question mark is not
        {"x \u0301", "x \u0301"},                                        // a combining mark is a word character
        {"a \u20ac", "a\u20ac"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_parakeet_whitespace(in), out) << "'" << in << "'";
    const std::vector<uint64_t> frames{0, 1, 25};
    EXPECT_EQ(frames_to_seconds(frames), (std::vector<float>{0.0f, 0.08f, 2.0f}));
}

}  // namespace
}  // namespace sorvanta::speech_models::onnx
