#pragma once
// Unicode character properties and case mapping, over ICU. Texts are UTF-8;
// an invalid sequence is read as U+FFFD. The data is that of the linked ICU.
#include <string>
#include <string_view>

namespace sorvanta::platform {

// Full lower-casing with the root locale (no language-specific rules): one
// character may become several ("İ" -> "i̇"), and a capital sigma at the end
// of a word becomes the final form "ς".
std::string to_lower_full(std::string_view text);

// The derived property Alphabetic.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// The derived properties Uppercase and Lowercase.
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);

}  // namespace sorvanta::platform
