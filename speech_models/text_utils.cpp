#include "speech_models/text_utils.h"

namespace sorvanta::speech_models {
namespace {

// Decodes one code point at `i` of valid UTF-8; returns its byte length, 0
// when the bytes there are not a valid sequence.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return n;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        std::size_t n = decode_one(text, begin, cp);
        if (n == 0 || !is_unicode_whitespace(cp)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t cp = 0;
        std::size_t n = decode_one(text, start, cp);
        if (n != end - start || !is_unicode_whitespace(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::optional<Utf8Error> find_utf8_error(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t n = decode_one(text, i, cp);
        if (n == 0) {
            // Length of the maximal invalid prefix: 1, except a truncated
            // sequence at the very end, which has no error length.
            unsigned char c = static_cast<unsigned char>(text[i]);
            std::size_t want = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
            std::size_t k = 1;
            while (k < want && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
            bool truncated = want > 1 && i + k == text.size() && k < want;
            return Utf8Error{i, truncated ? 0 : (want > 1 && k > 1 ? k : 1)};
        }
        i += n;
    }
    return std::nullopt;
}

}  // namespace sorvanta::speech_models
