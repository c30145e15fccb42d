#include "speech_models/decode/unicode_text.h"

#include <locale.h>
#include <wctype.h>

namespace sorvanta::speech_models::unicode_text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `pos`, or of the maximal
// ill-formed subpart there (then `valid` is false). Follows table 3-7 of the
// Unicode standard: second-byte ranges are narrowed after E0, ED, F0 and F4.
std::size_t sequence_at(std::string_view s, std::size_t pos, bool& valid, char32_t& cp) {
    auto b0 = static_cast<unsigned char>(s[pos]);
    valid = false;
    cp = kReplacement;
    if (b0 < 0x80) {
        valid = true;
        cp = b0;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        cp = kReplacement;
        return 1;
    }
    std::size_t len = 1;
    for (std::size_t i = 0; i < need; ++i) {
        if (pos + len >= s.size()) {
            cp = kReplacement;
            return len;
        }
        auto b = static_cast<unsigned char>(s[pos + len]);
        if (i == 0 ? (b < lo || b > hi) : !is_continuation(b)) {
            cp = kReplacement;
            return len;
        }
        cp = (cp << 6) | (b & 0x3F);
        ++len;
    }
    valid = true;
    return len;
}

// glibc's built-in C.UTF-8 locale classifies letters and digits of every
// script; it is created once and never freed.
locale_t unicode_ctype() {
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

char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& length) {
    bool valid = false;
    char32_t cp = kReplacement;
    length = sequence_at(text, pos, valid, cp);
    return valid ? cp : kReplacement;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        bool valid = false;
        char32_t cp = 0;
        pos += sequence_at(bytes, pos, valid, cp);
        if (!valid) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        bool valid = false;
        char32_t cp = 0;
        std::size_t len = sequence_at(bytes, pos, valid, cp);
        if (valid)
            out.append(bytes.substr(pos, len));
        else
            append_utf8(out, kReplacement);
        pos += len;
    }
    return out;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool is_word_char(char32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
    if (is_connector_or_joiner(cp) || is_combining_mark(cp)) return true;
    if (locale_t loc = unicode_ctype(); loc != static_cast<locale_t>(nullptr))
        return ::iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
    return cp != kReplacement;  // without the locale, any other letter-range text counts as a word
}

std::string_view trim_white_space_end(std::string_view text) {
    // Walk forward so multi-byte spaces are recognised; remember where the
    // last non-space code point ended.
    std::size_t keep = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = 1;
        char32_t cp = decode_utf8_at(text, pos, len);
        pos += len;
        if (!is_white_space(cp)) keep = pos;
    }
    return text.substr(0, keep);
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 1;
        char32_t cp = decode_utf8_at(text, start, len);
        if (!is_white_space(cp)) break;
        start += len;
    }
    return trim_white_space_end(text.substr(start));
}

std::string word_markers_to_spaces(std::string_view text) {
    static constexpr std::string_view kMarker = "\xE2\x96\x81";  // U+2581
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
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
