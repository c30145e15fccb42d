#pragma once
// Deleting a meeting: its files to the desktop trash, then its row and the
// bookkeeping of where it was imported from.
#include "features/meetings/records.h"
#include "features/persistence/database.h"
#include "platform/trash.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::meetings {

// What of a meeting goes to the desktop trash, in the order it goes. Its
// folder (the parent of the notes file, strictly inside the storage folder)
// goes whole when it is a real folder that holds no other meeting's notes
// file at any depth; otherwise only the meeting's own files that exist go:
// "<stem>.transcript.md" beside the notes file, the summary files its rows
// name (`summary_files`, relative to the storage folder), and the notes file
// last. Whatever goes last is gone from its place only once everything of
// the meeting has reached the trash.
//
// Only regular files inside the storage folder are ever moved. A notes path
// that leads outside (or has an empty, "." or ".." component) or that names
// something other than a regular file moves nothing: that is the warning
// "Failed to trash meeting folder {}: {}". A folder whose notes file is
// missing and that cannot be read is the error "Failed to trash meeting
// folder {}: {}". Each item is named with what it is, so that the trash
// can later be asked whether it took that very item.
struct TrashItem {
    std::filesystem::path path;
    platform::EntryIdentity identity;
    std::optional<platform::EntryTraits> traits;
};
struct TrashPlan {
    bool whole_folder = false;     // `items` is the meeting's folder alone
    std::vector<TrashItem> items;  // empty: nothing to move
};
std::expected<TrashPlan, std::string> plan_meeting_trash(std::string_view meeting_id, std::string_view notes_file,
                                                         std::span<const std::string> summary_files);

// Moves what the plan names to the trash, in its order. An item already
// gone, before or while it is moved, counts as moved only when the trash
// holds it (a delete running beside this one took it); gone anywhere else
// (moved by hand, a drive no longer mounted), it stops the delete, which
// says so. Fails too when something that exists could not be moved; the
// error ("Failed to trash meeting folder {}: {}" or "Failed to trash
// meeting file {}: {}") carries the reason.
// `before_claim`, when given, is told each claim a move makes on a name in
// the trash, with the index of its item, before it is made (its error stops
// the move); `moved`, when given, counts the items moved or found in the
// trash, also when a later one fails.
using BeforeItemClaim = std::function<std::expected<void, std::string>(std::size_t item, const platform::TrashClaim&)>;
std::expected<void, std::string> trash_planned(const TrashPlan& plan, const BeforeItemClaim& before_claim = {},
                                               std::size_t* moved = nullptr);

// The plan made and carried out.
std::expected<void, std::string> trash_meeting_files(std::string_view meeting_id, std::string_view notes_file,
                                                     std::span<const std::string> summary_files);

// `meetings delete`: the meeting's files to the trash, then its rows
// (delete_meeting). The files are those of the row's notes file; when the
// row names none, or nothing is at its place, those of the notes file that
// carries the meeting's id, found as the reconciliation finds it (else only
// the rows go: the user's delete needs no proof, so files simply not there,
// the notes folder itself among them, do not stop it). Files that may be
// there but cannot be reached (a link on the way to a place that is not
// there, a folder that cannot be looked at) stop it, and every such refusal
// says how to go on. When something is to move, the delete's record
// (delete_record.h) is on disk before it does and goes once the rows are
// gone or nothing could be moved; once anything moved, it stays when the
// delete cannot go on (a later file the trash refuses, rows that cannot be
// removed) for the next meetings command to finish the delete.
// The errors are the texts the user sees after "Error: ": among them
// "Another delete of meeting {} is running" while one holds the meeting's
// record. A record left by an earlier delete is settled first
// (settle_earlier_delete): what it proved carries over.
std::expected<void, std::string> delete_meeting_and_files(const persistence::Database& db, const Meeting& meeting);

// In one transaction: tombstones for each external import of the meeting,
// the imports removed, its calendar snapshot removed, the row removed.
// Succeeds for an id without a row.
std::expected<void, persistence::DatabaseError> delete_meeting(const persistence::Database& db, std::string_view id);

}  // namespace sorvanta::meetings
