/*
 * Encodes text into the two URL forms the header describes and decodes the form one back.
 * form_encode and encode_segment walk the input byte by byte, keep a fixed set of ASCII bytes and
 * send every other byte through append_escape; only form_encode turns a space into "+". parse_form
 * splits a query on "&" and "=" and runs each side through form_decode.
 */
#include "platform/form_encoding.h"

#include "platform/utf8.h"

namespace sorvanta::platform {
namespace {

// The bytes form_encode keeps; unlike in a path segment, "*" is kept here and "~" is escaped.
bool kept_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

// -1 marks a byte that is no hex digit, so that form_decode leaves such a "%" as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kHex[] = "0123456789ABCDEF";

void append_escape(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
}

}  // namespace

// Example: "a b/c" gives "a+b%2Fc". The reserve is only a lower bound, since each escape takes
// three bytes.
std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (kept_as_is(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            append_escape(out, c);
        }
    }
    return out;
}

namespace {

std::string encode_segment(std::string_view text, std::string_view also_kept) {
    // A whole segment of dots would be taken as "this" or "parent" folder.
    if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        // also_kept lets percent_encode_path_segments keep "@" and ":" inside a segment.
        if (unreserved || also_kept.find(ch) != std::string_view::npos) out.push_back(ch);
        else append_escape(out, c);
    }
    return out;
}

}  // namespace

std::string percent_encode_path_segment(std::string_view text) { return encode_segment(text, ""); }

// Each piece between slashes is encoded alone, so empty pieces stay empty: "a//b/" gives "a//b/",
// and an empty path gives an empty result.
std::string percent_encode_path_segments(std::string_view path) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        out += encode_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start), "@:");
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // Two hex digits make one byte: "%2F" gives 2*16+15 = 47, "/"; i then skips both
            // digits.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // Escapes can form any bytes, so the result is made valid UTF-8 only here, once all of them
    // are joined.
    return to_utf8_lossy(out);
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // A doubled or trailing "&" gives an empty piece, which adds no pair; "=x" is not empty
        // and gives a pair with an empty name.
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        if (eq == std::string_view::npos) pairs.emplace_back(form_decode(piece), std::string());
        else pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
    return pairs;
}

}  // namespace sorvanta::platform
