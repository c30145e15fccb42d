/*
 * Decodes UTF-8 by hand so text can be trimmed and split on Unicode white space, and lower-cases
 * ASCII letters. trim_unicode and split_unicode_white_space both go through decode_at. A byte that
 * does not start a well-formed sequence is never white space, so malformed input passes through
 * rather than failing.
 */
#include "features/settings/text_util.h"

namespace sorvanta::settings {
namespace {

// Decodes the code point starting at `i`; returns its length, 0 when malformed.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    // The lead byte's top bits give the length: 110xxxxx is 2 bytes, 1110xxxx is 3, 11110xxx is 4;
    // a stray continuation byte or 0xF8 and above gives 0.
    size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    // Keeps only the payload bits of the lead byte: for n = 2 the mask 0x7F >> 2 is 0x1F, five
    // bits.
    char32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    out = cp;
    return n;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        char32_t cp = 0;
        size_t n = decode_at(text, start, cp);
        if (n == 0 || !is_unicode_white_space(cp)) break;
        start += n;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back to the first byte of the last code point.
        size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        char32_t cp = 0;
        size_t n = decode_at(text, begin, cp);
        // The decoded code point must end exactly at `end`; if the backward step landed on a
        // sequence that decodes shorter or not at all, trimming stops there.
        if (n == 0 || begin + n != end || !is_unicode_white_space(cp)) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0, i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        size_t n = decode_at(text, i, cp);
        if (n != 0 && is_unicode_white_space(cp)) {
            if (i > start) pieces.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            // A malformed byte is skipped alone and stays inside the current piece.
            i += n == 0 ? 1 : n;
        }
    }
    // Adds the tail after the last white-space run: for "a b" this adds "b", and for input that is
    // all white space it adds nothing.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace sorvanta::settings
