/*
 * Classifies code points as regular-expression word characters, deciding ASCII, connectors,
 * joiners and fixed combining-mark ranges directly and asking the C library's wide-character test
 * under a UTF-8 locale for the rest, and rewrites the word marker as a space.
 */
#include "speech_models/decode/unicode_text.h"

#include "platform/utf8.h"

#include <locale.h>
#include <wctype.h>

namespace sorvanta::speech_models::unicode_text {
namespace {

// glibc's built-in C.UTF-8 locale classifies letters and digits of every
// script; it is created once and never freed.
locale_t unicode_ctype() {
    // The function-local static is initialised once and thread-safely; if newlocale fails, the
    // null result is cached and every later call sees it.
    static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool is_combining_mark(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x0591 && cp <= 0x05BD) ||
           (cp >= 0x0610 && cp <= 0x061A) || (cp >= 0x064B && cp <= 0x065F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xFE20 && cp <= 0xFE2F);
}

bool is_connector_or_joiner(char32_t cp) {
    switch (cp) {
        case 0x005F: case 0x200C: case 0x200D: case 0x203F: case 0x2040: case 0x2054:
        case 0xFE33: case 0xFE34: case 0xFE4D: case 0xFE4E: case 0xFE4F: case 0xFF3F:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool is_word_char(char32_t cp) {
    // ASCII is settled without the locale, so its answer never depends on whether the locale
    // exists.
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
    // These ranges are checked before the locale, so they count as word characters whatever the
    // locale says.
    if (is_connector_or_joiner(cp) || is_combining_mark(cp)) return true;
    if (locale_t loc = unicode_ctype(); loc != static_cast<locale_t>(nullptr))
        return ::iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
    return cp != platform::kReplacementCharacter;  // without the locale, any other letter-range text counts as a word
}

std::string word_markers_to_spaces(std::string_view text) {
    static constexpr std::string_view kMarker = "\xE2\x96\x81";  // U+2581
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        // A non-marker byte is copied alone, so other multi-byte characters pass through byte by
        // byte, and a truncated marker at the end is copied as it is.
        if (text.substr(pos, kMarker.size()) == kMarker) {
            out += ' ';
            pos += kMarker.size();
        } else {
            out += text[pos++];
        }
    }
    return out;
}

}  // namespace sorvanta::speech_models::unicode_text
