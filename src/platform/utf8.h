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

// The text without control characters, for texts that reach a terminal from
// outside: C0 controls other than tab and line feed, DEL, and the C1
// controls U+0080..U+009F (as UTF-8) are removed; every other byte is kept.
std::string strip_control_characters(std::string_view text);

}  // namespace sorvanta::platform
