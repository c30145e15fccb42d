#pragma once
// How the records of the dictionary, skills and styles stores are printed:
// plain text (no final line feed) or pretty JSON with keys in record order.
#include "cli/arg_parser.h"
#include "features/dictionary/lists.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvanta::cli {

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
