/*
 * Exercises the Cohere ONNX speech model against small generated model folders, each chosen by a
 * list of options passed to a fixture script. Every model goes through load_or_fail, which loads
 * the ONNX Runtime, stores 1 in the execution provider choice and aborts the test binary if
 * loading fails. The tests check the transcribed text, how many times the encoder and decoder ran,
 * logged warnings, language and prompt resolution, load and run errors, and how model files and
 * input names are found. Run counts accumulate on one model across calls, so later expectations
 * include earlier runs.
 */
#include "speech_models/accelerator_choice.h"
#include "speech_models/onnx/cohere.h"
#include "platform/log.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "onnx_model_fixtures.h"

#include <fmt/format.h>

#include <fstream>

namespace sorvanta::speech_models::onnx {
namespace {

std::filesystem::path cohere(std::vector<std::string> args) {
    return test::generated_model("make_cohere_model.py", args);
}

// ADD_FAILURE does not stop the test, and the function must still return a model, so it aborts
// after recording the error.
CohereModel load_or_fail(const std::filesystem::path& dir) {
    test::load_ort_or_fail();
    onnx_execution_provider_choice().store(1);
    auto model = CohereModel::load(dir);
    if (!model) {
        ADD_FAILURE() << model.error().display();
        std::abort();
    }
    return std::move(*model);
}

// Sets up logging at warning level and captures its lines for the object's lifetime, so each test
// sees only warnings raised while it is in scope.
struct LogCapture {
    LogCapture() {
        log::init({{"", log::Level::warn}}, false);
        log::start_capture();
    }
    ~LogCapture() { log::stop_capture(); }
    std::vector<std::string> take() { return log::take_captured(); }
};

// The hello decoder writes each fed token into both caches at its offset and
// predicts from the token before the last one as read back from the caches:
// the right words come out only if the caches are handed over step by step
// with the right offsets and the last position's logits are the ones used.
TEST(CohereEngine, TonesReadHelloWorld) {
    auto model = load_or_fail(cohere({"hello"}));
    EXPECT_EQ(model.eos_id(), 3);
    EXPECT_EQ(model.encoder_input_name(), "audio");

    // Three decoder runs: two words and the end token. The encoder runs once per transcription.
    auto result = model.transcribe(test::two_tones(), "en");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, "Hello world");
    EXPECT_FALSE(result->segments);
    EXPECT_EQ(model.encoder().run_stats().runs, 1u);
    EXPECT_EQ(model.decoder().run_stats().runs, 3u);  // "▁Hello", "▁world", the end token

    // Silence: the end token straight away.
    auto silent = model.transcribe(std::vector<float>(16000, 0.0f), std::nullopt);
    ASSERT_TRUE(silent) << silent.error().display();
    EXPECT_EQ(silent->text, "");
    EXPECT_EQ(model.decoder().run_stats().runs, 4u);

    // No samples: no model runs at all.
    auto empty = model.transcribe({}, "en");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_EQ(model.encoder().run_stats().runs, 2u);
}

TEST(CohereEngine, AliasNamesInTheOnnxSubfolder) {
    // The alias fixture places its files under onnx/ with other names and has no tokens.txt in the
    // folder itself, yet it loads and decodes the same text.
    auto dir = cohere({"hello", "alias"});
    ASSERT_FALSE(std::filesystem::exists(dir / "tokens.txt"));
    auto model = load_or_fail(dir);
    auto result = model.transcribe(test::two_tones(), "de");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, "Hello world");
}

// When the same token comes nine times in a row, the ninth stops the run: eight words are kept,
// the decoder runs 9 times and one warning is logged. The endless fixture never emits the end
// token and stops at 512 decoder runs, which keeps all 512 tokens as 256 "la it" pairs.
TEST(CohereEngine, RepeatStopAndLengthLimit) {
    {
        auto model = load_or_fail(cohere({"repeat"}));
        LogCapture capture;
        auto result = model.transcribe(test::two_tones(), "en");
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->text, "la la la la la la la la");  // eight accepted, the ninth stops the run
        EXPECT_EQ(model.decoder().run_stats().runs, 9u);
        auto lines = capture.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Greedy decode: token 19 repeated 9 consecutive times, stopping"), std::string::npos);
    }
    auto model = load_or_fail(cohere({"endless"}));
    auto result = model.transcribe(test::two_tones(), "en");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(model.decoder().run_stats().runs, 512u);
    std::string expected;
    // Only the first pair has no leading space.
    for (int i = 0; i < 256; ++i) expected += i ? " la it" : "la it";
    EXPECT_EQ(result->text, expected);
}

TEST(CohereEngine, TextAssembly) {
    struct Case {
        std::string seq;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"16,17,18", "\u20ac"},                 // byte pieces E2 82 AC
        {"16", "\ufffd"},                       // a lone lead byte
        {"13,16,17,18", "Hello\u20ac"},
        {"20,21", "it's"},                      // "▁it" "▁'s": no space before the apostrophe
        {"0,1,2,13,9", "Hello"},                // <unk>, <pad> and "<|...|>" pieces carry no text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seq);
        // "seq=" sets the token ids the table fixture emits in order.
        auto model = load_or_fail(cohere({"table", "seq=" + c.seq}));
        auto result = model.transcribe(test::two_tones(), "en");
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->text, c.text);
    }
}

// No language, "auto", an empty string and an unknown code all resolve to "en", and both zh script
// variants resolve to "zh". Without the <|pnc|> token in the vocabulary, the prompt is one id
// shorter and one warning names the missing token.
TEST(CohereEngine, PromptAndLanguage) {
    auto model = load_or_fail(cohere({"hello"}));
    const std::vector<std::pair<std::optional<std::string_view>, std::string>> languages = {
        {std::nullopt, "en"}, {"auto", "en"}, {"zh-Hans", "zh"}, {"zh-Hant", "zh"}, {"de", "de"}, {"xx", "en"}, {"", "en"},
    };
    for (const auto& [in, out] : languages) EXPECT_EQ(model.resolve_language(in), out) << (in ? *in : "(none)");
    EXPECT_EQ(model.prompt_ids("zh"), (std::vector<int64_t>{2, 4, 5, 7, 7, 9, 10, 11, 12}));

    auto no_pnc = load_or_fail(cohere({"hello", "no-pnc"}));
    LogCapture capture;
    EXPECT_EQ(no_pnc.prompt_ids("en"), (std::vector<int64_t>{2, 4, 5, 6, 6, 10, 11, 12}));
    auto lines = capture.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Prompt token not found in vocab: <|pnc|>"), std::string::npos);
    // The eight-token prompt still decodes.
    auto result = no_pnc.transcribe(test::two_tones(), "en");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, "Hello world");
}

// Each load adds one missing piece and expects the next error. With only the encoder copied into
// onnx/, the error names the decoder's path in the folder root. Then tokens.txt is missing, then
// the encoder's weights file, which gives an Inference-kind error.
TEST(CohereEngine, LoadAndRunFailures) {
    test::load_ort_or_fail();
    auto src = cohere({"hello"});
    test::TempDir scratch("cohere-partial");
    const auto& dir = scratch.path();
    std::filesystem::create_directories(dir / "onnx");
    std::filesystem::copy_file(src / "cohere-encoder.int4.onnx", dir / "onnx" / "encoder_model.int4.onnx");
    auto no_decoder = CohereModel::load(dir);
    ASSERT_FALSE(no_decoder);
    EXPECT_EQ(no_decoder.error().display(), "model not found: " + (dir / "cohere-decoder.int4.onnx").string());

    std::filesystem::copy_file(src / "cohere-decoder.int4.onnx", dir / "cohere-decoder.int4.onnx");
    auto no_vocab = CohereModel::load(dir);
    ASSERT_FALSE(no_vocab);
    EXPECT_EQ(no_vocab.error().display(), "model not found: " + (dir / "tokens.txt").string());

    // The encoder was found in onnx/; its weights file is not beside it.
    std::ofstream(dir / "tokens.txt") << "<|endoftext|> 3\n";
    auto no_weights = CohereModel::load(dir);
    ASSERT_FALSE(no_weights);
    EXPECT_EQ(no_weights.error().kind, SpeechModelError::Kind::Inference);

    struct Case {
        const char* option;
        std::string error;
    };
    // Each fixture option breaks the decoder's outputs so that transcription fails. Only the
    // message prefix is compared, because the message may continue.
    const std::vector<Case> cases = {
        {"no-self-v-output", "inference error: Missing expected output: out_n_layer_self_v_cache"},
        {"logits-rank-2", "inference error: Logits of shape [9, 22] have no row"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        auto model = load_or_fail(cohere({"hello", c.option}));
        auto result = model.transcribe(test::two_tones(), "en");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display().substr(0, c.error.size()), c.error);
    }
}

// find_model_file searches the folder before its onnx subfolder, so b.onnx in the root wins over
// a.onnx in onnx/ until it is removed.
TEST(CohereFiles, FindModelFileAndInputNames) {
    test::TempDir scratch("cohere-find");
    const auto& dir = scratch.path();
    std::filesystem::create_directories(dir / "onnx");
    const std::array<std::string_view, 2> names{"a.onnx", "b.onnx"};
    std::ofstream(dir / "onnx" / "a.onnx") << "x";
    std::ofstream(dir / "b.onnx") << "x";
    // The folder itself comes before its "onnx" subfolder.
    EXPECT_EQ(find_model_file(dir, names, "a.onnx").value(), dir / "b.onnx");
    std::filesystem::remove(dir / "b.onnx");
    EXPECT_EQ(find_model_file(dir, names, "a.onnx").value(), dir / "onnx" / "a.onnx");

    // resolve_input_name takes the first alias, in alias order, that the model declares, so
    // "past_key_values" wins even though ".key" is declared earlier. A declared canonical name is
    // kept, and when nothing matches, the canonical name comes back unchanged.
    const std::vector<std::string> declared{"input_ids", "past_key_values.key", "past_key_values", "offset"};
    const std::array<std::string_view, 2> k_aliases{"past_key_values", "past_key_values.key"};
    EXPECT_EQ(resolve_input_name(declared, "in_n_layer_self_k_cache", k_aliases), "past_key_values");
    EXPECT_EQ(resolve_input_name(declared, "offset", {}), "offset");
    EXPECT_EQ(resolve_input_name(declared, "tokens", std::array<std::string_view, 1>{"ids"}), "tokens");
}

}  // namespace
}  // namespace sorvanta::speech_models::onnx
