#pragma once
// The index of the enabled snippets: every spoken phrase (trigger and
// aliases) under its sequence of lower-cased words, also with adjacent words
// joined ("face palm" is found as "facepalm" too), the phrases longest first,
// and the largest number of words of a phrase. With the date, the time and
// the user's language it forms the snippet context. This program builds the
// index but matches nothing with it.
#include "features/dictionary/lists.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::dictionary {

// A word sequence as one key: the words joined with U+0001, which no word
// holds (words are letters, digits and inner apostrophes), so two keys are
// equal exactly when their words are equal one by one.
std::string word_key(std::span<const std::string> words);

struct IndexedPhrase {
    std::string phrase;  // as written
    std::size_t snippet = 0;
    bool operator==(const IndexedPhrase&) const = default;
};

// Stable storage for the keys of `word_map`: text appended to large blocks
// that never move, so the map holds views and one block serves thousands of
// keys.
class KeyArena {
public:
    std::string_view store(std::string_view text);
    // Takes back the text stored last (a key that turned out to be taken).
    void release_last(std::string_view stored);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

struct SnippetIndex {
    struct Snippet {
        std::string trigger;
        std::string replacement;
        bool operator==(const Snippet&) const = default;
    };
    std::vector<Snippet> snippets;      // a snippet's position is its index
    std::vector<IndexedPhrase> phrases;  // longest first (bytes), stable
    // `word_key` of a word sequence -> the position in `phrases` of the phrase
    // it leads to. The keys live in `keys`.
    boost::unordered_flat_map<std::string_view, std::uint32_t> word_map;
    KeyArena keys;
    std::size_t max_words = 0;

    // The phrase a word sequence leads to, if any.
    const IndexedPhrase* find(std::span<const std::string> words) const;
};

struct SnippetContext {
    std::string date;      // local, "%Y-%m-%d"
    std::string time;      // local, "%H:%M"
    std::string language;  // a language tag such as "de-AT"
    std::shared_ptr<const SnippetIndex> index;
};

// Copies of the enabled entries of the enabled lists, in list order.
std::vector<ReplacementEntry> enabled_snippet_entries(std::span<const ReplacementList> lists);
SnippetIndex build_snippet_index(std::span<const ReplacementEntry> entries);

// The lower-cased words of a phrase: runs of letters and digits (an
// apostrophe between two of them belongs to the run), each cut where a
// lower-case letter is followed by an upper-case one.
std::vector<std::string> phrase_words(std::string_view phrase);
std::vector<std::string> split_word_at_case_changes(std::string_view run);
// The word sequences with adjacent words joined: every non-empty choice of
// joins for up to 7 words (63 for 7), one join at a time for more.
std::vector<std::vector<std::string>> word_join_variants(std::span<const std::string> words);

struct ContextTexts {
    std::string date;
    std::string time;
    std::string language;
};
// The current local date and time, and the language: the `general`
// setting "language" when set, else the first tag of LANGUAGE (each piece),
// LC_ALL, LC_MESSAGES and LANG ("de_AT.UTF-8" -> "de-AT"), else "en".
ContextTexts snippet_context_texts();
// The language rule alone, for a given setting.
std::string context_language(const std::optional<std::string>& setting);

}  // namespace sorvanta::dictionary
