#pragma once
// The handlers of the `dictionary`, `skills` and `styles` commands: each
// loads its store for this one command, runs one operation and returns the
// text to print (without its final line feed), or the command's error.
#include "cli/executor.h"
#include "cli/parsed.h"

#include <expected>
#include <string>

namespace sorvanta::cli {

// ---------------------------------------------------------------- dictionary

std::expected<std::string, CommandError> run_dictionary_command(const DictionaryCommand& command, OutputFormat format);

}  // namespace sorvanta::cli
