#pragma once
// The command executor: runs the one parsed command of this process to its
// end. It prints the command's results on standard output; an error comes
// back as its display text, which the entry prints as "Error: {}".
#include "cli/parsed.h"

#include <expected>
#include <string>

namespace sorvanta::cli {

std::expected<void, std::string> execute_command(Cli cli);

}  // namespace sorvanta::cli
