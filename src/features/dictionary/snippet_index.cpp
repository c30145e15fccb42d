/*
 * Turns the enabled snippet entries into a lookup index and supplies the date, time and language
 * texts of the snippet context. Each trigger and alias is cut into lower-case words. The plain
 * word sequence, and each variant with neighbouring words run together, becomes a key. Keys are
 * stored in an arena and mapped to the phrase that first produced them. `SnippetIndex::find` looks
 * words up by the same key. Phrases end up sorted longest first, with the map repointed to their
 * new places.
 */
#include "features/dictionary/snippet_index.h"

#include "features/settings/general_settings.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace sorvanta::dictionary {
namespace {

// Words from `phrase_words` hold only letters, digits and inner apostrophes, so this byte cannot
// occur inside a word.
constexpr char kWordSeparator = '\x01';

bool is_word_char(char32_t c) { return platform::is_alphabetic(c) || platform::is_numeric(c); }

// Calls `emit` with the key of every join variant of `words` (at least
// two), built in one reused buffer.
template <typename Emit>
void for_each_join_variant_key(std::span<const std::string> words, std::string& key, Emit&& emit) {
    const std::size_t n = words.size();
    auto build = [&](auto joined) {
        key.assign(words[0]);
        for (std::size_t j = 0; j + 1 < n; ++j) {
            if (!joined(j)) key += kWordSeparator;
            key += words[j + 1];
        }
        emit(key);
    };
    // Each bit of `mask` joins one gap between neighbouring words. For three words a, b, c, masks
    // 1 to 3 give "ab\x01c", "a\x01bc" and "abc". Mask 0, the unjoined key, is left to the caller.
    // Up to seven words this is at most 63 variants. Longer phrases get only the n-1 variants that
    // join a single gap.
    if (n <= 7) {
        const unsigned masks = 1u << (n - 1);
        for (unsigned mask = 1; mask < masks; ++mask) build([mask](std::size_t j) { return (mask >> j) & 1u; });
    } else {
        for (std::size_t k = 0; k + 1 < n; ++k) build([k](std::size_t j) { return j == k; });
    }
}

// `strftime` returns 0 when the text does not fit in 64 bytes, and the result is then empty.
std::string local_time_text(const std::tm& tm, const char* format) {
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

// A locale value such as "en_US.UTF-8@euro" loses its codeset and modifier and becomes "en-US".
std::string language_tag(std::string_view candidate) {
    std::string tag(candidate.substr(0, candidate.find_first_of(".@")));
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

}  // namespace

// Bump allocation. When the text does not fit in the current block, a new block of at least 64 KiB
// (or the text's size, if larger) is started and the rest of the old block is abandoned. Old
// blocks are kept, so every returned view stays valid while the arena lives.
std::string_view KeyArena::store(std::string_view text) {
    constexpr std::size_t kBlock = 64 * 1024;
    if (capacity_ - used_ < text.size()) {
        capacity_ = std::max(kBlock, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return {at, text.size()};
}

// Gives the space back only when `stored` is the last text written to the current block; otherwise
// nothing changes.
void KeyArena::release_last(std::string_view stored) {
    if (!blocks_.empty() && stored.data() + stored.size() == blocks_.back().get() + used_) used_ -= stored.size();
}

std::string word_key(std::span<const std::string> words) {
    std::string key;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) key += kWordSeparator;
        key += words[i];
    }
    return key;
}

// The returned pointer points into `phrases` and is null when no phrase produced this exact
// sequence.
const IndexedPhrase* SnippetIndex::find(std::span<const std::string> words) const {
    auto it = word_map.find(word_key(words));
    return it == word_map.end() ? nullptr : &phrases[it->second];
}

std::vector<ReplacementEntry> enabled_snippet_entries(std::span<const ReplacementList> lists) {
    std::vector<ReplacementEntry> entries;
    for (const auto& list : lists) {
        if (!list.enabled) continue;
        for (const auto& entry : list.entries) {
            if (entry.enabled) entries.push_back(entry);
        }
    }
    return entries;
}

SnippetIndex build_snippet_index(std::span<const ReplacementEntry> entries) {
    SnippetIndex index;
    index.snippets.reserve(entries.size());
    // The words of every phrase first, so the map can be sized once for the
    // most keys the phrases can produce.
    struct Split {
        const std::string* phrase;
        std::size_t snippet;
        std::vector<std::string> words;
    };
    std::vector<Split> splits;
    std::size_t most_keys = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        index.snippets.push_back({entry.trigger, entry.replacement});
        auto split = [&](const std::string& phrase) {
            auto words = phrase_words(phrase);
            if (words.empty()) return;
            const std::size_t n = words.size();
            // The keys one phrase can add: 2^(n-1) when it has at most seven words (all join
            // variants plus the plain key), otherwise n. For example, three words give 4.
            most_keys += n <= 7 ? (std::size_t{1} << (n - 1)) : n;
            splits.push_back({&phrase, i, std::move(words)});
        };
        split(entry.trigger);
        for (const auto& alias : entry.aliases) split(alias);
    }
    index.word_map.reserve(most_keys);
    index.phrases.reserve(splits.size());
    std::string key;
    for (const auto& [phrase, snippet, words] : splits) {
        index.max_words = std::max(index.max_words, words.size());
        // Until the sort below, a phrase's position is its place in
        // collection order. The first phrase to produce a sequence keeps it.
        const auto position = static_cast<std::uint32_t>(index.phrases.size());
        auto enter_key = [&](std::string_view k) {
            const std::string_view stored = index.keys.store(k);
            // A key already taken stays with the earlier phrase. The copy just stored is the
            // arena's last text, so it is released.
            if (!index.word_map.try_emplace(stored, position).second) index.keys.release_last(stored);
        };
        // The join variants go in before the plain key, so among one phrase's own keys the order
        // matters only for the arena. Across phrases, collection order decides who keeps a key.
        if (words.size() >= 2) for_each_join_variant_key(words, key, enter_key);
        enter_key(word_key(words));
        index.phrases.push_back({*phrase, snippet});
    }
    // Longest first, stable; then point the map at the new positions.
    std::vector<std::uint32_t> order(index.phrases.size());
    for (std::uint32_t p = 0; p < order.size(); ++p) order[p] = p;
    // Compares byte lengths, so longer phrases are tried first. Equal lengths keep collection
    // order because the sort is stable.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return index.phrases[a].phrase.size() > index.phrases[b].phrase.size();
    });
    std::vector<std::uint32_t> moved_to(order.size());
    std::vector<IndexedPhrase> sorted;
    sorted.reserve(order.size());
    for (std::uint32_t p = 0; p < order.size(); ++p) {
        moved_to[order[p]] = p;
        sorted.push_back(std::move(index.phrases[order[p]]));
    }
    index.phrases = std::move(sorted);
    // The map still holds collection positions; `moved_to` translates each one to its place after
    // the sort.
    for (auto& [k, position] : index.word_map) position = moved_to[position];
    return index;
}

std::vector<std::string> phrase_words(std::string_view phrase) {
    std::vector<std::string> words;
    std::size_t run_start = 0;
    bool in_run = false;
    auto close_run = [&](std::size_t end) {
        if (!in_run) return;
        for (auto& piece : split_word_at_case_changes(phrase.substr(run_start, end - run_start)))
            words.push_back(std::move(piece));
        in_run = false;
    };
    for (std::size_t pos = 0; pos < phrase.size();) {
        const std::size_t at = pos;
        const char32_t c = platform::next_code_point(phrase, pos);
        if (is_word_char(c)) {
            if (!in_run) run_start = at;
            in_run = true;
        } else if (c == U'\'' && in_run && pos < phrase.size()) {
            std::size_t after = pos;
            if (!is_word_char(platform::next_code_point(phrase, after))) close_run(at);
        } else {
            close_run(at);
        }
    }
    close_run(phrase.size());
    return words;
}

// A piece ends where an upper-case letter follows a lower-case one: "camelCase" gives "camel" and
// "case". "HTMLParser" has no lower-to-upper change and stays whole as "htmlparser". Every piece
// is lower-cased with full case mapping.
std::vector<std::string> split_word_at_case_changes(std::string_view run) {
    std::vector<std::string> pieces;
    std::size_t piece_start = 0;
    bool previous_lower = false;
    for (std::size_t pos = 0; pos < run.size();) {
        const std::size_t at = pos;
        const char32_t c = platform::next_code_point(run, pos);
        if (previous_lower && platform::is_uppercase(c)) {
            pieces.push_back(platform::to_lower_full(run.substr(piece_start, at - piece_start)));
            piece_start = at;
        }
        previous_lower = platform::is_lowercase(c);
    }
    if (piece_start < run.size()) pieces.push_back(platform::to_lower_full(run.substr(piece_start)));
    return pieces;
}

// Rebuilds each variant key as a list of words by cutting it at the separator; fewer than two
// words give no variants.
std::vector<std::vector<std::string>> word_join_variants(std::span<const std::string> words) {
    std::vector<std::vector<std::string>> variants;
    if (words.size() < 2) return variants;
    std::string buffer;
    for_each_join_variant_key(words, buffer, [&](const std::string& key) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (std::size_t cut = key.find(kWordSeparator); cut != std::string::npos;
             start = cut + 1, cut = key.find(kWordSeparator, start))
            pieces.push_back(key.substr(start, cut - start));
        pieces.push_back(key.substr(start));
        variants.push_back(std::move(pieces));
    });
    return variants;
}

// A set language setting wins. Otherwise candidates come from the colon-separated LANGUAGE list,
// then LC_ALL, LC_MESSAGES and LANG, skipping unset or empty variables. The first candidate is
// returned, or "en" when there is none.
std::string context_language(const std::optional<std::string>& setting) {
    if (setting) return *setting;
    std::vector<std::string> candidates;
    auto add = [&](std::string_view candidate) {
        std::string tag = language_tag(candidate);
        if (std::find(candidates.begin(), candidates.end(), tag) == candidates.end()) candidates.push_back(std::move(tag));
    };
    if (const char* language = std::getenv("LANGUAGE"); language && *language) {
        std::string_view pieces = language;
        for (std::size_t start = 0;;) {
            const std::size_t colon = pieces.find(':', start);
            add(pieces.substr(start, colon == std::string_view::npos ? colon : colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) add(value);
    }
    return candidates.empty() ? "en" : candidates.front();
}

// Reads the clock and the general settings on every call. `localtime_r` is the POSIX reentrant
// form, filling the local `tm` rather than shared static storage.
ContextTexts snippet_context_texts() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return {local_time_text(tm, "%Y-%m-%d"), local_time_text(tm, "%H:%M"),
            context_language(settings::load_general_settings().language)};
}

}  // namespace sorvanta::dictionary
