#pragma once
// The account commands: `login` (browser sign-in), `logout` and `whoami`.
// Prompts go to standard error, results to standard output as text or as
// pretty JSON with sorted keys.
#include "cli/arg_parser.h"
#include "cli/executor.h"
#include "cli/parsed.h"

#include <expected>

namespace sorvanta::cli {

std::expected<void, CommandError> run_login(const Commands::Login& options, OutputFormat format);
std::expected<void, CommandError> run_logout(OutputFormat format);
std::expected<void, CommandError> run_whoami(OutputFormat format);

}  // namespace sorvanta::cli
