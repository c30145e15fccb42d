/*
 * Builds list and entry records and applies the shared text rules: the built-in id check, default
 * and built-in metadata, conversion of static snippet tables, dictionary word normalisation, the
 * file stem and the Markdown flag. Each function depends only on its arguments and the platform
 * text helpers, except default_list_metadata, which draws a new random id and reads the clock.
 */
#include "features/dictionary/lists.h"

#include "platform/ids.h"
#include "platform/utf8.h"
#include "platform/time.h"
#include "platform/unicode.h"

#include <algorithm>

namespace sorvanta::dictionary {

bool is_built_in_list_id(std::string_view id) {
    return std::find(BUILT_IN_LIST_IDS.begin(), BUILT_IN_LIST_IDS.end(), id) != BUILT_IN_LIST_IDS.end();
}

ListMetadata default_list_metadata() {
    const auto now = platform::current_time_text();
    // Both timestamps come from one clock reading, so a fresh list has created_at equal to
    // updated_at.
    return {platform::new_uuid_v4(), "Untitled", "", "", "1.0.0", now, now, true};
}

ReplacementEntry new_replacement_entry(std::string trigger, std::string replacement) {
    return {std::move(trigger), std::move(replacement), {}, true};
}

std::vector<ReplacementEntry> replacement_entries_from_table(std::span<const SnippetRow> rows) {
    std::vector<ReplacementEntry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) {
        ReplacementEntry entry{std::string(row.trigger), std::string(row.replacement), {}, true};
        for (std::string_view alias : row.aliases) {
            // The alias array has a fixed size with empty slots after the last alias, so the first
            // empty slot ends the row and an alias placed after a gap is never read.
            if (alias.empty()) break;
            entry.aliases.emplace_back(alias);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

ReplacementList built_in_list_record(std::string_view id, std::string_view name, std::string_view description,
                                     std::vector<ReplacementEntry> entries) {
    // Every built-in list gets this same time for both timestamps, so its metadata does not depend
    // on when the program runs.
    constexpr std::string_view kTime = "2026-01-01T00:00:00Z";
    auto list = list_with<ReplacementEntry>({std::string(id), std::string(name), std::string(description), "Sorvanta",
                                             "1.0.0", std::string(kTime), std::string(kTime), true},
                                            std::move(entries));
    // list_with leaves both flags false, so they are set here; is_bundled becomes true only for an
    // id in BUILT_IN_LIST_IDS.
    compute_list_flags(list);
    return list;
}

std::expected<std::string, std::string> validate_dictionary_entry(std::string_view word) {
    if (word.find(',') != std::string_view::npos) return std::unexpected("Dictionary entries cannot contain commas");
    if (word.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected("Dictionary entries cannot contain line breaks");
    std::string out;
    std::size_t piece_start = 0;
    bool in_piece = false;
    // Walks code points and remembers where each run of non-space characters starts; when a space
    // ends a run, the run is appended, with one blank before it unless it is the first. Example: "
    // big   cat " gives "big cat".
    for (std::size_t pos = 0; pos < word.size();) {
        const std::size_t at = pos;
        const bool space = platform::is_white_space(platform::next_code_point(word, pos));
        if (space && in_piece) {
            if (!out.empty()) out += ' ';
            out.append(word.substr(piece_start, at - piece_start));
            in_piece = false;
        } else if (!space && !in_piece) {
            piece_start = at;
            in_piece = true;
        }
    }
    // A run that reaches the end of the text has no space after it, so it is appended here.
    if (in_piece) {
        if (!out.empty()) out += ' ';
        out.append(word.substr(piece_start));
    }
    // Text made only of white space leaves out empty.
    if (out.empty()) return std::unexpected("Dictionary entry cannot be empty");
    return out;
}

std::string list_file_stem(std::string_view name) {
    const std::string lower = platform::to_lower_full(name);
    std::string stem;
    stem.reserve(lower.size());
    // Letters and digits are copied as whole code points, and any other character adds one "-"
    // unless the stem is empty or already ends in one. Example: "My List!" gives "my-list-", then
    // "my-list" once the trailing "-" is dropped.
    for (std::size_t pos = 0; pos < lower.size();) {
        const std::size_t at = pos;
        const char32_t c = platform::next_code_point(lower, pos);
        if (platform::is_alphabetic(c) || platform::is_numeric(c)) {
            stem.append(lower, at, pos - at);
        } else if (!stem.empty() && stem.back() != '-') {
            // A run of "-" collapses into one, and none leads.
            stem += '-';
        }
    }
    // A long name is cut at a character boundary, so that the file name with
    // an id suffix, and the temporary name written next to it, still fit.
    if (stem.size() > kMaxListFileStemBytes) stem.resize(platform::utf8_floor(stem, kMaxListFileStemBytes));
    while (!stem.empty() && stem.back() == '-') stem.pop_back();
    // A name with no letters or digits, such as "!!!", ends here.
    if (stem.empty()) return "untitled";
    return stem;
}

bool parse_markdown_flag(std::string_view text) {
    const std::string value = platform::to_lower_full(platform::trim_white_space(text));
    // Any other text, empty text included, reads as false.
    return value == "true" || value == "yes" || value == "x" || value == "1";
}

}  // namespace sorvanta::dictionary
