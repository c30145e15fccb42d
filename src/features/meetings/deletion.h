#pragma once
// Deleting a meeting: its files to the desktop trash, then its row and the
// bookkeeping of where it was imported from.
#include "features/persistence/database.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace sorvanta::meetings {

// Moves the meeting's files to the desktop trash. Its folder (the parent of
// the notes file, strictly inside the storage folder) goes whole when it is
// a real folder that holds no other meeting's notes file at any depth;
// otherwise only the meeting's own files go: the notes file,
// "<stem>.transcript.md" beside it and the summary files its rows name
// (`summary_files`, relative to the storage folder), the notes file last.
//
// Only regular files inside the storage folder are ever moved. A notes path
// that leads outside (or has an empty, "." or ".." component) or that names
// something other than a regular file moves nothing: that is the warning
// "Failed to trash meeting folder {}: {}", and the deletion goes on. Files
// already gone are skipped silently.
//
// Fails when something of the meeting that exists could not be moved to the
// trash; the error ("Failed to trash meeting folder {}: {}" or "Failed to
// trash meeting file {}: {}") carries the trash's reason.
std::expected<void, std::string> trash_meeting_files(std::string_view meeting_id, std::string_view notes_file,
                                                     std::span<const std::string> summary_files);

// In one transaction: tombstones for each external import of the meeting,
// the imports removed, its calendar snapshot removed, the row removed.
// Succeeds for an id without a row.
std::expected<void, persistence::DatabaseError> delete_meeting(const persistence::Database& db, std::string_view id);

}  // namespace sorvanta::meetings
