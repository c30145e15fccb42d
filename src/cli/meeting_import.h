#pragma once
// `meetings import FILE`: reads the options, builds the provider and the
// titling chat the import receives, prints its progress and its result.
// The import itself is meetings::import_meeting.
#include "cli/executor.h"
#include "cli/parsed.h"

#include <expected>

namespace sorvanta::cli {

std::expected<void, CommandError> run_meeting_import(const MeetingsCommand::Import& options, OutputFormat format);

}  // namespace sorvanta::cli
