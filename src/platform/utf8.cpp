/*
 * Decodes, encodes, validates and trims UTF-8. decode_utf8 is the one decoder: validation, lossy
 * conversion, first_chars and the white-space routines step through text with it, so each
 * ill-formed subpart is handled the same way everywhere, as one step replaced by U+FFFD. The
 * truncation and boundary helpers look only at continuation bytes and never decode.
 */
#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace sorvanta::platform {

// `pos` must be below s.size(), since the lead byte is read unchecked. For example E2 82 AC builds
// cp as 0x2, then 0x82, then 0x20AC, with length 3.
Utf8Char decode_utf8(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};
    // Table 3-7 of the Unicode standard: the continuation count, the lead's
    // payload, and the narrower second-byte range after E0, ED, F0 and F4.
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {kReplacementCharacter, 1, false};
    }
    // `len` counts the bytes taken so far, so a failure reports the maximal prefix. For example E0
    // 80 fails at the second byte (below A0) with length 1, and the 80 is then read as its own
    // invalid byte. A truncated E2 82 at the end gives length 2.
    std::size_t len = 1;
    for (std::size_t i = 0; i < need; ++i, ++len) {
        if (pos + len >= s.size()) return {kReplacementCharacter, len, false};
        const unsigned char b = byte(pos + len);
        const bool in_range = i == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!in_range) return {kReplacementCharacter, len, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len, true};
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are written as U+FFFD. For
    // example 0xE9 becomes C3 A9.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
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
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII, nearly all of most texts, needs no decoding: eight bytes at
        // a time while none has its high bit set.
        if (std::uint64_t word; i + sizeof word <= bytes.size()) {
            // memcpy loads eight bytes without an unaligned access. The mask tests the high bit of
            // each byte at once.
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                i += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char c = decode_utf8(bytes, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    // This is only a starting size: each ill-formed subpart grows from its own length to the three
    // bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8(bytes, i);
        if (c.valid)
            out.append(bytes.substr(i, c.length));
        else
            append_utf8(out, kReplacementCharacter);
        i += c.length;
    }
    return out;
}

std::size_t utf8_floor(std::string_view text, std::size_t max_bytes) {
    // text.size() > max_bytes past this point, so text[end] below is in range. Example: C3 A9 with
    // max_bytes 1 finds A9, a continuation byte, and returns 0.
    if (text.size() <= max_bytes) return text.size();
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the start of the sequence that
    // straddles the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string utf8_excerpt(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // The ellipsis is added after the cut, so the result can be longer than max_bytes.
    return std::string(text.substr(0, utf8_floor(text, max_bytes))) + "…";
}

bool is_char_boundary(std::string_view text, std::size_t at) {
    // Positions at or past the end count as boundaries.
    return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    // Each decoding step counts as one character, so an ill-formed subpart counts as one.
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) end += decode_utf8(text, end).length;
    return text.substr(0, end);
}

bool is_white_space(char32_t c) {
    // These are exactly the characters with the Unicode White_Space property. None needs four
    // UTF-8 bytes, which white_space_before relies on.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool is_ascii_white_space(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

// The character at `pos` as far as white space goes: ASCII bytes are
// answered without decoding, everything else through the one decoder.
struct SpaceStep {
    bool white;
    std::size_t length;
};
inline SpaceStep space_step(std::string_view text, std::size_t pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    // A lone byte 0x85 is not white space here; only U+0085 (C2 85) is.
    if (b < 0x80) return {is_ascii_white_space(b), 1};
    const Utf8Char c = decode_utf8(text, pos);
    return {is_white_space(c), c.length};
}

// The length of the white-space character that ends `text` at `end`, or 0.
// Every non-ASCII white-space character starts with a lead byte (C2, E1,
// E2 or E3), and a forward walk always starts a step at a lead byte (an
// ill-formed subpart never swallows one), so a well-formed white-space
// sequence found at the end is exactly what the forward walk would find.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    // `end` must be above 0. For example, text ending E3 80 80 skips length 2 (its lead 80 is
    // below C2), and at length 3 decodes U+3000 to give 3.
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) return is_ascii_white_space(last) ? 1 : 0;
    for (std::size_t length : {std::size_t{2}, std::size_t{3}}) {
        if (end < length) break;
        const auto lead = static_cast<unsigned char>(text[end - length]);
        if (lead < 0xC2) continue;
        const Utf8Char c = decode_utf8(text, end - length);
        // The decode must use exactly `length` bytes, so a valid character that stops short of
        // `end` is not taken for the trailing one.
        if (c.length == length && is_white_space(c)) return length;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const SpaceStep c = space_step(text, start);
        if (!c.white) break;
        start += c.length;
    }
    return text.substr(start);
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t keep = text.size();
    while (keep > 0) {
        const std::size_t white = white_space_before(text, keep);
        if (white == 0) break;
        keep -= white;
    }
    return text.substr(0, keep);
}

// Trimming the start first leaves the end trim a shorter view to walk back through.
std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Set only once something has been written, and written only before the next non-white
    // character. So leading and trailing runs vanish and each inner run becomes one space: "  a \t
    // b  " gives "a b". Invalid bytes are kept as they are.
    bool pending_blank = false;
    for (std::size_t i = 0; i < text.size();) {
        const SpaceStep c = space_step(text, i);
        if (c.white) {
            pending_blank = !out.empty();
        } else {
            if (pending_blank) out.push_back(' ');
            pending_blank = false;
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const SpaceStep c = space_step(text, i);
        if (c.white) {
            // The pieces are views into `text`, and runs of white space never yield empty pieces.
            if (i > start) pieces.push_back(text.substr(start, i - start));
            start = i + c.length;
        }
        i += c.length;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::string strip_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Drops C0 controls other than tab and newline, and DEL, one byte at a time.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
        // C1 controls are encoded C2 80 to C2 9F, so both bytes are dropped. A C2 at the very end,
        // or any other byte, is copied unchanged, invalid sequences included.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace sorvanta::platform
