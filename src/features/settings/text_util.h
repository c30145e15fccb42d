#pragma once
// Small text helpers shared by the settings records.
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::settings {

// True for the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// `text` without Unicode white space at either end (UTF-8; a malformed
// sequence is never treated as white space).
std::string_view trim_unicode(std::string_view text);
// The pieces of `text` between runs of Unicode white space (never empty).
std::vector<std::string_view> split_unicode_white_space(std::string_view text);
// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace sorvanta::settings
