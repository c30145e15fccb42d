#pragma once
// Reading a list folder at start-up (`DictionaryManager::initialize` lives in
// startup.cpp beside it).
#include <cstddef>
#include <expected>
#include <filesystem>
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

// Every "*.md" entry of `folder`, in the order the system lists them, parsed
// with `parser`. A missing folder gives nothing; a file that cannot be read
// (or is not UTF-8) is skipped, with a warning when `warn` is set (a folder
// read again in the same run says nothing new); the first read failure's
// text also goes to `unreadable` when given. Errors: "Failed to read
// directory {}: {}", "Failed to read directory entry: {}".
//
// What a rename of a list file stopped halfway left is no list, and is
// neither read nor warned about: the placeholder at the new name (where
// renames take no flags), and a second name of one list file (a rename by
// link and unlink of earlier versions: the name the list's own name gives
// is read, the other is not). Such entries go to `leftovers` when given,
// for remove_list_leftovers.
template <typename List>
std::expected<std::vector<LoadedList<List>>, std::string> load_list_folder(
    const std::filesystem::path& folder, List (*parser)(std::string_view), bool warn = true,
    std::string* unreadable = nullptr, std::vector<std::filesystem::path>* leftovers = nullptr);

// Removes the leftovers load_list_folder named, each only while it still is
// one (a placeholder, or a second name of a file that keeps another): the
// caller holds the store's lock, under which every rename of a list file
// runs. Returns how many went.
std::size_t remove_list_leftovers(const std::vector<std::filesystem::path>& leftovers);

// Whether `name` is that of a list folder being built at start-up before it
// is renamed into place (".dictionary.{uuid}.tmp", ".replacements.{uuid}.tmp").
bool is_list_folder_build_name(std::string_view name);

}  // namespace sorvanta::dictionary
