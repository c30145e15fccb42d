#pragma once
// The snippet lists that come with the program (Emoji, Punctuation, Common
// Symbols, Math & Science, Arrows, Currency, Typographic & Legal, Kaomoji).
// They are never stored as files: they are built from tables here at every
// start-up and take the enabled state kept in "bundled_list_states.json".
#include "features/dictionary/lists.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sorvanta::dictionary {

// The eight lists in the order they are appended: Emoji first.
std::vector<ReplacementList> build_built_in_lists();

// The stored enabled states of "bundled_list_states.json" in `data_dir`: a
// JSON object of booleans. A missing or unreadable file, invalid JSON, any
// other shape, a value that is not a boolean or text after the object give
// no states at all. A repeated key takes its last value.
std::map<std::string, bool> read_built_in_list_states(const std::filesystem::path& data_dir);

}  // namespace sorvanta::dictionary
