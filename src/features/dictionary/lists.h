#pragma once
// The records of vocabulary lists (the dictionary) and snippet lists (the
// replacements), their fixed ids, constructors and the small text rules the
// stores share: word validation, the file-name stem and the Markdown flag.
// Everything here is pure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::dictionary {

inline constexpr std::string_view DEFAULT_LIST_ID = "00000000-0000-0000-0000-000000000000";
// Reserved for the lists that come with the program; ...002 belongs to none.
inline constexpr std::array<std::string_view, 9> BUILT_IN_LIST_IDS = {
    "00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-000000000002",
    "00000000-0000-0000-0000-000000000003", "00000000-0000-0000-0000-000000000004",
    "00000000-0000-0000-0000-000000000005", "00000000-0000-0000-0000-000000000006",
    "00000000-0000-0000-0000-000000000007", "00000000-0000-0000-0000-000000000008",
    "00000000-0000-0000-0000-000000000009",
};

struct DictionaryEntry {
    std::string word;
    bool enabled = true;
    bool operator==(const DictionaryEntry&) const = default;
};

struct ReplacementEntry {
    std::string trigger;      // the spoken phrase
    std::string replacement;  // may span several lines
    std::vector<std::string> aliases;
    bool enabled = true;
    bool operator==(const ReplacementEntry&) const = default;
};

// The front-matter part of a list: the seven texts and the enabled state.
struct ListMetadata {
    std::string id;
    std::string name;
    std::string description;
    std::string author;
    std::string version;
    std::string created_at;  // RFC 3339 text, compared as text, never parsed
    std::string updated_at;
    bool enabled = true;
    bool operator==(const ListMetadata&) const = default;
};

// A list of either kind. `is_default` and `is_bundled` derive from the id
// (`compute_list_flags`); they are never stored in a file.
template <typename Entry>
struct BasicList {
    std::string id;
    std::string name;
    std::string description;
    std::string author;
    std::string version;
    std::string created_at;
    std::string updated_at;
    std::vector<Entry> entries;
    bool enabled = true;
    bool is_default = false;
    bool is_bundled = false;
    bool operator==(const BasicList&) const = default;
};
using DictionaryList = BasicList<DictionaryEntry>;
using ReplacementList = BasicList<ReplacementEntry>;

struct DictionaryListSummary {
    std::string id;
    std::string name;
    std::string description;
    std::string author;
    std::string version;
    std::string created_at;
    std::string updated_at;
    std::uint32_t entry_count = 0;
    bool enabled = true;
    bool is_default = false;
    bool is_bundled = false;
};

bool is_built_in_list_id(std::string_view id);

template <typename Entry>
void compute_list_flags(BasicList<Entry>& list) {
    list.is_default = list.id == DEFAULT_LIST_ID;
    list.is_bundled = is_built_in_list_id(list.id);
}

template <typename Entry>
ListMetadata metadata_of(const BasicList<Entry>& list) {
    return {list.id, list.name, list.description, list.author, list.version, list.created_at, list.updated_at,
            list.enabled};
}

// A list with the metadata and entries given; flags left false.
template <typename Entry>
BasicList<Entry> list_with(ListMetadata metadata, std::vector<Entry> entries) {
    BasicList<Entry> list;
    list.id = std::move(metadata.id);
    list.name = std::move(metadata.name);
    list.description = std::move(metadata.description);
    list.author = std::move(metadata.author);
    list.version = std::move(metadata.version);
    list.created_at = std::move(metadata.created_at);
    list.updated_at = std::move(metadata.updated_at);
    list.entries = std::move(entries);
    list.enabled = metadata.enabled;
    return list;
}

// The metadata of a list whose file has no usable front matter: a new random
// id, "Untitled", version "1.0.0", both times now, enabled.
ListMetadata default_list_metadata();

// One row of a static snippet table; the aliases end at the first empty slot.
struct SnippetRow {
    std::string_view trigger;
    std::string_view replacement;
    std::array<std::string_view, 8> aliases{};
};

ReplacementEntry new_replacement_entry(std::string trigger, std::string replacement);
std::vector<ReplacementEntry> replacement_entries_from_table(std::span<const SnippetRow> rows);
// A list that comes with the program: author "Sorvanta", version "1.0.0",
// fixed times, enabled, flags computed.
ReplacementList built_in_list_record(std::string_view id, std::string_view name, std::string_view description,
                                     std::vector<ReplacementEntry> entries);

// The word to store: no comma, no line break, runs of white space collapsed
// to one blank and the ends trimmed, not empty. The error is the message.
std::expected<std::string, std::string> validate_dictionary_entry(std::string_view word);

// The longest file stem in bytes. File names have at most 255 bytes; the
// longest name written for a list is the stem, "-", an 8-character id
// suffix, "-" and a counter, and ".md", and its temporary file adds "." in
// front and "." with a 36-character id and ".tmp" behind: 180 leaves room.
inline constexpr std::size_t kMaxListFileStemBytes = 180;

// A file stem from a list name: lower-cased, every character that is neither
// alphabetic nor numeric turned into "-", runs of "-" collapsed, cut to
// `kMaxListFileStemBytes` at a character boundary, no "-" at either end;
// "untitled" when nothing is left.
std::string list_file_stem(std::string_view name);

// "true", "yes", "x" or "1", trimmed and in any letter case.
bool parse_markdown_flag(std::string_view text);

}  // namespace sorvanta::dictionary
