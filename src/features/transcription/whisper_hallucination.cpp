#include "features/transcription/whisper_hallucination.h"

#include "platform/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace sorvanta::transcription {
namespace {

constexpr const char* kLog = "sorvanta::transcription::whisper_hallucination";

// Unicode White_Space.
bool is_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the character at `i` (its code point and byte length). Bytes that
// are not valid UTF-8 count as one-byte characters that are not space.
std::pair<uint32_t, std::size_t> char_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1};
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    uint32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (d & 0x3F);
    }
    return {cp, len};
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, len] = char_at(s, begin);
        if (!is_space(cp)) break;
        begin += len;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        auto [cp, len] = char_at(s, i);
        i += len;
        if (!is_space(cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

bool starts_with_ascii_nocase(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[at + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

// Only ASCII white space opens a token (no vertical tab).
bool opens_token(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = char_at(s, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (cp < 0x20 || cp == 0x7F) out += fmt::format("\\u{{{:x}}}", cp);
                else out.append(s.substr(i, len));
        }
        i += len;
    }
    return out + "\"";
}

}  // namespace

std::string strip_hallucinated_urls(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) return {};

    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [start, end) of each address token
    for (std::string_view prefix : {std::string_view("www."), std::string_view("https://"), std::string_view("http://")}) {
        std::size_t pos = 0;
        while (pos < trimmed.size()) {
            // Next occurrence of the prefix, letters compared without case.
            std::size_t at = pos;
            while (at < trimmed.size() && !starts_with_ascii_nocase(trimmed, at, prefix)) ++at;
            if (at >= trimmed.size()) break;
            if (at != 0 && !opens_token(trimmed[at - 1])) {
                pos = at + prefix.size();
                continue;
            }
            std::size_t end = at;
            while (end < trimmed.size()) {
                auto [cp, len] = char_at(trimmed, end);
                if (is_space(cp)) break;
                end += len;
            }
            ranges.emplace_back(at, end);
            pos = end;
        }
    }
    std::sort(ranges.begin(), ranges.end());

    std::string kept;
    kept.reserve(trimmed.size());
    std::size_t cursor = 0;
    for (auto [start, end] : ranges) {
        if (start < cursor) continue;  // tokens never overlap; guard anyway
        kept.append(trimmed.substr(cursor, start - cursor));
        SV_LOG_DEBUG(kLog, "Stripped hallucinated URL {} from transcription", debug_quoted(trimmed.substr(start, end - start)));
        cursor = end;
    }
    kept.append(trimmed.substr(cursor));

    // Every run of white space becomes one ASCII space, removed tokens or not.
    std::string out;
    out.reserve(kept.size());
    bool in_space = false;
    for (std::size_t i = 0; i < kept.size();) {
        auto [cp, len] = char_at(kept, i);
        if (is_space(cp)) {
            if (!in_space) out += ' ';
            in_space = true;
        } else {
            out.append(kept, i, len);
            in_space = false;
        }
        i += len;
    }
    return std::string(trim_unicode(out));
}

}  // namespace sorvanta::transcription
