#pragma once
// Small UTF-8 helpers shared by the engines: the decoders produce UTF-8 text
// and trim it the way Unicode defines white space, not just ASCII blanks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::speech_models {

// True for the code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing Unicode white space. Invalid UTF-8
// bytes are never treated as white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// The index of the first byte that does not start a valid UTF-8 sequence,
// with the length of the invalid sequence (0 when the text ends inside a
// sequence); nullopt when the whole text is valid.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::size_t error_len = 0;
};
std::optional<Utf8Error> find_utf8_error(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !find_utf8_error(text).has_value(); }

}  // namespace sorvanta::speech_models
