#include "speech_models/decode/greedy.h"
#include "speech_models/decode/sentencepiece.h"
#include "speech_models/decode/vocab.h"
#include "platform/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <sys/stat.h>

namespace sorvanta::speech_models::decode {
namespace {

// `content` as the file `name` in `dir`.
std::filesystem::path write_temp(const test::TempDir& dir, const std::string& name, const std::string& content) {
    auto path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(LoadVocab, TableFromLines) {
    test::TempDir scratch("vocab");
    auto path = write_temp(scratch, "vocab",
                           "<unk> 0\n"
                           "\xE2\x96\x81the 2\r\n"    // U+2581 becomes a space; CR is trailing white space
                           "a\xE2\x96\x81" "b +4\n"  // a leading plus is allowed
                           "lonely\n"                // one field
                           "x -1\n"                  // not an unsigned number
                           "y 12abc\n"
                           "two  5\n"               // split at every single space: the id field is empty
                           "<blk> 6 extra fields\n"
                           "old 4\n"                 // a later line replaces an earlier one
                           "<blk> 7\n"
                           "\n");
    auto vocab = load_vocab(path);
    ASSERT_TRUE(vocab) << vocab.error().display();
    EXPECT_EQ(vocab->tokens, (std::vector<std::string>{"<unk>", "", " the", "", "old", "", "<blk>", "<blk>"}));
    EXPECT_EQ(vocab->blank_id, 7);

    std::filesystem::remove(path);
    auto missing = load_vocab(path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, SpeechModelError::Kind::Io);
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

TEST(LoadVocab, EdgeFiles) {
    test::TempDir scratch("vocab-edges");
    auto empty = load_vocab(write_temp(scratch, "vocab-empty", "no ids here\n"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->tokens, std::vector<std::string>{""});
    EXPECT_FALSE(empty->blank_id);

    // A huge id is refused instead of allocating a table for it.
    auto huge = load_vocab(write_temp(scratch, "vocab-huge", "a 0\nb 16777216\n"));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, SpeechModelError::Kind::Io);
    EXPECT_NE(huge.error().display().find("16777216"), std::string::npos);
    auto largest = load_vocab(write_temp(scratch, "vocab-largest", "a 1000000\n"));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->tokens.size(), 1000001u);
    // Beyond 64 bits the id does not parse at all, so the line is skipped.
    auto overflow = load_vocab(write_temp(scratch, "vocab-overflow", "a 1\nb 99999999999999999999999\n"));
    ASSERT_TRUE(overflow);
    EXPECT_EQ(overflow->tokens.size(), 2u);

    auto binary = load_vocab(write_temp(scratch, "vocab-binary", "a 0\n\xFF\xFE 1\n"));
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().display(), "stream did not contain valid UTF-8");

    // The models folder may be shared: a FIFO is refused, not waited on, and
    // a link to an endless device is refused, not read until memory runs out.
    auto fifo = scratch / "vocab-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto from_fifo = load_vocab(fifo);
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error().display(), fifo.string() + " is not a regular file");
    auto device = scratch / "vocab-device";
    std::filesystem::create_symlink("/dev/zero", device);
    auto from_device = load_vocab(device);
    ASSERT_FALSE(from_device);
    EXPECT_EQ(from_device.error().display(), device.string() + " is not a regular file");
}

TEST(SentencePiece, Detokenize) {
    const std::vector<std::string> vocab{"<unk>", "<pad>", "<|en|>", " Hello", " world", "<0xE2>", "<0x82>", "<0xAC>",
                                         " it",   " 's",   "  ",     "<0x4>",  "<0xzz>", "",       "<|x"};
    struct Case {
        std::vector<int64_t> ids;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{3, 4}, "Hello world"},
        {{5, 6, 7}, "\u20ac"},
        {{5}, "\ufffd"},
        {{5, 6}, "\ufffd"},           // one replacement for the incomplete sequence
        {{5, 3}, "\ufffd Hello"},
        {{8, 9}, "it's"},
        {{0, 1, 2, 10, 13, 14, 3}, "Hello"},  // special and blank pieces carry nothing
        {{11, 12}, "<0x4><0xzz>"},           // not byte pieces: taken as text
        {{3, 99, -1}, "Hello"},              // ids outside the table are skipped
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sentencepiece_detokenize(vocab, c.ids), c.text);
    EXPECT_TRUE(is_special_token("\t"));
    EXPECT_TRUE(is_special_token("<|"));
    EXPECT_FALSE(is_special_token("<s>"));
}

TEST(GreedyDecoder, ChoiceAndStops) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> logits;
        int64_t token;
    };
    const std::vector<Case> choices = {
        {{1, 3, 3, 2}, 1},         // the first maximum wins
        {{nan, 1, 0}, 1},          // NaN never wins
        {{nan, nan}, 0},
        {{}, 0},
        {{-INFINITY, -INFINITY}, 0},
    };
    for (const auto& c : choices) {
        GreedyDecoder d(99);
        EXPECT_EQ(d.step(c.logits), c.token);
    }

    GreedyDecoder eos(2);
    const std::vector<float> to_eos{0, 0, 5};
    EXPECT_EQ(eos.step(to_eos), std::nullopt);

    log::init({{"", log::Level::warn}}, false);
    log::start_capture();
    GreedyDecoder d(99);
    const std::vector<float> one{0, 1}, zero{1, 0};
    EXPECT_EQ(d.step(one), 1);
    EXPECT_EQ(d.step(zero), 0);  // a different token starts a new run
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d.step(one), 1) << i;
    EXPECT_EQ(d.step(one), std::nullopt);
    auto lines = log::take_captured();
    log::stop_capture();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Greedy decode: token 1 repeated 9 consecutive times, stopping"), std::string::npos);
}

}  // namespace
}  // namespace sorvanta::speech_models::decode
