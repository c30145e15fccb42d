#pragma once
// The vocabulary and snippet lists of one data directory, held in memory for
// one command. Every change of a vocabulary list is written to its file
// before the operation returns; nothing is flushed later.
//
// Files, all under the data directory: "dictionary/" (one vocabulary list
// per file), "replacements/" (one snippet list per file), and the saved list
// orders "dictionary_list_order.json" and "replacement_list_order.json".
// Every file is written atomically (a ".tmp" file in the same folder, then a
// rename); a new file gets mode 0600, a new folder 0700.
//
// The data directory is shared with the desktop application and other runs
// of this program. Each of the two stores has a lock file in the data
// directory: "dictionary.lock" for the vocabulary lists with their order
// file, "replacements.lock" for the snippet lists with theirs. Every change
// holds its store's lock while it reads the store again, applies itself to
// what it read and writes; reading only takes no lock and writes nothing
// (start-up saves an order file only when the file does not hold the order
// already). The operations below take the lock themselves; no operation
// holds both.
//
// In-process locks: `lists`, `snippet_lists`, the list files and
// `snippet_files` each sit behind a shared mutex of their own. No operation
// holds two of them at once, except the start-up summary (lists, then
// snippet lists) and the snippet index rebuild (the cache lock, then snippet
// lists inside it).
#include "features/dictionary/lists.h"
#include "features/dictionary/snippet_index.h"
#include "features/dictionary/startup.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvanta::dictionary {

using Outcome = std::expected<void, std::string>;

inline constexpr const char* kDictionaryFolder = "dictionary";
inline constexpr const char* kReplacementsFolder = "replacements";
inline constexpr const char* kDictionaryOrderFile = "dictionary_list_order.json";
inline constexpr const char* kReplacementOrderFile = "replacement_list_order.json";
inline constexpr const char* kDictionaryLockFile = "dictionary.lock";
inline constexpr const char* kReplacementsLockFile = "replacements.lock";

class DictionaryManager {
public:
    // Touches no file; `initialize` does the start-up.
    explicit DictionaryManager(std::filesystem::path data_dir);

    // Prepares and migrates the folders, reads every list file, saves the
    // order files where they do not hold the order, merges the built-in
    // snippet lists and reads the snippet context's texts (the index is
    // built by the first `snippet_context`). Called once, before any other
    // operation.
    Outcome initialize();

    // Every change reads the vocabulary lists again under the store's lock
    // and works on what it read.
    Outcome add_entry(std::string_view list_id, std::string_view word, bool enabled);
    Outcome update_entry(std::string_view list_id, std::size_t index, std::optional<std::string_view> word,
                         std::optional<bool> enabled);
    Outcome delete_entry(std::string_view list_id, std::size_t index);
    // The entry found by word (`find_list_entry`) in the lists as read under
    // the lock, then deleted or enabled/disabled: the errors of
    // `find_list_entry`, then those of `delete_entry` and `update_entry`.
    Outcome delete_entry_by_word(std::string_view list_id, std::string_view word);
    Outcome set_entry_enabled_by_word(std::string_view list_id, std::string_view word, bool enabled);
    std::expected<DictionaryList, std::string> create_list(std::string name, std::string description);
    Outcome update_list_metadata(std::string_view id, std::optional<std::string> name,
                                 std::optional<std::string> description, std::optional<bool> enabled);
    Outcome delete_list(std::string_view id);
    // A copy of the first list with exactly this id.
    std::optional<DictionaryList> get_list(std::string_view id) const;
    // One summary per vocabulary list, in memory order.
    std::vector<DictionaryListSummary> list_summaries() const;

    // Merges the built-in snippet lists into the snippet lists (replacing any
    // list that carries a reserved id) and sorts them; saves their order
    // (under the store's lock, from the lists read again) when the order file
    // does not hold it. A save that fails stops start-up, as the save of the
    // snippet order before the merge would.
    Outcome ensure_built_in_lists();
    // The date, time, language and the index of the enabled snippets; the
    // index is rebuilt only after the snippet lists changed.
    SnippetContext snippet_context();

    const std::filesystem::path& data_dir() const { return data_dir_; }
    std::vector<DictionaryList> lists() const;
    std::vector<ReplacementList> snippet_lists() const;
    std::map<std::string, std::string> snippet_files() const;
    std::uint64_t snippet_generation() const { return snippet_generation_.load(); }

private:
    // A vocabulary list with the file it was read from or last written to
    // (raw bytes; empty when it has none yet).
    struct StoredList {
        DictionaryList list;
        std::filesystem::path own_file;
    };

    // Writes `list` and removes its previous own file when the name changed;
    // returns the file now written.
    std::expected<std::filesystem::path, std::string> write_list_file(const DictionaryList& list,
                                                                       const std::filesystem::path& own_file);
    // Records the file a list (the first with this id) was written to.
    void set_own_file(std::string_view id, const std::filesystem::path& file);
    // Runs `change` on the first list with `id` under the write lock, stamps
    // it and writes it.
    template <typename Change>
    Outcome change_list(std::string_view id, Change&& change);
    // Runs `op` holding the vocabulary store's lock, after reading the lists
    // again.
    template <typename Op>
    auto with_vocabulary_store(Op&& op) -> decltype(op());
    Outcome delete_entry_at(std::string_view list_id, std::size_t index);
    Outcome update_entry_at(std::string_view list_id, std::size_t index, std::optional<std::string_view> word,
                            std::optional<bool> enabled);

    std::filesystem::path dictionary_folder() const { return data_dir_ / kDictionaryFolder; }
    // Read the folder and its order file into memory; they write nothing.
    Outcome load_vocabulary_lists();
    // Removes the second names of list files that renames of earlier
    // versions stopped halfway left in the folder, as the last read found
    // them, holding the store's lock; `locked`: the caller holds it, and
    // that read was made under it.
    Outcome remove_vocabulary_second_names(bool locked);
    Outcome load_snippet_lists();
    void merge_built_in_lists();
    std::vector<std::string> vocabulary_ids() const;
    std::vector<std::string> snippet_ids() const;
    // Saves the vocabulary order when its file does not hold it, under the
    // store's lock from the lists read again.
    Outcome save_vocabulary_order_if_changed();
    void log_summary() const;

    std::filesystem::path data_dir_;
    // Whether a folder was read before: its unreadable files were reported.
    std::atomic<bool> vocabulary_read_{false};
    std::atomic<bool> snippets_read_{false};

    mutable std::shared_mutex lists_mutex_;
    std::vector<StoredList> lists_;
    // What the last read of the vocabulary lists left out. Its `unreadable`
    // also says why the order file could not be read: a change made from
    // such a read would drop what it missed.
    FolderGaps vocabulary_gaps_;
    std::string vocabulary_unreadable() const {
        std::shared_lock lock(lists_mutex_);
        return vocabulary_gaps_.unreadable;
    }
    bool vocabulary_missed() const {
        std::shared_lock lock(lists_mutex_);
        return vocabulary_gaps_.missed;
    }

    mutable std::shared_mutex snippet_lists_mutex_;
    std::vector<ReplacementList> snippet_lists_;
    // The same for the snippet lists.
    FolderGaps snippet_gaps_;
    std::string snippets_unreadable() const {
        std::shared_lock lock(snippet_lists_mutex_);
        return snippet_gaps_.unreadable;
    }
    bool snippets_missed() const {
        std::shared_lock lock(snippet_lists_mutex_);
        return snippet_gaps_.missed;
    }

    mutable std::shared_mutex list_files_mutex_;
    std::map<std::string, std::string> list_files_;

    mutable std::shared_mutex snippet_files_mutex_;
    std::map<std::string, std::string> snippet_files_;

    std::atomic<std::uint64_t> snippet_generation_{0};
    mutable std::shared_mutex snippet_cache_mutex_;
    std::uint64_t cached_generation_ = 0;
    std::shared_ptr<const SnippetIndex> cached_index_;
};

DictionaryListSummary summary_of(const DictionaryList& list);

// Saved list orders: a JSON array of ids, two-blank indentation, no final
// line feed ("[]" when empty).
Outcome save_list_order(const std::filesystem::path& path, std::span<const std::string> ids);
template <typename Entry>
Outcome save_list_order_of(const std::filesystem::path& path, std::span<const BasicList<Entry>> lists) {
    std::vector<std::string> ids;
    ids.reserve(lists.size());
    for (const auto& list : lists) ids.push_back(list.id);
    return save_list_order(path, ids);
}
// The ids of a saved order; empty for a missing, unreadable or malformed file.
std::vector<std::string> read_list_order(const std::filesystem::path& path);
// The same, with an error when the file is there but cannot be read (one
// that is not UTF-8 reads as no order).
std::expected<std::vector<std::string>, std::string> load_list_order(const std::filesystem::path& path);
// Whether `error`, from reading `path`, is that of a file that may hold what
// was to be read but cannot be read now: not one that is not UTF-8, a link
// that leads nowhere, a folder or a pipe.
bool is_unreadable_file(const std::filesystem::path& path, std::string_view error);
// `ids` (the lists as read, in display order) with every id of `saved` that
// has no list among them put back after the saved id before it: a list whose
// file cannot be read keeps its place. New ids stay where `ids` has them, at
// the end.
std::vector<std::string> merge_list_order(std::span<const std::string> saved, std::span<const std::string> ids);
// The order a save of `ids` writes to the order file `path`: the ids of the
// lists present, less `removed` (the list the user deletes). With
// `keep_absent` (the read of the lists left out a file it could not read,
// which may hold any of them) the file's ids without a list keep their
// places too (`merge_list_order`). None when there is nothing to write: the
// file holds that order already, or it is there but cannot be read or
// parsed (unreadable, not UTF-8, malformed, a link that leads nowhere),
// which is never replaced.
std::optional<std::vector<std::string>> list_order_to_save(const std::filesystem::path& path,
                                                           std::span<const std::string> ids,
                                                           std::string_view removed = {}, bool keep_absent = false);
// Writes `list_order_to_save`'s order when there is one.
Outcome update_list_order(const std::filesystem::path& path, std::span<const std::string> ids,
                          std::string_view removed = {}, bool keep_absent = false);
// Id -> position; an id listed twice keeps its last position.
using ListPositions = std::unordered_map<std::string, std::size_t>;
ListPositions list_positions(std::span<const std::string> ids);

// Display order: the Default list first, then (with `built_ins_first`) the
// built-in lists, then by saved position, then by name, creation time and id.
struct ListSortKey {
    std::string_view id;
    std::string_view name;
    std::string_view created_at;
};
bool compare_list_keys(const ListPositions& positions, const ListSortKey& a, const ListSortKey& b, bool built_ins_first);
template <typename List>
bool compare_lists_for_display(const ListPositions& positions, const List& a, const List& b,
                               bool built_ins_first = true) {
    return compare_list_keys(positions, {a.id, a.name, a.created_at}, {b.id, b.name, b.created_at}, built_ins_first);
}
// A stable sort of the snippet lists by the saved order of
// "replacement_list_order.json" in `data_dir`.
void sort_lists_by_saved_order(const std::filesystem::path& data_dir, std::vector<ReplacementList>& lists);

// The position of the first entry whose word equals `word` with A-Z folded
// (same byte length, other bytes equal). Errors: "Dictionary list not found:
// {}", "Dictionary entry not found: {}".
std::expected<std::size_t, std::string> find_list_entry(const DictionaryManager& manager, std::string_view list_id,
                                                        std::string_view word);

// The file name a vocabulary list gets by the naming rule, given a test of
// whether a name is taken: for the Default list `own_name`, the file it was
// read from, when it has one, else "default.md"; for any other list the stem
// of its name. A name that is taken (by another list, or by a file no list
// owns) is never chosen: the stem with a suffix from its id is, then that
// with a counter.
std::string choose_list_file_name(const DictionaryList& list, const std::function<bool(const std::string&)>& taken,
                                  std::string_view own_name = {});
// Whether the naming rule gives a list with this id and name the file name
// `file_name` when the names before it are taken: the file the program
// writes such a list to, rather than a copy under a name of the user's.
bool is_list_file_name_of(std::string_view id, std::string_view name, std::string_view file_name);
// The id's first eight characters, keeping only ASCII letters, digits and "-".
std::string file_name_suffix(std::string_view id);

}  // namespace sorvanta::dictionary
