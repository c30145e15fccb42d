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
// a taken name moves on to "<name>.2", "<name>.3", ... Links are moved as
// links, never followed. The optional size cache is not written. The info
// file is the move's claim on the name (whatever follows the trash's rules
// makes one before it puts an item there), so where renames take no flags
// the rename is a look at the name and a plain rename, and no stop leaves
// anything but the item, under one name, and perhaps the info file. A mover
// that wants to settle a stop is told each claim before it is made.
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
// exclusively before its item takes "<trash>/files/<name>".
struct TrashClaim {
    std::filesystem::path trash;
    std::string name;
    std::string info;
    bool operator==(const TrashClaim&) const = default;
};
// Told each claim before its info file is made, so that the mover can write
// it down (durably) and settle a stop later; an error stops the move there,
// with that error.
using BeforeClaim = std::function<std::expected<void, std::string>(const TrashClaim&)>;

// Moves `item` to the trash; returns its new path, or the reason as text.
std::expected<std::filesystem::path, std::string> move_to_trash(const std::filesystem::path& item,
                                                                const BeforeClaim& before_claim = {});

// What became of the claim of a move whose process is gone: when the info
// file at the claim's name holds the claim's very text, the move made it,
// and then an entry under the name in files/ is the item it moved (its
// path is returned); with nothing there the move stopped before the item
// went, and the info file, which names nothing, is removed. None too when
// no such info file is there (never made, or gone since: the item restored,
// the trash emptied). The reason when the trash cannot be looked at.
std::expected<std::optional<std::filesystem::path>, std::string> settle_trash_claim(const TrashClaim& claim);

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

// Which entry of a file system something is, whatever its name: its device
// and inode as lstat gives them (a link is itself). A move to the trash is
// a rename and keeps both.
struct EntryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const EntryIdentity&) const = default;
};
std::optional<EntryIdentity> identity_of(const std::filesystem::path& path);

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
