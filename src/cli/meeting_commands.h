#pragma once
// The `meetings` commands: open the database, call the meeting services in
// their fixed order and print; `import` runs the meeting import.
#include "cli/executor.h"
#include "cli/parsed.h"
#include "features/persistence/database.h"

#include <expected>
#include <optional>
#include <string_view>

namespace sorvanta::cli {

std::expected<void, CommandError> run_meetings_command(const MeetingsCommand& command, OutputFormat format);

// What killed runs left, cleared as a meetings command starts (right after
// the database is open): deletes that are gone are finished, and the
// meetings of imports that are gone are marked failed. (Leftover temporary
// files of notes writes go with the next write in their folder and with
// every search.) The earlier delete of `deleting`, the meeting the command
// deletes, is left to that delete.
void clean_up_after_killed_meeting_runs(const persistence::Database& db,
                                        std::optional<std::string_view> deleting = std::nullopt);

}  // namespace sorvanta::cli
