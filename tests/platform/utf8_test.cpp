// The one UTF-8 decoder: one U+FFFD per maximal ill-formed subpart, and
// white space that never includes anything ill-formed.
#include "platform/utf8.h"

#include <gtest/gtest.h>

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

TEST(Utf8, FloorNeverCutsASequence) {
    EXPECT_EQ(utf8_floor("ab\xE2\x82\xAC", 4), 2u);
    EXPECT_EQ(utf8_floor("ab\xE2\x82\xAC", 5), 5u);
    EXPECT_EQ(utf8_floor("abc", 2), 2u);
}

}  // namespace
}  // namespace sorvanta::platform
