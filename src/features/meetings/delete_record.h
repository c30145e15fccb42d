#pragma once
// The record a running `meetings delete` keeps (run_marks.h):
// "<data dir>/meeting-deletes/<SHA-256 of the meeting id>.lock", on disk
// before anything of the meeting moves to the trash and held until its rows
// are gone. It names the meeting, its notes file as the row gave it (or
// none), the notes file the delete went by (the row's, or the one found by
// the meeting's id), and what goes to the trash last (the meeting's folder,
// or its notes file), with which entry of its file system that is: once
// that is in the trash, everything of the meeting has gone there.
//
// A delete killed between the trash and its rows leaves the record behind.
// The next `meetings` command settles it. The very item the delete moved
// last (its device and inode) still in its place means the delete ended
// before it moved it: the meeting stays and the record goes, without
// asking the trash. Otherwise the rows go on proof alone: the trash holds
// that item, its info file recording the place it came from, whatever sits
// at that place now or elsewhere in the notes folder (a file the trash
// holds under a second name still in its place, a move by link and unlink
// that earlier versions stopped halfway, loses that name first). Without
// that proof the meeting stays: the record goes when the meeting's notes
// file is found by its id in the notes folder; it is kept, with a warning,
// while the files are out of sight (a drive not mounted, a hidden name, an
// unreadable folder) or the trash cannot be looked through, until a later
// command can tell or the user deletes the meeting again. Placeholders that
// the delete's moves into the trash left there when it was killed between
// their two steps are removed. Meetings without a record, which all of the
// desktop application's are, are never touched.
#include "features/meetings/run_marks.h"
#include "features/persistence/database.h"
#include "platform/trash.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::meetings {

// The folder of the delete records in `data_dir`.
std::filesystem::path delete_records_dir(const std::filesystem::path& data_dir);

// The name of a meeting's record in that folder (without ".lock"): a
// digest, since an id may be any text, of any length.
std::string delete_record_name(std::string_view meeting_id);

struct DeleteIntent {
    std::string meeting_id;
    std::optional<std::string> notes_file;  // as the meeting's row has it
    std::string own_notes;                  // the notes file the delete went by, relative to the notes folder
    std::filesystem::path moves_last;       // the item the trash takes last (recorded with its folder resolved)
    std::optional<platform::EntryIdentity> last_identity;  // which entry that is; none: unknown
    bool operator==(const DeleteIntent&) const = default;
};

// The record's text and back; every field is taken byte for byte (ids and
// paths need not be UTF-8). None for a text that is not a whole record.
// Records of earlier forms read too: without the notes file the delete went
// by, with the row's; without the entry moved last, with none, so that they
// can never prove a move.
std::string encode_delete_intent(const DeleteIntent& intent);
std::optional<DeleteIntent> decode_delete_intent(std::string_view text);

// Writes and holds the record of a delete about to move `intent.moves_last`
// and what goes before it. Fails (naming the record's file) when it cannot
// be written, or when another record of the meeting is there: held by a
// running delete, or left by one that is gone.
std::expected<RunMark, MarkError> record_delete(const std::filesystem::path& data_dir, const DeleteIntent& intent);

// Finishes each delete whose process is gone, as above, and removes its
// record. Records still held by a running delete are left alone, and so is
// one whose database work cannot be done now (the next command tries
// again). Returns how many meetings were deleted.
std::size_t finish_abandoned_deletes(const persistence::Database& db, const std::filesystem::path& data_dir);

}  // namespace sorvanta::meetings
