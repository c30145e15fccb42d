#include "features/providers/keyterms.h"

#include "platform/log.h"

#include <algorithm>
#include <string_view>

namespace sorvanta::providers {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::keyterms";

std::vector<std::string_view> split_terms(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(", ", start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes count as one character each.
char32_t next_code_point(std::string_view s, size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    i += n;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
           c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    // Trim whole code points of white space from both ends.
    size_t begin = 0;
    while (begin < s.size()) {
        size_t j = begin;
        if (!is_white_space(next_code_point(s, j))) break;
        begin = j;
    }
    size_t end = begin;
    size_t i = begin;
    while (i < s.size()) {
        size_t j = i;
        bool ws = is_white_space(next_code_point(s, j));
        if (!ws) end = j;
        i = j;
    }
    return s.substr(begin, end - begin);
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
    return n;
}

size_t word_count(std::string_view s) {
    size_t words = 0;
    bool in_word = false;
    for (size_t i = 0; i < s.size();) {
        bool ws = is_white_space(next_code_point(s, i));
        if (!ws && !in_word) ++words;
        in_word = !ws;
    }
    return words;
}

}  // namespace

void push_unique_term(std::vector<std::string>& list, std::string term) {
    if (std::find(list.begin(), list.end(), term) == list.end()) list.push_back(std::move(term));
}

std::vector<std::string> build_deepgram_keyterms(const std::optional<std::string>& prompt) {
    std::vector<std::string> terms;
    if (!prompt) return terms;
    for (auto raw : split_terms(*prompt)) {
        auto piece = trim(raw);
        if (piece.empty()) continue;
        push_unique_term(terms, std::string(piece));
        bool acronym = piece.size() >= 2 && piece.size() <= 8 &&
                       std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        if (acronym) {
            std::string spelled;
            for (char c : piece) {
                if (!spelled.empty()) spelled += ' ';
                spelled += c;
            }
            push_unique_term(terms, std::move(spelled));
        }
    }
    if (terms.size() > 100) {
        SV_LOG_WARN(kTarget, "Deepgram: truncating {} dictionary keyterms to {}", terms.size(), 100);
        terms.resize(100);
    }
    return terms;
}

std::vector<std::string> build_elevenlabs_keyterms(const std::optional<std::string>& prompt) {
    constexpr const char* kLabel = "ElevenLabs batch";
    std::vector<std::string> terms;
    if (!prompt) return terms;
    size_t rejected = 0;
    for (auto raw : split_terms(*prompt)) {
        auto piece = trim(raw);
        if (piece.empty()) continue;
        if (char_count(piece) > 50 || word_count(piece) >= 6 || piece.find_first_of("<>[\\]{}") != std::string_view::npos) {
            ++rejected;
            continue;
        }
        push_unique_term(terms, std::string(piece));
    }
    if (rejected > 0) SV_LOG_WARN(kTarget, "{}: skipped {} dictionary keyterms that exceed ElevenLabs limits", kLabel, rejected);
    if (terms.size() > 1000) {
        SV_LOG_WARN(kTarget, "{}: truncating {} dictionary keyterms to {}", kLabel, terms.size(), 1000);
        terms.resize(1000);
    }
    return terms;
}

std::pair<std::optional<std::string>, std::size_t> filter_single_word_terms(const std::string& prompt) {
    std::optional<std::string> kept;
    size_t skipped = 0;
    for (auto piece : split_terms(prompt)) {
        if (piece.find(' ') != std::string_view::npos) {
            ++skipped;
            continue;
        }
        if (kept) *kept += ", ";
        else kept.emplace();
        *kept += piece;
    }
    return {kept, skipped};
}

}  // namespace sorvanta::providers
