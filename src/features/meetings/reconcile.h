#pragma once
// Keeping meeting rows and notes files in step. The notes files are
// authoritative: the user and the desktop application move, copy and create
// meeting folders behind the database's back. The reconciliation scans the
// whole storage folder, repairs the recorded paths of meetings whose notes
// file moved (summary paths included), adopts notes files whose id no row
// has, and sends empty duplicate copies to the desktop trash. A notes file
// has moved only when it is gone from the row's place: one the scan could
// not see there (below a link, under a hidden name, unreadable) stays the
// meeting's.
#include "features/meetings/file_manager.h"
#include "features/persistence/database.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::meetings {

// Appends every notes file with an id below `dir`. Names starting with "."
// are skipped; links are neither followed nor read; unreadable folders and
// entries are skipped silently.
void scan_notes_dir(const std::filesystem::path& root, const std::filesystem::path& dir,
                    std::vector<ScannedNotesFile>& files);

// The newest (seconds, then nanoseconds; a file without a time ranks
// lowest), ties to the smaller `notes_file`; null for an empty list.
const ScannedNotesFile* prefer_notes_file(const std::vector<ScannedNotesFile>& candidates);

// The notes file the reconciliation gives a meeting whose row names none:
// of the notes files below `root` that carry `id` (found as `scan_notes_dir`
// finds them), the one `prefer_notes_file` picks; none when no file does.
std::optional<ScannedNotesFile> find_notes_file_by_id(const std::filesystem::path& root, std::string_view id);
// The same look-up, telling too whether the whole notes folder was looked
// through: with `root` missing, a folder below it that cannot be listed or a
// notes file that cannot be read, finding nothing does not say that no
// such file is there. Hidden names are passed over, as the reconciliation
// passes them over.
struct NotesLookup {
    std::optional<ScannedNotesFile> found;
    bool complete = true;
};
NotesLookup look_up_notes_file_by_id(const std::filesystem::path& root, std::string_view id);

// Returns the number of discarded duplicates, repaired and adopted
// meetings, or the text of the first database error (earlier changes stay).
// With `remove_stale_older_than`, the scan also removes the leftover
// temporary files of notes and transcript writes that old below the storage
// folder.
std::expected<std::uint32_t, std::string> reconcile_meeting_files(
    const persistence::Database& db, std::optional<std::chrono::seconds> remove_stale_older_than = std::nullopt);

// The same after the scan: brings the rows in step with `files`, found
// below `root` a moment ago (some may be gone by now).
std::expected<std::uint32_t, std::string> reconcile_scanned(const persistence::Database& db,
                                                            const std::filesystem::path& root,
                                                            std::vector<ScannedNotesFile> files);

}  // namespace sorvanta::meetings
