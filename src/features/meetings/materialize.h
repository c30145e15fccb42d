#pragma once
// One meeting whose notes file is guaranteed to exist: reconcile when its
// file is missing, then repair (a copy found elsewhere, or a legacy file
// named after the meeting) or re-create the notes file, under a per-meeting
// lock so that concurrent readers materialise it at most once.
#include "features/meetings/records.h"
#include "features/persistence/database.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::meetings {

// The meeting when its notes file exists as a regular file; none when the
// row exists without one; "Meeting not found" or a database error text.
std::expected<std::optional<Meeting>, std::string> get_meeting_or_not_found(const persistence::Database& db,
                                                                            std::string_view id,
                                                                            const std::filesystem::path& root);

std::expected<Meeting, std::string> get_meeting_reconciled(const persistence::Database& db, std::string_view id);

// Walks like the reconciliation's scan; appends notes files carrying the
// meeting's id, and id-less files named after the meeting in one of its
// expected folders.
void find_meeting_notes_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                              const Meeting& meeting, std::vector<std::filesystem::path>& with_id,
                              std::vector<std::filesystem::path>& legacy);

// The components of a folder path ("meetings" for a blank one), or "Choose
// a folder inside Notes." for an empty, ".", ".." or backslash component.
std::expected<std::vector<std::string>, std::string> validate_notes_folder_path(std::string_view folder_path);

// The sanitised name, or the first "{}_{}" with 2, 3, ... that names no
// entry in `parent` (links not followed).
std::string unique_folder_name(const std::filesystem::path& parent, std::string_view meeting_name);

std::expected<void, std::string> write_notes_template(const std::filesystem::path& file, const Meeting& meeting);

}  // namespace sorvanta::meetings
