#pragma once
// The handlers of the commands that manage the Markdown stores of the data
// directory (skills, dictionary lists, custom styles). Each loads its store,
// runs one operation and returns the printer's text (the executor adds the
// final line feed) or the error message (the executor prints "Error: {}").
#include "cli/arg_parser.h"
#include "cli/executor.h"
#include "cli/parsed.h"

#include <expected>
#include <string>

namespace sorvanta::cli {

// The text to print (without its final line feed), or the command's error.
using HandlerResult = std::expected<std::string, CommandError>;

// ---------------------------------------------------------------- skills
HandlerResult run_skills_command(const SkillsCommand& command, OutputFormat format);

// ---------------------------------------------------------------- custom styles
HandlerResult run_styles_command(const StylesCommand& command, OutputFormat format);
// ---------------------------------------------------------------- dictionary

HandlerResult run_dictionary_command(const DictionaryCommand& command, OutputFormat format);

}  // namespace sorvanta::cli
