#pragma once
// The one UTF-8 decoder of the program, and Unicode white space. Environment
// values, command-line arguments, file names, stored texts and model outputs
// may hold any bytes. Overlong forms, surrogates and values above U+10FFFF
// are ill-formed; an ill-formed stretch decodes as one U+FFFD per maximal
// ill-formed subpart (the replacement the Unicode standard recommends), so
// "\xE2\x82" is one U+FFFD and "\xF0\x9F\x98" followed by "a" is U+FFFD, "a".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The character starting at byte `pos` (< text.size()).
struct Utf8Char {
    char32_t code_point;  // kReplacementCharacter when !valid
    std::size_t length;   // bytes taken: the sequence, or the ill-formed subpart (at least 1)
    bool valid;
};
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point (a surrogate or a value above
// U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view bytes);
// The text with every ill-formed subpart replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// The length of the longest prefix of `text` of at most `max_bytes` bytes
// that does not end inside a UTF-8 sequence.
std::size_t utf8_floor(std::string_view text, std::size_t max_bytes);
// How a long text (a service's error answer) is quoted in errors and logs:
// at most `max_bytes` of it, cut at a character boundary, with "…" after a cut.
std::string utf8_excerpt(std::string_view text, std::size_t max_bytes = 300);
// Whether `at` is where a character starts (or the end of the text): the
// byte there is no continuation byte.
bool is_char_boundary(std::string_view text, std::size_t at);
// The first `count` characters of `text` (an ill-formed subpart counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);

// The code points of the Unicode White_Space property. Nothing ill-formed
// counts as white space (an overlong "\xC0\xA0" is not U+00A0).
bool is_white_space(char32_t code_point);
inline bool is_white_space(const Utf8Char& c) { return c.valid && is_white_space(c.code_point); }
// `text` without white space at either end, or at one end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
// `text` with every run of white space (line breaks included) made one blank
// and none left at either end: the words joined by single blanks. Ill-formed
// bytes are kept as they are.
std::string collapse_white_space(std::string_view text);
// The pieces of `text` between runs of white space (never empty).
std::vector<std::string_view> split_white_space(std::string_view text);

// The text without control characters, for texts that reach a terminal from
// outside: C0 controls other than tab and line feed, DEL, and the C1
// controls U+0080..U+009F (as UTF-8) are removed; every other byte is kept.
std::string strip_control_characters(std::string_view text);

}  // namespace sorvanta::platform
