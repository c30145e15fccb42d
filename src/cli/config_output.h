#pragma once
// How the records of the Markdown stores (skills, dictionary lists, custom
// styles) and the results of changing them are printed: plain text or
// pretty JSON with keys in record order. Every printer returns the whole text
// without a final line feed.
#include "cli/arg_parser.h"
#include "features/dictation_style/styles_store.h"
#include "features/skills/skills_markdown.h"

#include "features/dictionary/lists.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvanta::cli {

// ---------------------------------------------------------------- change results
// Text: "{status}: {id}", or the status word alone without an id. JSON: an
// object with "status", then "id" and "item" when present.
std::string print_change_result(std::string_view status, const std::optional<std::string>& id,
                                const std::optional<nlohmann::ordered_json>& item, OutputFormat format);

// ---------------------------------------------------------------- skills
nlohmann::ordered_json skill_json(const skills::Skill& skill);
// One "id\tbuilt-in|custom\trun_always\tcreates_version\tname" row per skill,
// or "No skills found."; JSON: an array.
std::string print_skills(std::span<const skills::Skill> skills, OutputFormat format);
std::string print_skill(const skills::Skill& skill, OutputFormat format);
std::string print_skill_mutation(std::string_view status, const std::optional<std::string>& id,
                                 const std::optional<skills::Skill>& skill, OutputFormat format);

// ---------------------------------------------------------------- custom styles
nlohmann::ordered_json style_json(const dictation_style::DictationStyle& style);
// One "id\tsort_order\tname" row per style, or "No custom styles found.";
// JSON: an array.
std::string print_custom_styles(std::span<const dictation_style::DictationStyle> styles, OutputFormat format);
std::string print_custom_style(const dictation_style::DictationStyle& style, OutputFormat format);
std::string print_style_mutation(std::string_view status, const std::optional<std::string>& id,
                                 const std::optional<dictation_style::DictationStyle>& style, OutputFormat format);
// ---------------------------------------------------------------- dictionary

// Text: "id\tenabled\tdefault\tname\tN entries" rows, or "No dictionary lists found.".
std::string print_dictionary_lists(std::span<const dictionary::DictionaryListSummary> summaries, OutputFormat format);
// Text: the detail block with its "[x] word" entry lines, or "No entries.".
std::string print_dictionary_list(const dictionary::DictionaryList& list, OutputFormat format);
// Text: "enabled\tword" rows, or "No dictionary entries found.".
std::string print_dictionary_entries(std::span<const dictionary::DictionaryEntry> entries, OutputFormat format);
// Text: "status: id", or the status alone. JSON: status, id, item.
std::string print_list_mutation(std::string_view status, const std::optional<std::string>& id,
                                const std::optional<dictionary::DictionaryList>& list, OutputFormat format);
std::string print_entry_mutation(std::string_view status, const std::optional<std::string>& id,
                                 const std::optional<dictionary::DictionaryEntry>& entry, OutputFormat format);

}  // namespace sorvanta::cli
