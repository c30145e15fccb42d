#pragma once
// Small Unicode helpers for the decoders' text handling: code-point
// iteration over UTF-8, lossy decoding of raw bytes, white space and word
// characters as Unicode regular expressions define them.
#include <cstddef>
#include <string>
#include <string_view>

namespace sorvanta::speech_models::unicode_text {

// Decodes the code point at `pos` of valid UTF-8 text and returns its length
// in bytes through `length`. Invalid bytes decode as U+FFFD with length 1.
char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& length);
void append_utf8(std::string& out, char32_t cp);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD (one
// replacement per maximal ill-formed subpart, as the Unicode standard advises).
std::string utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// `\w` of a Unicode-aware regular expression: letters, marks, decimal
// digits, connector punctuation and the joiners.
bool is_word_char(char32_t cp);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Every U+2581 (SentencePiece's word marker) becomes one ASCII space.
std::string word_markers_to_spaces(std::string_view text);

}  // namespace sorvanta::speech_models::unicode_text
