/*
 * Wraps ICU for reading code points, root-locale lower-casing, UTS #46 domain conversion and four
 * character-class tests. to_lower_full, domain_to_ascii and the character tests answer ASCII input
 * by hand and reach ICU only for bytes or code points at or above 0x80. No ICU object outlives a
 * call: the IDNA handle is opened and closed inside each domain_to_ascii call.
 */
#include "platform/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace sorvanta::platform {

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // The ICU macro works on int32_t indices, so `pos` is copied into `i` and written back, ending
    // just past the sequence read.
    auto i = static_cast<int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    pos = static_cast<std::size_t>(i);
    return static_cast<char32_t>(c);
}

std::string to_lower_full(std::string_view text) {
    // ASCII needs no tables, and most texts are ASCII.
    bool ascii = true;
    // One byte at or above 0x80 anywhere sends the whole text through ICU, not just that part.
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    // fromUTF8 turns ill-formed bytes into U+FFFD, so such input comes back with U+FFFD in its
    // place.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    bool plain = true;  // ASCII with no label starting "xn--"
    // The loop runs while start <= size, so an empty domain and the empty label after a trailing
    // dot are each visited once. The first four bytes are case-folded first, so "XN--" counts like
    // "xn--". For example "Example.COM" stays plain and gives "example.com", while "Bücher.de"
    // goes to ICU.
    for (std::size_t start = 0; plain && start <= domain.size();) {
        const auto dot = std::min(domain.find('.', start), domain.size());
        const auto label = domain.substr(start, dot - start);
        for (char ch : label) plain = plain && static_cast<unsigned char>(ch) < 0x80;
        if (label.size() >= 4) {
            std::string prefix(label.substr(0, 4));
            for (char& ch : prefix)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            plain = plain && prefix != "xn--";
        }
        start = dot + 1;
    }
    if (plain) {
        std::string out(domain);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        // An empty name gives none here, as written <= 0 does on the ICU path.
        if (out.empty()) return std::nullopt;
        return out;
    }

    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status), &uidna_close);
    if (U_FAILURE(status)) return std::nullopt;
    // The URL Standard leaves hyphens and lengths unchecked.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                  UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    const auto length = static_cast<int32_t>(domain.size());
    // The first guess is four bytes per input byte plus 64. On overflow ICU reports the length it
    // needs; the buffer is resized to that and the call is tried once more. A second overflow
    // fails through U_FAILURE below.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t written = uidna_nameToASCII_UTF8(idna.get(), domain.data(), length, out.data(),
                                                       static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(written), '\0');
            continue;
        }
        // Any error bit outside kIgnored rejects the name, such as a disallowed character or a
        // broken bidi or joiner rule.
        if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || written <= 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    return std::nullopt;
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // Beyond ASCII, letter-like numbers (Nl) and other numerics such as superscripts (No) count,
    // not only decimal digits.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_uppercase(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

bool is_lowercase(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

}  // namespace sorvanta::platform
