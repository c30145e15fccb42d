#pragma once
// The ids the lists of one list folder go by. A list file names its id in its
// front matter; one that names none (written by hand) goes by an id derived
// from which file it is, until its first write stores it there. Within a
// folder no two lists go by one id, and every read of an unchanged folder
// gives each list the same id. Everything here is pure.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::dictionary {

// The id derived for the file `file_name` of the list folder whose real path
// is `folder` ("/home/me/.local/share/sorvanta/dictionary", "work.md"), raw
// bytes both: a name-based UUID of their SHA-256 digest (version 8, lower-case
// hyphenated), and past round 0 of the round's number too, the next id to try
// when the one before is another list's. The folder's real path makes the ids
// of two users' (or two data folders') files of one name differ.
std::string list_id_for_file(std::string_view folder, std::string_view file_name, std::size_t round = 0);

// What the ids of a folder's lists are chosen from, for one list file.
struct ListFileId {
    std::string_view file_name;  // raw bytes; unique within the folder
    std::string_view stored_id;  // the id its text names; empty when none
    // Its name is one the program gives its list (`is_list_file_name_of`):
    // of files naming one id, such a file is the list, the others copies.
    bool named_by_rule = false;
};

// How many of a file's derived ids are looked at for the one it went by
// before. Each past the first was taken because another list of the folder
// held every one before it, lists written from earlier files of that name.
inline constexpr std::size_t kRememberedRounds = 64;

// The id each of `files` goes by, in their order:
// - A stored id is the list's, unless another file names it too (a copy):
//   then the file named by the rule keeps it, else the one with the shorter
//   name, else the first in byte order. The others go by derived ids, as
//   files that name none do; their text is left as it is until a change of
//   their list writes it.
// - A file without an id of its own takes, of its derived ids no other list
//   holds, the latest of the first `kRememberedRounds` that `saved_order`
//   (the folder's saved list order) holds, which is the one it went by
//   before, else the first. So its id stays when a list that held an earlier
//   one goes (or cannot be read for a while). Files are taken in byte order
//   of their names, so the choice never depends on the order a folder is
//   listed in.
std::vector<std::string> unique_list_ids(std::string_view folder, std::span<const ListFileId> files,
                                         std::span<const std::string> saved_order);

}  // namespace sorvanta::dictionary
