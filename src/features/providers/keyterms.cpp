/*
 * Turns the dictionary prompt into the term list each service accepts. split_terms cuts the prompt
 * at every ", ", and split_trimmed_terms trims the pieces and drops empty ones. Each per-service
 * builder then filters pieces or adds variants, removes duplicates through push_unique_term, caps
 * the count and logs a warning when it drops terms. filter_single_word_terms works on the
 * untrimmed pieces and joins the kept ones back into a single prompt.
 */
#include "features/providers/keyterms.h"

#include "platform/log.h"
#include "platform/utf8.h"

#include <algorithm>
#include <string_view>

namespace sorvanta::providers {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::keyterms";

// Only the exact two bytes ", " separate terms, so "a,b" stays one piece. A trailing ", " or an
// empty text yields an empty last piece: "x, " gives "x" and "".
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

// Counts code points, not bytes, because each step advances by the decoded length. So "é", which
// takes two bytes, counts once.
size_t char_count(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) i += platform::decode_utf8(s, i).length;
    return n;
}

// A word begins at each non-white-space character that follows white space or the start of the
// text, so "  a  b " counts 2.
size_t word_count(std::string_view s) {
    size_t words = 0;
    bool in_word = false;
    for (size_t i = 0; i < s.size();) {
        const platform::Utf8Char c = platform::decode_utf8(s, i);
        i += c.length;
        bool ws = platform::is_white_space(c);
        if (!ws && !in_word) ++words;
        in_word = !ws;
    }
    return words;
}

}  // namespace

std::vector<std::string_view> split_trimmed_terms(std::string_view prompt) {
    std::vector<std::string_view> terms;
    for (auto raw : split_terms(prompt)) {
        auto piece = platform::trim_white_space(raw);
        if (!piece.empty()) terms.push_back(piece);
    }
    return terms;
}

// A linear search keeps the terms in first-seen order. The comparison is byte-exact, so "Nasa" and
// "NASA" are both kept.
void push_unique_term(std::vector<std::string>& list, std::string term) {
    if (std::find(list.begin(), list.end(), term) == list.end()) list.push_back(std::move(term));
}

std::vector<std::string> build_deepgram_keyterms(const std::optional<std::string>& prompt) {
    std::vector<std::string> terms;
    if (!prompt) return terms;
    for (auto piece : split_trimmed_terms(*prompt)) {
        push_unique_term(terms, std::string(piece));
        // Only pieces of 2 to 8 ASCII capitals count as acronyms, so "NASA" also adds "N A S A".
        // "A", "NaSA" or a run of nine capitals adds nothing.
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
    // The cap applies after the spelled forms are added. Truncation therefore keeps the earliest
    // terms in prompt order, each followed by its spelled form.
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
    for (auto piece : split_trimmed_terms(*prompt)) {
        // Rejects a piece over 50 code points, at six or more words (for example "one two three
        // four five six"), or containing any of the listed bracket bytes.
        if (char_count(piece) > 50 || word_count(piece) >= 6 || piece.find_first_of("<>[\\]{}") != std::string_view::npos) {
            ++rejected;
            continue;
        }
        push_unique_term(terms, std::string(piece));
    }
    // Rejected pieces are only counted and logged, never passed on. Duplicates are dropped without
    // a warning.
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
        // Pieces are not trimmed here. Any space byte disqualifies a piece, including a leading
        // space left when two spaces follow a comma, while a tab does not.
        if (piece.find(' ') != std::string_view::npos) {
            ++skipped;
            continue;
        }
        // kept stays nullopt until the first piece is kept, so a prompt in which every piece has a
        // space yields nullopt rather than "". For example, "GPU, deep learning" gives ("GPU", 1).
        if (kept) *kept += ", ";
        else kept.emplace();
        *kept += piece;
    }
    return {kept, skipped};
}

}  // namespace sorvanta::providers
