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
// The record also lists everything the delete moves, in order, each with
// its entry as planned, and, added as it goes, each claim its moves make on
// a name in the trash (written down before the info file is made), with
// the entry the item was just before it moved; both with what of the entry
// outlasts a remount.
//
// A delete killed before its rows went leaves the record behind. The next
// `meetings` command settles it. First the claims: a claim proves that its
// item went to the trash only when the info file at its name is the move's
// own (its very text, which no other move writes) and the entry under the
// name is the item claimed: the very entry, the same entry after a remount
// (NFS and FUSE mounts get a new device number each time they are mounted:
// its inode, type, size and modification time are kept), or, where those
// changed too (notes saved anew just before they moved, a mount that gives
// new inode numbers), an entry that holds the meeting: a file whose front
// matter carries its id, a folder holding its notes. An item still in its
// place did not move, whatever the trash answers. The move's own info file
// at a name where nothing is names nothing and goes; beside an entry that
// cannot be told for the meeting's, both stay and the record waits, with a
// warning. Nothing else in the trash is touched. Each claim of an item
// but its last was given up before the next was written, so only the last
// can have taken the item: one that cannot be looked at (another owner's
// info file) stops nothing. Once anything of the meeting is proven in
// the trash, the delete is finished: what the delete had still to move
// goes to the trash too, as long as it is still the meeting's own (the
// entry planned or claimed, or a file saved anew that carries the
// meeting's id), the notes looked for by the meeting's id when their place
// holds none of its own (its folder renamed since), then the rows go (when
// something cannot be moved, or the notes folder cannot be looked through
// for the notes, the record stays, with a warning, for the next command).
// With nothing proven, the meeting stays: the very item the delete moves
// last still in its place settles the record at once; otherwise the
// trash's own record of that item (its entry and the place its info file
// names) proves the move, as for records of earlier forms, which have no
// claims (a file the trash holds under a second name still in its place,
// a move by link and unlink that earlier versions stopped halfway, loses
// that name first). Without proof the meeting stays: the record goes when
// the meeting's notes file is found by its id in the notes folder; it is
// kept, with a warning, while the files are out of sight (a drive not
// mounted, a hidden name, an unreadable folder) or the trash cannot be
// looked through, until a later command can tell or the user deletes the
// meeting again. Meetings without a record, which all of the desktop
// application's are, are never touched.
//
// A new delete of the meeting settles its earlier record first, and
// carries on what that one proved: a meeting partly in the trash is
// finished, or the delete fails with the record kept. Only a record that
// proves nothing and cannot be settled (its files out of sight) gives way
// to the new delete.
#include "features/meetings/run_marks.h"
#include "features/persistence/database.h"
#include "platform/trash.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::meetings {

// The folder of the delete records in `data_dir`.
std::filesystem::path delete_records_dir(const std::filesystem::path& data_dir);

// The name of a meeting's record in that folder (without ".lock"): a
// digest, since an id may be any text, of any length.
std::string delete_record_name(std::string_view meeting_id);

// One item the delete moves, recorded with its folder resolved, and which
// entry of its file system it is (with what of it outlasts a remount; none
// in records of earlier forms).
struct DeleteMove {
    std::filesystem::path path;
    platform::EntryIdentity identity;
    std::optional<platform::EntryTraits> traits;
    bool operator==(const DeleteMove&) const = default;
};

struct DeleteIntent {
    std::string meeting_id;
    std::optional<std::string> notes_file;  // as the meeting's row has it
    std::string own_notes;                  // the notes file the delete went by, relative to the notes folder
    std::filesystem::path moves_last;       // the item the trash takes last (recorded with its folder resolved)
    std::optional<platform::EntryIdentity> last_identity;  // which entry that is; none: unknown
    std::vector<DeleteMove> moves;          // everything it moves, in order (the last is `moves_last`); none in earlier forms
    bool operator==(const DeleteIntent&) const = default;
};

// A claim on a name in the trash made for the move of `moves[move]`.
struct DeleteClaim {
    std::size_t move = 0;
    platform::TrashClaim claim;
    bool operator==(const DeleteClaim&) const = default;
};

// A record as read back: what the delete set out to do, and the claims it
// added as it went.
struct DeleteRecord {
    DeleteIntent intent;
    std::vector<DeleteClaim> claims;
};

// The record's text and back; every field is taken byte for byte (ids and
// paths need not be UTF-8). None for a text that is not a whole record; an
// addition cut short at the end (the writer stopped while adding it) is
// left out. Records of earlier forms read too: without the notes file the
// delete went by, with the row's; without the entry moved last, with none,
// so that they can never prove a move; without the list of moves; claims
// without the entry claimed, with the one planned; moves and claims
// without the traits of their entries.
std::string encode_delete_intent(const DeleteIntent& intent);
std::string encode_delete_claim(const DeleteClaim& claim);
std::optional<DeleteRecord> decode_delete_record(std::string_view text);

// Writes and holds the record of a delete about to move `intent.moves_last`
// and what goes before it. Fails (naming the record's file) when it cannot
// be written, or when another record of the meeting is there: held by a
// running delete, or left by one that is gone.
std::expected<RunMark, MarkError> record_delete(const std::filesystem::path& data_dir, const DeleteIntent& intent);

// Finishes each delete whose process is gone, as above, and removes its
// record. Records still held by a running delete are left alone, and so is
// one whose database work cannot be done now (the next command tries
// again), and the record of `left_to_its_delete`, a meeting the user is
// deleting now (settle_earlier_delete). Returns how many meetings were
// deleted.
std::size_t finish_abandoned_deletes(const persistence::Database& db, const std::filesystem::path& data_dir,
                                     std::optional<std::string_view> left_to_its_delete = std::nullopt);

// For the user's new delete of `meeting_id`: settles the record an earlier
// delete of it left, as above. `finished` when that delete is finished now
// (the meeting's rows are gone), `none` when there is nothing left of it
// (no record, or its meeting stays whole): the new delete goes on. The
// error, the record kept, when part of the meeting is or may be in the
// trash and the rest cannot follow now; it says how to go on. A record that
// proves nothing and cannot be settled is set aside, with a warning.
enum class EarlierDelete { none, finished };
std::expected<EarlierDelete, std::string> settle_earlier_delete(const persistence::Database& db,
                                                                std::string_view meeting_id);

}  // namespace sorvanta::meetings
