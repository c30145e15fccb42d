// The one UTF-8 decoder: one U+FFFD per maximal ill-formed subpart, and
// white space that never includes anything ill-formed.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace sorvanta::platform {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string times(const char* piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubpartOnce) {
    struct Case {
        std::string bytes;
        std::string lossy;
    };
    const Case cases[] = {
        {"a\xC3\xA9", "a\xC3\xA9"},
        {"\xE2\x82", kFffd},                                         // truncated three-byte sequence
        {"\xE2\x82" "a", std::string(kFffd) + "a"},
        {"\xF0\x9F\x98" "a", std::string(kFffd) + "a"},              // truncated four-byte sequence
        {"\x80", kFffd},                                             // lone continuation bytes: one each
        {"\x80\xBF\x80", times(kFffd, 3)},
        {"\xED\xA0\x80", times(kFffd, 3)},                           // a surrogate
        {"\xC0\xAF", times(kFffd, 2)},                               // overlong
        {"\xC0\xA0x", times(kFffd, 2) + "x"},
        {"\xF4\x90\x80\x80", times(kFffd, 4)},                       // above U+10FFFF
        {"\xFF" "b\xFE", std::string(kFffd) + "b" + kFffd},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                           // a real U+FFFD is valid
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << testing::PrintToString(c.bytes);
    }
}

// The check steps over ASCII several bytes at a time: a piece that is not
// ASCII is found wherever it falls in or after such a run, and a character
// cut by the end of the text is still ill-formed.
TEST(Utf8, ValidityDoesNotDependOnWhereTheAsciiRunsEnd) {
    const std::pair<std::string, bool> pieces[] = {
        {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\x80", false},
        {"\xE2\x82", false}, {"\xED\xA0\x80", false},  {"\xFF", false},
    };
    for (const auto& [piece, valid] : pieces) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {0u, 1u, 7u, 8u, 9u}) {
                const std::string text = std::string(before, 'a') + piece + std::string(after, 'b');
                EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
            }
        }
    }
    EXPECT_TRUE(is_valid_utf8(std::string(33, 'x')));
    EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Utf8, DecodesCharacterByCharacter) {
    EXPECT_EQ(decode_utf8("\xE2\x82\xAC", 0).code_point, U'\u20AC');
    EXPECT_EQ(decode_utf8("\xE2\x82\xAC", 0).length, 3u);
    auto cut = decode_utf8("\xF0\x9F\x98" "a", 0);
    EXPECT_FALSE(cut.valid);
    EXPECT_EQ(cut.code_point, kReplacementCharacter);
    EXPECT_EQ(cut.length, 3u);
    EXPECT_EQ(decode_utf8("\xF0\x9F\x98" "a", 3).code_point, U'a');
    std::string out;
    for (char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t(0xD800), char32_t(0x110000)}) append_utf8(out, cp);
    EXPECT_EQ(out, std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + kFffd + kFffd);
}

TEST(Utf8, TrimsWhiteSpaceButNothingIllFormed) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xE3\x80\x80\xC2\xA0 x y\xE2\x80\x89\n", "x y"},
        {" \xE2\x80\x8B", "\xE2\x80\x8B"},  // zero width space is not white space
        {"\xC0\xA0x", "\xC0\xA0x"},          // an overlong U+00A0 is not white space
        {"x\xC0\xA0", "x\xC0\xA0"},
        {" \x80 ", "\x80"},
        {"\xE2\x80", "\xE2\x80"},            // the start of U+2000, cut off
        {" \t\r\n", ""},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << testing::PrintToString(text);
    EXPECT_EQ(trim_white_space_start(" a "), "a ");
    EXPECT_EQ(trim_white_space_end(" a "), " a");
    EXPECT_TRUE(is_white_space(U'\u3000'));
    EXPECT_FALSE(is_white_space(kReplacementCharacter));
}

// Trimming from the end steps back without decoding from the start; it must
// agree with a forward walk on any bytes, ill-formed ones included.
TEST(Utf8, TrimFromTheEndAgreesWithAForwardWalk) {
    auto forward_trim_end = [](std::string_view text) {
        std::size_t keep = 0;
        for (std::size_t i = 0; i < text.size();) {
            const Utf8Char c = decode_utf8(text, i);
            i += c.length;
            if (!is_white_space(c)) keep = i;
        }
        return text.substr(0, keep);
    };
    const std::string pieces[] = {" ", "\n", "a", "\xC2", "\xA0", "\x85", "\xE2", "\x80", "\x81", "\x9F", "\xA8",
                                  "\xE3", "\xE1", "\x9A", "\xF0", "\xC0", "\xBF", "\xC2\xA0", "\xE3\x80\x80",
                                  "\xE2\x80\xAF", "\xE1\x9A\x80", "\xE2\x81\x9F", "\xE9\x9E"};
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(next() % 7);
        for (int k = 0; k < count; ++k) text += pieces[(next() >> 8) % std::size(pieces)];
        ASSERT_EQ(trim_white_space_end(text), forward_trim_end(text)) << testing::PrintToString(text);
    }
}

TEST(Utf8, FloorNeverCutsASequence) {
    EXPECT_EQ(utf8_floor("ab\xE2\x82\xAC", 4), 2u);
    EXPECT_EQ(utf8_floor("ab\xE2\x82\xAC", 5), 5u);
    EXPECT_EQ(utf8_floor("abc", 2), 2u);
}

TEST(CollapseWhiteSpace, JoinsTheWordsWithSingleBlanks) {
    struct Case {
        std::string_view text, collapsed;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"one", "one"},
        {"  New   York ", "New York"},
        {"two\nlines", "two lines"},
        {"a\r\n\tb\u00a0\u2003c\u3000", "a b c"},
        {"\u200bzero\u200bwidth", "\u200bzero\u200bwidth"},  // not white space
        {"bad\xff \xc3", "bad\xff \xc3"},
    };
    for (const Case& c : cases) EXPECT_EQ(collapse_white_space(c.text), c.collapsed) << c.text;
}

TEST(StripControlCharacters, RemovesC0DelAndC1ButKeepsTabLineFeedAndText) {
    const std::pair<std::string, std::string> cases[] = {
        {"<b>&x\x1B[31m", "<b>&x[31m"},
        {"a\tb\nc\rd\x07" "e\x7F", "a\tb\ncde"},
        {"x\xC2\x9B" "31m\xC2\x85y", "x31my"},
        {"caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA8", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA8"},
        {std::string("nul\0byte", 8), "nulbyte"},
        {"\xC2", "\xC2"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_control_characters(in), out) << in;
}

}  // namespace
}  // namespace sorvanta::platform
