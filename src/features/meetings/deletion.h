#pragma once
// Deleting a meeting: its folder to the desktop trash, then its row and
// the bookkeeping of where it was imported from.
#include "features/persistence/database.h"

#include <expected>
#include <string_view>

namespace sorvanta::meetings {

// Moves the meeting's folder (the parent of its notes file) to the desktop
// trash. Never fails: a missing folder is skipped, any trouble is the
// warning "Failed to trash meeting folder {}: {}". Only what lies inside the
// storage folder is ever moved: a notes file directly in the storage folder
// takes only itself and its "<stem>.transcript.md" along, and a path that
// leads outside moves nothing.
void trash_meeting_folder(std::string_view notes_file);

// In one transaction: tombstones for each external import of the meeting,
// the imports removed, its calendar snapshot removed, the row removed.
// Succeeds for an id without a row.
std::expected<void, persistence::DatabaseError> delete_meeting(const persistence::Database& db, std::string_view id);

}  // namespace sorvanta::meetings
