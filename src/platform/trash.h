#pragma once
// The desktop trash (freedesktop.org Trash specification), so that a user
// can still restore what the program removed.
//
// An item on the home trash's device goes to the home trash:
// $XDG_DATA_HOME/Trash when that variable is set to an absolute path, else
// $HOME/.local/share/Trash. An item on another device goes to the trash of
// its mount's top directory: $topdir/.Trash/$uid when .Trash is a real
// folder with the sticky bit, else $topdir/.Trash-$uid (created 0700,
// refused when it is a link or not the user's). Nothing is ever copied: an
// item that cannot be renamed into a trash stays where it is.
//
// The info file "info/<name>.trashinfo" is claimed first with O_EXCL, then
// the item is renamed to "files/<name>" without replacing anything there;
// a name whose info file or entry is taken (an entry put there by hand or
// by a script may have no info file) moves on to "<name>.2", "<name>.3",
// ... Links are moved as links, never followed. The optional size cache is
// not written. The info file is the move's claim on the name (whatever
// follows the trash's rules makes one before it puts an item there), so
// where renames take no flags the rename is a look at the name and a plain
// rename, and no stop leaves anything but the item, under one name, and
// perhaps the info file. Each move's info file carries, beside the keys
// the trash reads, a key of its own with a random value
// ("X-Sorvanta-Move="), which other implementations ignore: no other move
// writes the same text, so that a mover that wants to settle a stop knows
// its own info file. It is told each claim before it is made.
#include "platform/files.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace sorvanta::platform {

// A move's claim on a name in a trash: the info file
// "<trash>/info/<name>.trashinfo" with the text `info`, which the move makes
// exclusively before its item takes "<trash>/files/<name>"; `item` is which
// entry the item was when the claim was made, just before the move, and
// `traits` what of it outlasts a remount (none in claims written before
// they were recorded).
struct TrashClaim {
    std::filesystem::path trash;
    std::string name;
    std::string info;
    EntryIdentity item;
    std::optional<EntryTraits> traits;
    bool operator==(const TrashClaim&) const = default;
};
// Told each claim before its info file is made, so that the mover can write
// it down (durably) and settle a stop later; an error stops the move there,
// with that error.
using BeforeClaim = std::function<std::expected<void, std::string>(const TrashClaim&)>;

// Moves `item` to the trash; returns its new path, or the reason as text.
std::expected<std::filesystem::path, std::string> move_to_trash(const std::filesystem::path& item,
                                                                const BeforeClaim& before_claim = {});

// What became of the claim of a move whose process is gone, when the info
// file at the claim's name holds the claim's very text (the move's own,
// which no other move writes); otherwise the claim names nothing of the
// move, and that info file, or none, is left as it is (`not_moved`).
//   moved        the entry under the name in files/ is the item claimed:
//                the very entry, or, on a file system mounted again since
//                (a new device number), one with the item's traits
//   not_moved    nothing is under the name: the move stopped before its
//                item went, and its info file, which names nothing, is
//                removed
//   other_entry  another entry is under the name: the item saved anew
//                before it went (a new inode), or moved on a mount that
//                gives new inode numbers, or someone else's put there
//                against the trash's rules. Only the mover can tell from
//                what the entry holds; nothing is removed.
struct ClaimOutcome {
    enum class Kind { moved, not_moved, other_entry };
    Kind kind = Kind::not_moved;
    std::filesystem::path entry;  // moved, other_entry: "<trash>/files/<name>"
    bool operator==(const ClaimOutcome&) const = default;
};
// The reason when the trash cannot be looked at.
std::expected<ClaimOutcome, std::string> settle_trash_claim(const TrashClaim& claim);

// The same for a claim whose item is known not to have gone (it is still
// in its place, the very entry claimed): the move's own info file goes,
// whatever is under the name; another's, or none, is left as it is. The
// reason when the info file cannot be looked at or removed.
std::expected<void, std::string> withdraw_trash_claim(const TrashClaim& claim);

// The trash folder of a mount's top directory for `uid`, created as needed
// (with its files/ and info/), or why none may be used.
std::expected<std::filesystem::path, std::string> top_directory_trash(const std::filesystem::path& topdir, uid_t uid);

// The home trash folder (not created).
std::expected<std::filesystem::path, std::string> home_trash_dir();

// "Path=" value: every byte percent-encoded except unreserved characters and "/".
std::string trash_path_encode(std::string_view path);
// The path a "Path=" value names; a "%" not followed by two hex digits
// stands for itself.
std::string trash_path_decode(std::string_view value);


// Where the trash keeps `item`: the entry of the home trash or of the trash
// of the mount `item` was on (its device is `identity`'s) that is the entry
// `identity` names and whose info file records `item` as the place it came
// from. This is the proof that `item` went to the trash, not merely away:
// none when no trash holds it (nor when that mount is gone, as with a drive
// not mounted), the reason when a trash cannot be looked through. `item`'s
// folder is resolved as the trash resolved it (its links followed); a
// folder removed since is taken as written from the nearest folder above
// it that is still there.
std::expected<std::optional<std::filesystem::path>, std::string> find_in_trash(const std::filesystem::path& item,
                                                                               const EntryIdentity& identity);

}  // namespace sorvanta::platform
