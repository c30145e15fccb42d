/*
 * Checks the byte-level text helpers. Case mapping and trimming touch only ASCII bytes and pass
 * others through. The tests also cover cutting a string to a view of itself, quoting with escapes
 * for debugging, joining and replacing, and recognising WAV tags and reading or writing
 * little-endian integers.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace sorvanta::platform {
namespace {

// Only ASCII whitespace is trimmed: a leading two-byte non-ASCII sequence stays, and text that is
// all whitespace trims to empty.
TEST(Text, AsciiCaseAndTrimLeaveOtherBytesAlone) {
    EXPECT_EQ(ascii_lower("AbC-\xC3\x89"), "abc-\xC3\x89");
    EXPECT_EQ(ascii_upper("aBc-\xC3\xA9"), "ABC-\xC3\xA9");
    EXPECT_EQ(trim_ascii(" \t\v\f\r\nx y\n"), "x y");
    EXPECT_EQ(trim_ascii("\xC2\xA0x"), "\xC2\xA0x");
    EXPECT_EQ(trim_ascii(" \n "), "");
}

// A text cut in place to a trim of it, whichever end the trim takes, even
// all of it (an empty trim need not point into the text).
TEST(Text, KeepPartCutsATextToAViewIntoIt) {
    for (const char* text : {"  x y \n", "x y", "  x y", "x y\t", " \n ", ""}) {
        std::string cut = text;
        // The view comes from cut itself, so keep_part must cope with a part that aliases the
        // string it overwrites.
        keep_part(cut, trim_ascii(cut));
        EXPECT_EQ(cut, trim_ascii(text)) << text;
    }
    std::string middle = "abcdef";
    // Offset 2, length 3 of abcdef leaves cde, so both ends are cut at once.
    keep_part(middle, std::string_view(middle).substr(2, 3));
    EXPECT_EQ(middle, "cde");
}

TEST(Text, DebugQuoting) {
    EXPECT_EQ(debug_quoted("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
    // The length is given because the text starts with a NUL byte; control bytes become escapes
    // while multibyte UTF-8 passes through.
    EXPECT_EQ(debug_quoted(std::string_view("\0\x01\x7f\xC3\xA9", 5)), R"("\0\u{1}\u{7f}é")");
}

TEST(Text, JoinAndReplaceAll) {
    const std::vector<std::string> items{"a", "b", "c"};
    EXPECT_EQ(join(items, ", "), "a, b, c");
    EXPECT_EQ(join(std::vector<std::string>{}, ", "), "");
    EXPECT_EQ(replace_all("a\r\nb\r\n", "\r\n", "\n"), "a\nb\n");
    // Matches do not overlap: once the first two a's are replaced, one a is left, giving ba.
    EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replace_all("none", "x", "y"), "none");
}

TEST(Text, WavTagsAndLittleEndianIntegers) {
    auto bytes = [](std::string_view s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    // The tag is matched case-sensitively and needs all four bytes; bytes after it, as in the
    // first head, do not stop a match.
    for (const char* head : {"RIFF....", "RF64", "BW64"}) EXPECT_TRUE(is_wav(bytes(head))) << head;
    for (const char* head : {"", "RIF", "OggS", "riff"}) EXPECT_FALSE(is_wav(bytes(head))) << head;

    std::vector<unsigned char> out;
    put_le16(out, 0x1234);
    put_le32(out, 0xA1B2C3D4);
    // Least significant byte first: 0x1234 is written as 34 12, and the 32-bit value follows at
    // offset 2, where get_le32 reads it.
    EXPECT_EQ(out, (std::vector<unsigned char>{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(get_le16(out, 0), 0x1234);
    EXPECT_EQ(get_le32(out, 2), 0xA1B2C3D4u);
}

}  // namespace
}  // namespace sorvanta::platform
