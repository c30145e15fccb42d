#pragma once
// UTF-8 checks for command-line values and printed text: command-line
// arguments and stored texts may hold any bytes.
#include <string>
#include <string_view>

namespace sorvanta::cli {

bool is_valid_utf8(std::string_view bytes);
// The text with every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// The length of the longest prefix of `text` of at most `max_bytes` bytes
// that does not end inside a UTF-8 sequence.
std::size_t utf8_floor(std::string_view text, std::size_t max_bytes);

}  // namespace sorvanta::cli
