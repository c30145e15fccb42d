#pragma once
// UTF-8 checks: environment values, command-line arguments, file names and
// stored texts may hold any bytes. Overlong forms, surrogates and values
// above U+10FFFF count as invalid.
#include <string>
#include <string_view>

namespace sorvanta::platform {

bool is_valid_utf8(std::string_view bytes);
// The text with every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// The length of the longest prefix of `text` of at most `max_bytes` bytes
// that does not end inside a UTF-8 sequence.
std::size_t utf8_floor(std::string_view text, std::size_t max_bytes);

// The character starting at byte `i` (which must be inside `text`) and its
// length in bytes; a byte that starts no well-formed sequence reads as
// U+FFFD of length 1.
struct Utf8Char {
    char32_t value;
    std::size_t length;
};
Utf8Char decode_utf8_at(std::string_view text, std::size_t i);

}  // namespace sorvanta::platform
