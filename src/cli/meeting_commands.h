#pragma once
// The `meetings` commands: open the database, call the meeting services in
// their fixed order and print; `import` runs the meeting import.
#include "cli/executor.h"
#include "cli/parsed.h"

#include <expected>

namespace sorvanta::cli {

std::expected<void, CommandError> run_meetings_command(const MeetingsCommand& command, OutputFormat format);

}  // namespace sorvanta::cli
