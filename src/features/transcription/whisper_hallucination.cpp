#include "features/transcription/whisper_hallucination.h"

#include "platform/log.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace sorvanta::transcription {
namespace {

constexpr const char* kLog = "sorvanta::transcription::whisper_hallucination";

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

}  // namespace

std::string strip_hallucinated_urls(std::string_view text) {
    const std::string_view trimmed = platform::trim_white_space(text);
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
                const platform::Utf8Char c = platform::decode_utf8(trimmed, end);
                if (platform::is_white_space(c)) break;
                end += c.length;
            }
            ranges.emplace_back(at, end);
            pos = end;
        }
    }
    std::sort(ranges.begin(), ranges.end());

    // What is kept goes straight into the result with every run of white
    // space made one ASCII space, removed tokens or not: a transcript may be
    // many megabytes, so it is built once, beside the text it comes from.
    // The tokens end where characters do, so the pieces between them decode
    // as the joined text would.
    std::string out;
    out.reserve(trimmed.size());
    bool in_space = false;
    auto keep = [&](std::string_view piece) {
        for (std::size_t i = 0; i < piece.size();) {
            const platform::Utf8Char c = platform::decode_utf8(piece, i);
            if (platform::is_white_space(c)) {
                if (!in_space) out += ' ';
                in_space = true;
            } else {
                out.append(piece, i, c.length);
                in_space = false;
            }
            i += c.length;
        }
    };
    std::size_t cursor = 0;
    for (auto [start, end] : ranges) {
        if (start < cursor) continue;  // tokens never overlap; guard anyway
        keep(trimmed.substr(cursor, start - cursor));
        SV_LOG_DEBUG(kLog, "Stripped hallucinated URL {} from transcription", platform::debug_quoted(trimmed.substr(start, end - start)));
        cursor = end;
    }
    keep(trimmed.substr(cursor));
    platform::keep_part(out, platform::trim_white_space(out));
    return out;
}

}  // namespace sorvanta::transcription
