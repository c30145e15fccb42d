#pragma once
// The two list file formats: a front matter shared by both kinds, then
// checklist lines ("- [x] word") for a vocabulary list, or one "## trigger"
// section with a fenced replacement per snippet. What the writers produce
// reads back. The readers never fail: malformed text degrades to default
// metadata and skipped lines.
#include "features/dictionary/lists.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::dictionary {

// "---", the seven texts and "enabled" as "key: value" lines, "---".
std::string render_list_front_matter(const ListMetadata& metadata);
std::string render_dictionary_list_markdown(const DictionaryList& list);
std::string render_replacements_markdown(const ReplacementList& list);

// The metadata (starting from `default_list_metadata`) and the body. Without
// a front matter the body is the whole text. A text that names no id (no
// front matter, no "id:" line, or an empty one) gets `id_if_missing` when
// one is given (an empty one leaves the id empty, for the reader of a list
// folder to give: `unique_list_ids`), else a new random one.
std::pair<ListMetadata, std::string_view> parse_list_markdown(
    std::string_view text, std::optional<std::string_view> id_if_missing = std::nullopt);
// Whole files; the flags are left false for the caller to compute.
DictionaryList parse_dictionary_list_file(std::string_view text,
                                          std::optional<std::string_view> id_if_missing = std::nullopt);
ReplacementList parse_replacement_list_file(std::string_view text,
                                            std::optional<std::string_view> id_if_missing = std::nullopt);

// The entries of a body (or of a legacy single-file store). A leading front
// matter is skipped.
std::vector<DictionaryEntry> parse_dictionary_entries(std::string_view body);
std::vector<ReplacementEntry> parse_replacements_markdown(std::string_view body);

// The cells of a Markdown table row: "\|" is a literal "|", cells trimmed,
// the empty cells outside a leading and a trailing "|" dropped.
std::vector<std::string> split_table_row(std::string_view line);

}  // namespace sorvanta::dictionary
