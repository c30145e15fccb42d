#pragma once
// Reading a list folder at start-up (`DictionaryManager::initialize` lives in
// startup.cpp beside it).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::dictionary {

template <typename List>
struct LoadedList {
    List list;
    std::string file_name;       // "work.md"; empty when the name is not UTF-8
    std::filesystem::path path;  // the file it was read from, raw bytes
};

// What a read of a list folder left out, for the caller to judge.
struct FolderGaps {
    // The first read error of a regular file that is there but cannot be
    // read now ("Failed to read list file: {}", the error naming the file):
    // it may hold a list.
    std::string unreadable;
    // Whether any "*.md" entry was left out for a read error (such a file,
    // or one that is not UTF-8, a link that leads nowhere, a folder): the
    // saved order keeps the ids it cannot match to a list.
    bool missed = false;
    // One list file under two names, left by a rename of an earlier version
    // (a link, then an unlink) stopped halfway: the name read, and the
    // other.
    struct SecondName {
        std::filesystem::path kept;
        std::filesystem::path other;
    };
    std::vector<SecondName> second_names;
};

// Every "*.md" entry of `folder`, in the order the system lists them, parsed
// with `parser`. Each list goes by an id no other list of the folder goes
// by: the one its text names, or one derived from its file
// (`unique_list_ids`, which gets the folder's real path and `saved_order`,
// the ids of its saved list order). A missing folder gives nothing; an entry
// that cannot be read (or is not UTF-8) is skipped, with a warning when
// `warn` is set (a folder read again in the same run says nothing new), and
// noted in `gaps` when given. Of one list file under two names, the name the
// list's own name gives is read, the other noted. Errors: "Failed to read
// directory {}: {}", "Failed to read directory entry: {}".
template <typename List>
std::expected<std::vector<LoadedList<List>>, std::string> load_list_folder(
    const std::filesystem::path& folder, List (*parser)(std::string_view, std::optional<std::string_view>),
    std::span<const std::string> saved_order, bool warn = true, FolderGaps* gaps = nullptr);

// Removes the second names load_list_folder noted, each only while it still
// names the file its kept name names (so the file stays): the caller holds
// the store's lock, under which every rename of a list file runs. Returns
// how many went.
std::size_t remove_second_names(const std::vector<FolderGaps::SecondName>& second_names);

// Whether `name` is that of a list folder being built at start-up before it
// is renamed into place (".dictionary.{uuid}.tmp", ".replacements.{uuid}.tmp").
bool is_list_folder_build_name(std::string_view name);

}  // namespace sorvanta::dictionary
