/*
 * Converts dictionary and replacement lists to and from their Markdown files. Writing renders the
 * front matter from ListMetadata, then either one checkbox line per dictionary word or one "## "
 * section per replacement, holding its fields and a fenced replacement. Reading goes through
 * parse_list_markdown for the metadata and body, then through a body parser. The replacement
 * parser tries "## " sections first and falls back to the oldest pipe-table layout only when it
 * finds no section. split_table_row and is_checked_mark handle the looser input that hand-written
 * files allow.
 */
#include "features/dictionary/list_markdown.h"

#include "features/markdown/blocks.h"
#include "features/markdown/front_matter.h"
#include "platform/utf8.h"
#include "platform/text.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>

namespace sorvanta::dictionary {
namespace {


// Field-line prefixes inside a "## " section. Writing and reading share them, so changing one
// changes both the lines written and the lines recognised.
constexpr std::string_view kEnabled = "- **Enabled:** ";
constexpr std::string_view kPersonal = "- **Personal:** ";
constexpr std::string_view kAliases = "- **Aliases:** ";
constexpr std::string_view kReplacement = "- **Replacement:** ";

// Shared by both list kinds: the metadata comes from parse_list_markdown, the entries come from
// the given body parser, and list_with joins the two.
template <typename Entry>
BasicList<Entry> parse_list_file(std::string_view text, std::optional<std::string_view> id_if_missing,
                                 std::vector<Entry> (*parse_entries)(std::string_view)) {
    auto [metadata, body] = parse_list_markdown(text, id_if_missing);
    return list_with<Entry>(std::move(metadata), parse_entries(body));
}

// Whether a checkbox mark lower-cases to "x". An ASCII mark is compared as
// it is; only other text needs the full case mapping.
bool is_checked_mark(std::string_view mark) {
    // The mark arrives trimmed. An empty mark passes the all-ASCII test vacuously and counts as
    // unchecked, so "- [] word" and "- [ ] word" both read as unchecked.
    if (mark == "x" || mark == "X") return true;
    if (std::all_of(mark.begin(), mark.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return false;
    return platform::to_lower_full(mark) == "x";
}

std::vector<std::string> split_aliases(std::string_view text) {
    std::vector<std::string> aliases;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // When no comma remains, substr with npos takes the rest of the text. Empty pieces are
        // dropped, so "a, ,b," gives ["a", "b"].
        const auto piece = platform::trim_white_space(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!piece.empty()) aliases.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return aliases;
}

// "## " sections; an empty result sends the reader to the legacy table.
std::vector<ReplacementEntry> parse_sections(std::span<const std::string_view> lines) {
    std::vector<ReplacementEntry> entries;
    // Lines before the first "## " heading, such as blank lines or stray text, belong to no entry
    // and are skipped.
    bool in_entry = false;
    for (std::size_t i = 0; i < lines.size();) {
        const std::string_view line = platform::trim_white_space(lines[i]);
        if (line.starts_with("## ")) {
            // The trimmed heading text becomes the trigger. The replacement starts empty and stays
            // empty if the section has neither a Replacement line nor a fence.
            entries.push_back(new_replacement_entry(std::string(platform::trim_white_space(line.substr(3))), ""));
            in_entry = true;
            ++i;
            continue;
        }
        if (!in_entry) {
            ++i;
            continue;
        }
        // Field lines apply to the latest section, and a repeated field overwrites the earlier
        // one. So when a section has both a Replacement line and a fence, whichever comes last
        // wins.
        ReplacementEntry& entry = entries.back();
        if (line.starts_with(kEnabled)) {
            entry.enabled = parse_markdown_flag(line.substr(kEnabled.size()));
        } else if (line.starts_with(kPersonal)) {
            // An old field the program no longer keeps.
        } else if (line.starts_with(kAliases)) {
            entry.aliases = split_aliases(line.substr(kAliases.size()));
        } else if (line.starts_with(kReplacement)) {
            entry.replacement = std::string(line.substr(kReplacement.size()));
        } else if (const std::size_t fence = markdown::opening_fence_length(line); fence > 0) {
            // The fence is detected on the trimmed line, so an indented fence also opens a block.
            auto block = markdown::read_fenced_block(lines, i, fence);
            entry.replacement = std::move(block.text);
            // Jumping i to block.next keeps the fence's inner lines from being read as fields or
            // as a new "## " heading.
            i = block.next;
            continue;
        }
        ++i;
    }
    return entries;
}

// A Markdown table's delimiter row: every cell is non-empty and made only of '-' and ':', such as
// "---" or ":--:".
bool is_separator_row(const std::vector<std::string>& cells) {
    for (const auto& cell : cells) {
        if (cell.empty() || cell.find_first_not_of("-:") != std::string::npos) return false;
    }
    return true;
}

// The table of the oldest single-file store: "| Enabled | Trigger | Replacement |".
std::vector<ReplacementEntry> parse_legacy_table(std::span<const std::string_view> lines) {
    std::vector<ReplacementEntry> entries;
    // This stays false until a pipe row reads Enabled, then Trigger or Original, ignoring ASCII
    // case. Every pipe row up to and including that header is skipped.
    bool header_seen = false;
    for (std::string_view raw : lines) {
        const std::string_view line = platform::trim_white_space(raw);
        if (line.empty() || !line.starts_with('|')) continue;
        auto cells = split_table_row(line);
        if (!header_seen) {
            header_seen = cells.size() >= 3 && platform::ascii_lower(cells[0]) == "enabled" &&
                          (platform::ascii_lower(cells[1]) == "trigger" || platform::ascii_lower(cells[1]) == "original");
            continue;
        }
        // After the header, delimiter rows, rows with fewer than three cells and rows with an
        // empty trigger are dropped. Cells past the third are ignored.
        if (is_separator_row(cells) || cells.size() < 3 || cells[1].empty()) continue;
        ReplacementEntry entry = new_replacement_entry(std::move(cells[1]), std::move(cells[2]));
        entry.enabled = parse_markdown_flag(cells[0]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

// All eight keys are always written, in this order. enabled is written as "true" or "false", which
// matches the exact "true" test in parse_list_markdown.
std::string render_list_front_matter(const ListMetadata& m) {
    const std::array<markdown::FrontMatterField, 8> fields = {{
        {"id", m.id},
        {"name", m.name},
        {"description", m.description},
        {"author", m.author},
        {"version", m.version},
        {"enabled", m.enabled ? "true" : "false"},
        {"created_at", m.created_at},
        {"updated_at", m.updated_at},
    }};
    return markdown::render_front_matter(fields);
}

std::string render_dictionary_list_markdown(const DictionaryList& list) {
    std::string out = render_list_front_matter(metadata_of(list));
    out += '\n';
    for (const auto& entry : list.entries) {
        // One checkbox line per word; parse_dictionary_entries reads it back with "x" as checked.
        out += entry.enabled ? "- [x] " : "- [ ] ";
        out += entry.word;
        out += '\n';
    }
    return out;
}

std::string render_replacements_markdown(const ReplacementList& list) {
    std::string out = render_list_front_matter(metadata_of(list));
    out += '\n';
    // Sections are separated by one blank line, with none before the first.
    bool first = true;
    for (const auto& entry : list.entries) {
        if (!first) out += '\n';
        first = false;
        out += "## ";
        // A newline in a trigger becomes a space, so the heading stays on one line; that line is
        // the only one parse_sections reads as the trigger.
        for (char c : entry.trigger) out += c == '\n' ? ' ' : c;
        out += "\n\n";
        out += kEnabled;
        out += entry.enabled ? "true\n" : "false\n";
        // An empty alias list writes no Aliases line, and the Personal field is never written.
        if (!entry.aliases.empty()) {
            out += kAliases;
            for (std::size_t i = 0; i < entry.aliases.size(); ++i) {
                if (i > 0) out += ", ";
                out += entry.aliases[i];
            }
            out += '\n';
        }
        out += '\n';
        // The replacement always goes into a fence tagged "text", and fence_for chooses the fence
        // from the replacement's content.
        const std::string fence = markdown::fence_for(entry.replacement);
        out += fence;
        out += "text\n";
        out += entry.replacement;
        // Without this newline, a replacement that does not end in one would put the closing fence
        // on its last line.
        if (!entry.replacement.ends_with('\n')) out += '\n';
        out += fence;
        out += '\n';
    }
    return out;
}

std::pair<ListMetadata, std::string_view> parse_list_markdown(std::string_view text,
                                                              std::optional<std::string_view> id_if_missing) {
    ListMetadata metadata = default_list_metadata();
    // The given id fills in only when the text names none; other fields keep their defaults when
    // absent.
    if (id_if_missing) metadata.id = *id_if_missing;
    const auto found = markdown::split_front_matter(text, markdown::Opening::lenient);
    // Without front matter the whole text is the body, read with default metadata.
    if (!found) return {std::move(metadata), text};
    // Saved before the loop because an "id:" with an empty value overwrites metadata.id. The check
    // after the loop then restores this value, such as "abc" from id_if_missing.
    const std::string missing_id = metadata.id;
    // Unknown keys are ignored, and a repeated key keeps its last value. enabled is true only for
    // exactly "true", so "True" or "yes" reads as false.
    for (const auto& [key, value] : markdown::front_matter_fields(found->block)) {
        if (key == "id") metadata.id = value;
        else if (key == "name") metadata.name = value;
        else if (key == "description") metadata.description = value;
        else if (key == "author") metadata.author = value;
        else if (key == "version") metadata.version = value;
        else if (key == "created_at") metadata.created_at = value;
        else if (key == "updated_at") metadata.updated_at = value;
        else if (key == "enabled") metadata.enabled = value == "true";
    }
    // An empty id names none.
    if (metadata.id.empty()) metadata.id = missing_id;
    return {std::move(metadata), found->body};
}

DictionaryList parse_dictionary_list_file(std::string_view text, std::optional<std::string_view> id_if_missing) {
    return parse_list_file<DictionaryEntry>(text, id_if_missing, &parse_dictionary_entries);
}

ReplacementList parse_replacement_list_file(std::string_view text, std::optional<std::string_view> id_if_missing) {
    return parse_list_file<ReplacementEntry>(text, id_if_missing, &parse_replacements_markdown);
}

std::vector<DictionaryEntry> parse_dictionary_entries(std::string_view body) {
    std::vector<DictionaryEntry> entries;
    for (std::string_view raw : markdown::split_lines(markdown::strip_front_matter(body))) {
        const std::string_view line = platform::trim_white_space(raw);
        if (!line.starts_with("- [")) continue;
        // The mark is whatever lies between "- [" and the first "]". So "- [ X ] hello" gives the
        // mark "X" and the word "hello", and any later "]" stays in the word.
        const std::size_t close = line.find(']', 3);
        if (close == std::string_view::npos) continue;
        const std::string_view mark = platform::trim_white_space(line.substr(3, close - 3));
        const std::string_view word = platform::trim_white_space(line.substr(close + 1));
        // A checkbox with no word after it is skipped.
        if (word.empty()) continue;
        entries.push_back({std::string(word), is_checked_mark(mark)});
    }
    return entries;
}

std::vector<ReplacementEntry> parse_replacements_markdown(std::string_view body) {
    const auto lines = markdown::split_lines(markdown::strip_front_matter(body));
    auto entries = parse_sections(lines);
    // The legacy table is tried only when no "## " heading exists, so a result never mixes entries
    // from both layouts.
    if (entries.empty()) entries = parse_legacy_table(lines);
    return entries;
}

std::vector<std::string> split_table_row(std::string_view line) {
    const std::string_view trimmed = platform::trim_white_space(line);
    std::vector<std::string> cells;
    std::string cell;
    // This is reset on every character, so it is true only when the last character read was a pipe
    // that split a cell; an escaped pipe at the end does not count.
    bool ends_with_separator = false;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        ends_with_separator = false;
        // A backslash before "|" keeps the pipe as cell text without splitting. Before any other
        // character both are kept, and a backslash at the very end falls to the last branch and is
        // kept.
        if (c == '\\' && i + 1 < trimmed.size()) {
            if (trimmed[i + 1] != '|') cell += '\\';
            cell += trimmed[++i];
        } else if (c == '|') {
            cells.emplace_back(platform::trim_white_space(cell));
            cell.clear();
            ends_with_separator = true;
        } else {
            cell += c;
        }
    }
    cells.emplace_back(platform::trim_white_space(cell));
    // The outer pipes of "| a | b |" frame the row; they do not add cells.
    if (ends_with_separator) cells.pop_back();
    // Take "| a \| b | c |": splitting gives an empty first cell and an empty last cell, and
    // removing both leaves ["a | b", "c"]. A row without outer pipes, "a | b", gives ["a", "b"].
    if (trimmed.starts_with('|') && !cells.empty()) cells.erase(cells.begin());
    return cells;
}

}  // namespace sorvanta::dictionary
