/*
 * Checks the pieces that turn a CTC model's frame scores into text. A tokens file becomes a map
 * from id to piece, and base64 pieces are decoded in place. Each frame's best index is taken,
 * repeats are collapsed and blanks dropped, and the first frame of each token is kept. Those
 * frames become times, and SenseVoice tag tokens are removed before the text and segments are
 * built. The last test covers the integer and float-list readers used for model metadata.
 */
#include "speech_models/decode/ctc.h"
#include "speech_models/decode/tokens.h"
#include "speech_models/onnx/metadata.h"
#include "speech_models/onnx/sense_voice.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace sorvanta::speech_models {
namespace {

using decode::TokenMap;

TEST(TokenFile, LineRules) {
    // Split once at the last white space; trimmed lines; bad lines skipped;
    // a later line with the same id wins.
    auto tokens = decode::parse_token_lines(
        "abc  12\n"
        "12\n"
        "x -3\n"
        "  \t\n"
        "y +4\r\n"
        "no_id here\n"
        "z 4\n"
        "overflow 99999999999999999999\n"
        "bad +-5\n"
        "ideo\u3000" "7\n"
        "\u2581the 5");
    // Worked through: "abc  12" splits at its second space, so the piece keeps one trailing space.
    // "y +4" and "z 4" share id 4, and the later z wins. "12" alone has no white space to split
    // at. U+3000 counts as white space, so "ideo" gets id 7.
    EXPECT_EQ(tokens, (TokenMap{{-3, "x"}, {4, "z"}, {5, "\u2581the"}, {7, "ideo"}, {12, "abc "}}));
}

// Loading fails as a whole with the file's error text. The second file fails on its second line
// even though its first line is valid.
TEST(TokenFile, ReadErrorsAreTheFileError) {
    auto missing = decode::load_token_file("/nonexistent/tokens.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    test::TempDir scratch("sv-tokens");
    auto path = scratch / "tokens.txt";
    std::ofstream(path, std::ios::binary) << "ok 1\n\xff\xfe 2\n";
    auto invalid = decode::load_token_file(path);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "stream did not contain valid UTF-8");

    // A FIFO or a device in the models folder is refused, not read (a FIFO
    // would block, /dev/zero never end).
    auto fifo = scratch / "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(decode::load_token_file(fifo).error(), fifo.string() + " is not a regular file");
    EXPECT_EQ(decode::load_token_file("/dev/zero").error(), "/dev/zero is not a regular file");
}

// A piece is replaced only if it has correct padding, zero trailing bits, and decodes to valid
// UTF-8. Any piece that fails one of these stays as written, as the map after decoding shows.
TEST(TokenFile, Base64TokensDecodeOnlyWhenStrictAndUtf8) {
    TokenMap tokens{{0, "4paBaGVs"},  // "\u2581hel"
                    {1, "aGVsbG8="},  // "hello"
                    {2, "aGVsbG8"},   // missing padding
                    {3, "aGVsbG9="},  // non-zero trailing bits
                    {4, "/w=="},      // the byte 0xff, not UTF-8
                    {5, "<|en|>"},
                    {6, ""}};
    decode::decode_base64_tokens(tokens);
    EXPECT_EQ(tokens, (TokenMap{{0, "\u2581hel"}, {1, "hello"}, {2, "aGVsbG8"}, {3, "aGVsbG9="}, {4, "/w=="},
                                {5, "<|en|>"}, {6, ""}}));
}

// Each U+2581 becomes one space, so two markers give two spaces. Each " '" loses its space in one
// left-to-right pass, so in "a  ''" only the space right before the first quote goes.
TEST(TokenText, MarkerAndApostrophe) {
    EXPECT_EQ(decode::replace_word_marker("\u2581it\u2581\u2581s"), " it  s");
    EXPECT_EQ(decode::replace_with_apostrophe("it 's a 'b'", " '"), "it's a'b'");
    EXPECT_EQ(decode::replace_with_apostrophe("a  ''", " '"), "a ''");
}

// Flattens the rows row-major into one batch item whose column count is taken from the first row.
// An empty list gives zero columns. Only one result is expected back.
decode::CtcResult decode_rows(const std::vector<std::vector<float>>& rows, std::size_t valid, int64_t blank) {
    std::vector<float> flat;
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    decode::LogitsView view{flat, rows.size(), rows.empty() ? 0 : rows[0].size()};
    auto results = decode::ctc_greedy_decode(view, valid, blank);
    EXPECT_EQ(results.size(), 1u);
    return results.front();
}

TEST(CtcGreedy, CollapsesRepeatsAndSeparatesOnBlank) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // a, a, blank, a: two tokens, at frames 0 and 3.
    auto r = decode_rows({{0, 5, 1}, {0, 5, 1}, {5, 0, 1}, {0, 5, 1}}, 4, 0);
    EXPECT_EQ(r.tokens, (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(r.frames, (std::vector<int32_t>{0, 3}));
    // Ties pick the first index; NaN never wins; a frame of NaN/-inf is index 0.
    r = decode_rows({{0, 3, 3}, {nan, 1, 2}, {nan, -inf, nan}, {1, 2, 2}}, 4, 9);
    EXPECT_EQ(r.tokens, (std::vector<int64_t>{1, 2, 0, 1}));
    // Only the valid frames are decoded.
    r = decode_rows({{0, 5, 1}, {0, 1, 5}}, 1, 0);
    EXPECT_EQ(r.tokens, (std::vector<int64_t>{1}));
}

// The first `skip` frames are dropped, and each remaining frame f becomes (f - skip) * 0.06: with
// skip 4, frames 9 and 12 give 5 and 8 times 0.06. A skip of 6 drops all six frames.
TEST(CtcGreedy, FrameTimes) {
    std::vector<int32_t> frames{0, 1, 2, 3, 9, 12};
    EXPECT_EQ(decode::ctc_frame_times(frames, 4, 0.06f), (std::vector<float>{5 * 0.06f, 8 * 0.06f}));
    EXPECT_TRUE(decode::ctc_frame_times(frames, 6, 0.06f).empty());
}

TEST(SenseVoiceText, TagTokensDroppedAndSegmentsTimed) {
    TokenMap tokens{{1, "<|en|>"}, {2, "<|NEUTRAL|>"}, {3, "<|Speech|>"}, {4, "<|withitn|>"}, {5, "\u2581Hello"},
                    {6, "\u2581it"}, {7, "\u2581's"}};
    // Five tokens, the fifth "\u2581Hello" at frame 9: the text "Hello", one
    // segment keeping the marker, from (9 - 4) * 0.06 s, lasting 0.06 s.
    std::vector<int64_t> ids{1, 2, 3, 4, 5};
    std::vector<int32_t> frames{0, 1, 2, 3, 9};
    auto out = onnx::tokens_to_transcription(ids, frames, 4, 6, tokens);
    EXPECT_EQ(out.text, "Hello");
    ASSERT_TRUE(out.segments);
    ASSERT_EQ(out.segments->size(), 1u);
    EXPECT_EQ((*out.segments)[0].text, "\u2581Hello");
    // The shift of 6 is read here as 6 * 0.01 s. The start is (9 - 4) * 0.06, which is 0.3 s.
    EXPECT_FLOAT_EQ((*out.segments)[0].start, 5 * (6.0f * 0.01f));
    EXPECT_FLOAT_EQ((*out.segments)[0].end, (*out.segments)[0].start + 0.06f);

    // "it 's" closes up; unknown ids add nothing; segments end where the next starts.
    ids = {1, 2, 3, 4, 6, 7, 99};
    frames = {0, 1, 2, 3, 5, 6, 8};
    // The three kept tokens sit at frames 5, 6 and 8. They start at 1, 2 and 4 times 0.06 s, and
    // each segment ends at the next one's start.
    out = onnx::tokens_to_transcription(ids, frames, 4, 6, tokens);
    EXPECT_EQ(out.text, "it's");
    ASSERT_EQ(out.segments->size(), 3u);
    EXPECT_FLOAT_EQ((*out.segments)[0].end, (*out.segments)[1].start);
    EXPECT_EQ((*out.segments)[2].text, "");

    // No more than the tag tokens: empty text, no segments.
    ids = {1, 2, 3, 4};
    frames = {0, 1, 2, 3};
    out = onnx::tokens_to_transcription(ids, frames, 4, 6, tokens);
    EXPECT_EQ(out.text, "");
    EXPECT_FALSE(out.segments);
}

// parse_i32 takes one optional sign and then digits only, across the whole int32 range. White
// space, a decimal point, a second sign or a lone sign are invalid digits. Values outside the
// range report whether they are too large or too small.
TEST(MetadataParsing, IntegersAndFloatLists) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
        const char* error;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"12", 12, ""}, {"+7", 7, ""}, {"-2147483648", INT32_MIN, ""}, {"2147483647", INT32_MAX, ""},
             {"", std::nullopt, "cannot parse integer from empty string"},
             {"2147483648", std::nullopt, "number too large to fit in target type"},
             {"-2147483649", std::nullopt, "number too small to fit in target type"},
             {" 1", std::nullopt, "invalid digit found in string"}, {"1.0", std::nullopt, "invalid digit found in string"},
             {"+-1", std::nullopt, "invalid digit found in string"}, {"-", std::nullopt, "invalid digit found in string"}}) {
        auto got = onnx::parse_i32(c.text);
        if (c.value) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.value) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
    // Items are split on commas and trimmed. Exponents, a leading plus, a bare fraction and inf
    // are accepted. An empty item or a hex literal fails the whole list.
    auto floats = onnx::parse_float_list(" -8.3, 1e2 ,+.5,inf");
    ASSERT_TRUE(floats);
    EXPECT_EQ(*floats, (std::vector<float>{-8.3f, 100.0f, 0.5f, std::numeric_limits<float>::infinity()}));
    EXPECT_EQ(onnx::parse_float_list("1,,2").error(), "cannot parse float from empty string");
    EXPECT_EQ(onnx::parse_float_list("1,abc").error(), "invalid float literal");
    EXPECT_EQ(onnx::parse_float_list("0x10").error(), "invalid float literal");
}

}  // namespace
}  // namespace sorvanta::speech_models
