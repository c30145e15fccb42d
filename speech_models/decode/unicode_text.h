#pragma once
// The decoders' Unicode helpers beyond UTF-8 itself (which is platform/utf8):
// word characters as Unicode regular expressions define them, and
// SentencePiece's word marker.
#include <string>
#include <string_view>

namespace sorvanta::speech_models::unicode_text {

// `\w` of a Unicode-aware regular expression: letters, marks, decimal
// digits, connector punctuation and the joiners.
bool is_word_char(char32_t cp);

// Every U+2581 (SentencePiece's word marker) becomes one ASCII space.
std::string word_markers_to_spaces(std::string_view text);

}  // namespace sorvanta::speech_models::unicode_text
