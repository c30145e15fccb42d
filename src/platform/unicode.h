#pragma once
// Unicode character properties and case mapping, over ICU. Texts are UTF-8;
// an invalid sequence is read as U+FFFD. The data is that of the linked ICU.
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::platform {

// The code point starting at byte `pos` of `text`, advancing `pos` past it;
// an ill-formed sequence gives U+FFFD and advances past its maximal prefix.
// `pos` must be below `text.size()`.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Full lower-casing with the root locale (no language-specific rules): one
// character may become several ("İ" -> "i̇"), and a capital sigma at the end
// of a word becomes the final form "ς".
std::string to_lower_full(std::string_view text);

// A domain name in ASCII as the WHATWG URL Standard's "domain to ASCII"
// gives it (UTS #46 processing, non-transitional, without the STD3 rules,
// the hyphen checks or the DNS length limits): mapped, lower-cased and
// normalised, non-ASCII labels as "xn--" Punycode. An ASCII name with no
// "xn--" label is only lower-cased. None when the name is not valid (an
// invalid "xn--" label, a disallowed character, a bidirectional or joiner
// rule broken) or comes out empty.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The derived property Alphabetic.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// The derived properties Uppercase and Lowercase.
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);

}  // namespace sorvanta::platform
