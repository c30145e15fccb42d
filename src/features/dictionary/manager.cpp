/*
 * Keeps the vocabulary lists in memory, each with the file it was read from or last written to,
 * and writes every list as its own Markdown file in the dictionary folder, with a JSON order file
 * alongside. Every public change takes the store lock file and reloads the lists
 * (with_vocabulary_store), edits one list under lists_mutex_ and stamps updated_at (change_list),
 * then writes the list outside that lock (write_list_file) and records the path it landed in. File
 * names come from the list name, falling back to an id suffix and then a counter. The order-file
 * helpers read, merge and rewrite saved orders only when what they hold is known, and the snippet
 * index is cached against a generation counter.
 */
#include "features/dictionary/manager.h"

#include "features/dictionary/list_markdown.h"
#include "features/markdown/store_file.h"
#include "platform/text.h"
#include "platform/files.h"
#include "platform/ids.h"
#include "platform/time.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace sorvanta::dictionary {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "sorvanta::dictionary";
constexpr const char* kListNotFound = "Dictionary list not found";

// Works on a const or non-const slot container and returns the matching iterator, or end() when no
// slot has the id.
template <typename Slots>
auto find_list(Slots& slots, std::string_view id) {
    return std::find_if(slots.begin(), slots.end(), [&](const auto& slot) { return slot.list.id == id; });
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The front matter is written verbatim: a line break would let a name add
// keys of its own ("id: ...", "enabled: false") to the file.
Outcome check_single_line(const std::optional<std::string>& name, const std::optional<std::string>& description) {
    // An absent name or description passes; only a given one is checked.
    if (name && has_line_break(*name)) return std::unexpected("Dictionary list names cannot contain line breaks");
    if (description && has_line_break(*description))
        return std::unexpected("Dictionary list descriptions cannot contain line breaks");
    return {};
}

}  // namespace

DictionaryManager::DictionaryManager(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

// ------------------------------------------------------------ list files

std::string file_name_suffix(std::string_view id) {
    // Reads at most the first 8 code points of the id and keeps those that are single-byte ASCII
    // letters, digits or "-". Any other code point uses up one of the 8 but adds nothing. Example:
    // an id starting "1234abcd-" gives "1234abcd".
    std::string suffix;
    std::size_t pos = 0;
    for (int count = 0; count < 8 && pos < id.size(); ++count) {
        const std::size_t at = pos;
        platform::next_code_point(id, pos);
        // A multi-byte code point is skipped whole, so no partial UTF-8 sequence enters the file
        // name.
        if (pos - at != 1) continue;
        const char c = id[at];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') suffix += c;
    }
    return suffix;
}

namespace {

// The stem of the file a list with this id and name is written to first.
std::string rule_stem(std::string_view id, std::string_view name) {
    // The Default list always stems to "default", whatever its name.
    return id == DEFAULT_LIST_ID ? "default" : list_file_stem(name);
}

// The stem with the id suffix, for when the stem's name is taken.
std::string rule_base(std::string_view id, const std::string& stem) {
    const std::string suffix = file_name_suffix(id);
    // An id with no usable character gives no suffix, and the plain stem serves again as the base.
    return suffix.empty() ? stem : stem + "-" + suffix;
}

}  // namespace

std::string choose_list_file_name(const DictionaryList& list, const std::function<bool(const std::string&)>& taken,
                                  std::string_view own_name) {
    // The Default list's name never changes its file: it stays in the one it
    // was read from, which may be a link into a synced folder.
    if (list.id == DEFAULT_LIST_ID && !own_name.empty()) return std::string(own_name);
    // Tries stem.md, then base.md, then base-2.md, base-3.md and so on, until the predicate
    // reports a name free. Example: a list named "Work" with an id starting "ab12cd34" gets
    // "work.md", else "work-ab12cd34.md", else "work-ab12cd34-2.md".
    const std::string stem = rule_stem(list.id, list.name);
    std::string name = stem + ".md";
    if (!taken(name)) return name;
    const std::string base = rule_base(list.id, stem);
    name = base + ".md";
    // Beyond the id suffix only when that name is taken too: a file of a
    // list the program could not read is never overwritten.
    for (int n = 2; taken(name); ++n) name = base + "-" + std::to_string(n) + ".md";
    return name;
}

// Accepts exactly the names choose_list_file_name builds for this id and name (a Default list kept
// under another name aside): stem.md, base.md, or base-N.md with N from 2 and no leading zero.
// Example: "work-ab12cd34-10.md" matches; "-1" and "-02" endings do not.
bool is_list_file_name_of(std::string_view id, std::string_view name, std::string_view file_name) {
    if (!file_name.ends_with(".md")) return false;
    std::string_view rest = file_name.substr(0, file_name.size() - 3);
    const std::string stem = rule_stem(id, name);
    if (rest == stem) return true;
    const std::string base = rule_base(id, stem);
    // When the suffix is empty, the base equals the stem; the exact stem already returned above,
    // so only counter names can still match.
    if (!rest.starts_with(base)) return false;
    rest.remove_prefix(base.size());
    if (rest.empty()) return true;
    // "-" and a counter from 2.
    if (rest.size() < 2 || rest[0] != '-' || rest[1] == '0' || (rest.size() == 2 && rest[1] == '1')) return false;
    return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<fs::path, std::string> DictionaryManager::write_list_file(const DictionaryList& list,
                                                                         const fs::path& own_file) {
    // The folder is created with owner-only access before any name is chosen.
    const fs::path folder = dictionary_folder();
    if (auto made = platform::create_dirs(folder, 0700); !made)
        return std::unexpected("Failed to create dictionary directory: " + made.error());
    std::string name;
    {
        std::shared_lock lock(list_files_mutex_);
        // A candidate is taken when another list id already holds it in list_files_, or when any
        // file or link exists at that path, unless that path is the list's own file. The own
        // file's name is offered to the Default rule only when the file lies directly in this
        // folder; otherwise the Default list is named "default.md".
        name = choose_list_file_name(list, [&](const std::string& candidate) {
            for (const auto& [id, file] : list_files_) {
                if (id != list.id && file == candidate) return true;
            }
            const fs::path path = folder / candidate;
            if (path == own_file) return false;
            std::error_code ec;
            // symlink_status makes even a link that leads nowhere count as taken.
            return fs::exists(fs::symlink_status(path, ec));
        }, own_file.parent_path() == folder ? own_file.filename().string() : std::string());
    }
    const fs::path target = folder / name;
    const std::string text = render_dictionary_list_markdown(list);
    std::error_code ec;
    // The write-then-rename branch is used only when an own file exists directly in this folder
    // under another name and is a regular file, following links; otherwise a new file is written.
    if (!own_file.empty() && own_file != target && own_file.parent_path() == folder &&
        fs::is_regular_file(fs::status(own_file, ec))) {
        // A list that changes its file name: the new text goes over its file,
        // which then takes the new name in one step, so a run stopped in
        // between leaves the list once, under one name or the other. When
        // the name cannot be taken that way, the list keeps its old one. A
        // file that is a link is written through it and the link renamed, so
        // the file it leads to keeps getting the list's changes.
        if (auto written = platform::write_file_atomic(own_file, text); !written)
            return std::unexpected("Failed to write dictionary list: " + written.error());
        std::unique_lock lock(list_files_mutex_);
        // When the rename does not succeed, the old file, which already holds the new text, stays
        // the list's file both in list_files_ and in the returned path.
        const bool renamed = platform::rename_no_replace(own_file, target).has_value();
        list_files_[list.id] = renamed ? name : own_file.filename().string();
        return renamed ? target : own_file;
    }
    // The new file first: a failed write leaves the old one as it was.
    if (auto written = platform::write_file_atomic(target, text); !written)
        return std::unexpected("Failed to write dictionary list: " + written.error());
    std::unique_lock lock(list_files_mutex_);
    // The old file is removed only after the new one has been written, and only while list_files_
    // is locked. A failed removal is ignored, and the old file stays on disk.
    if (!own_file.empty() && own_file != target) (void)platform::remove_file(own_file);
    list_files_[list.id] = name;
    return target;
}

// Does nothing when the list is no longer in memory.
void DictionaryManager::set_own_file(std::string_view id, const fs::path& file) {
    std::unique_lock lock(lists_mutex_);
    if (auto it = find_list(lists_, id); it != lists_.end()) it->own_file = file;
}

// change edits the list in place under the exclusive lock, and an error from it returns before
// updated_at is touched or anything is written. The file is written from a copy after the lock is
// released, and then the path it landed in is recorded.
template <typename Change>
Outcome DictionaryManager::change_list(std::string_view id, Change&& change) {
    DictionaryList copy;
    fs::path own_file;
    {
        std::unique_lock lock(lists_mutex_);
        auto it = find_list(lists_, id);
        if (it == lists_.end()) return std::unexpected(kListNotFound);
        if (auto changed = change(it->list); !changed) return changed;
        // Every successful change, even one that alters no field, stamps a new updated_at.
        it->list.updated_at = platform::current_time_text();
        copy = it->list;
        own_file = it->own_file;
    }
    auto written = write_list_file(copy, own_file);
    if (!written) return std::unexpected(written.error());
    set_own_file(id, *written);
    return {};
}

template <typename Op>
auto DictionaryManager::with_vocabulary_store(Op&& op) -> decltype(op()) {
    // The lock object lives until the function returns, so op runs while the store lock is held.
    // Op runs only after a fresh load and only when no list file was left unread; each failure
    // returns its message instead.
    auto lock = markdown::lock_store(data_dir_ / kDictionaryLockFile);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto loaded = load_vocabulary_lists(); !loaded) return std::unexpected(std::move(loaded.error()));
    (void)remove_vocabulary_second_names(true);
    if (auto missed = vocabulary_unreadable(); !missed.empty()) return std::unexpected(std::move(missed));
    return op();
}

// ------------------------------------------------------------ entries

Outcome DictionaryManager::add_entry(std::string_view list_id, std::string_view word, bool enabled) {
    // Validation runs before the store is locked, so a bad word fails without touching any file.
    // Duplicates are found by comparing full lower-cased forms, so "Cat" is refused while "cat" is
    // present.
    auto normalised = validate_dictionary_entry(word);
    if (!normalised) return std::unexpected(normalised.error());
    const std::string lower = platform::to_lower_full(*normalised);
    auto result = with_vocabulary_store([&] {
        return change_list(list_id, [&](DictionaryList& list) -> Outcome {
            for (const auto& entry : list.entries) {
                if (platform::to_lower_full(entry.word) == lower)
                    return std::unexpected("Word already exists in dictionary");
            }
            list.entries.push_back({*normalised, enabled});
            return {};
        });
    });
    if (result) SV_LOG_DEBUG(kLog, "Added entry to dictionary list {}", list_id);
    return result;
}

Outcome DictionaryManager::update_entry(std::string_view list_id, std::size_t index,
                                        std::optional<std::string_view> word, std::optional<bool> enabled) {
    return with_vocabulary_store([&] { return update_entry_at(list_id, index, word, enabled); });
}

Outcome DictionaryManager::update_entry_at(std::string_view list_id, std::size_t index,
                                           std::optional<std::string_view> word, std::optional<bool> enabled) {
    auto result = change_list(list_id, [&](DictionaryList& list) -> Outcome {
        // The index is checked against the list as just reloaded, not as the caller last saw it.
        if (index >= list.entries.size()) return std::unexpected("Index out of bounds");
        if (word) {
            auto normalised = validate_dictionary_entry(*word);
            if (!normalised) return std::unexpected(normalised.error());
            const std::string lower = platform::to_lower_full(*normalised);
            // The entry being edited is skipped, so changing only the letter case of its own word
            // is allowed.
            for (std::size_t i = 0; i < list.entries.size(); ++i) {
                if (i != index && platform::to_lower_full(list.entries[i].word) == lower)
                    return std::unexpected("Word already exists in dictionary");
            }
            list.entries[index].word = std::move(*normalised);
        }
        if (enabled) list.entries[index].enabled = *enabled;
        return {};
    });
    if (result) SV_LOG_DEBUG(kLog, "Updated entry {} in dictionary list {}", index, list_id);
    return result;
}

Outcome DictionaryManager::delete_entry(std::string_view list_id, std::size_t index) {
    return with_vocabulary_store([&] { return delete_entry_at(list_id, index); });
}

Outcome DictionaryManager::delete_entry_at(std::string_view list_id, std::size_t index) {
    auto result = change_list(list_id, [&](DictionaryList& list) -> Outcome {
        if (index >= list.entries.size()) return std::unexpected("Index out of bounds");
        // Later entries move down by one, so any index a caller held for them now names the next
        // entry.
        list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(index));
        return {};
    });
    if (result) SV_LOG_DEBUG(kLog, "Deleted entry {} from dictionary list {}", index, list_id);
    return result;
}

Outcome DictionaryManager::delete_entry_by_word(std::string_view list_id, std::string_view word) {
    return with_vocabulary_store([&]() -> Outcome {
        // The lookup and the deletion run under the same store lock.
        auto index = find_list_entry(*this, list_id, word);
        if (!index) return std::unexpected(std::move(index.error()));
        return delete_entry_at(list_id, *index);
    });
}

Outcome DictionaryManager::set_entry_enabled_by_word(std::string_view list_id, std::string_view word, bool enabled) {
    return with_vocabulary_store([&]() -> Outcome {
        auto index = find_list_entry(*this, list_id, word);
        if (!index) return std::unexpected(std::move(index.error()));
        // Only enabled is passed, so the word stays as it is.
        return update_entry_at(list_id, *index, std::nullopt, enabled);
    });
}

// ------------------------------------------------------------ lists

std::expected<DictionaryList, std::string> DictionaryManager::create_list(std::string name, std::string description) {
    if (auto checked = check_single_line(name, description); !checked) return std::unexpected(checked.error());
    return with_vocabulary_store([&]() -> std::expected<DictionaryList, std::string> {
        DictionaryList list;
        // A new list always gets a new random id; its author stays empty.
        list.id = platform::new_uuid_v4();
        list.name = std::move(name);
        list.description = std::move(description);
        list.version = "1.0.0";
        list.created_at = platform::current_time_text();
        list.updated_at = list.created_at;
        list.enabled = true;
        // An empty own_file means there is no old file to rename or remove.
        auto written = write_list_file(list, {});
        if (!written) return std::unexpected(written.error());
        std::unique_lock lock(lists_mutex_);
        // The slot is added only after its file has been written, so a failed write leaves no list
        // in memory.
        lists_.push_back({list, *written});
        std::vector<std::string> ids;
        for (const auto& slot : lists_) ids.push_back(slot.list.id);
        // The order is rewritten from every id in memory; vocabulary_gaps_.missed as keep_absent
        // keeps ids from the saved order that were not loaded this time.
        if (auto saved = update_list_order(data_dir_ / kDictionaryOrderFile, ids, {}, vocabulary_gaps_.missed); !saved)
            return std::unexpected(saved.error());
        SV_LOG_DEBUG(kLog, "Created dictionary list: {}", list.id);
        return list;
    });
}

Outcome DictionaryManager::update_list_metadata(std::string_view id, std::optional<std::string> name,
                                                std::optional<std::string> description, std::optional<bool> enabled) {
    // The line-break check runs before the store is locked, so a bad name or description touches
    // no file.
    if (auto checked = check_single_line(name, description); !checked) return checked;
    auto result = with_vocabulary_store([&] {
        return change_list(id, [&](DictionaryList& list) -> Outcome {
            if (name) list.name = *name;
            if (description) list.description = *description;
            if (enabled) list.enabled = *enabled;
            return {};
        });
    });
    if (result) SV_LOG_DEBUG(kLog, "Updated dictionary list metadata: {}", id);
    return result;
}

Outcome DictionaryManager::delete_list(std::string_view id) {
    // This check runs before the store is locked, so the Default list is refused even when no list
    // is loaded.
    if (id == DEFAULT_LIST_ID) return std::unexpected("Cannot delete the Default list");
    // A list this manager read whose file is gone by now is deleted already.
    const bool known = get_list(id).has_value();
    return with_vocabulary_store([&]() -> Outcome {
        fs::path own_file;
        {
            std::unique_lock lock(lists_mutex_);
            auto it = find_list(lists_, id);
            // An id missing after the reload but known before it still goes on to leave the order
            // and list_files_.
            if (it == lists_.end() && !known) return std::unexpected(kListNotFound);
            if (it != lists_.end()) {
                own_file = it->own_file;
                lists_.erase(it);
            }
            std::vector<std::string> ids;
            for (const auto& slot : lists_) ids.push_back(slot.list.id);
            // The removed id is also dropped from the saved order, even where keep_absent would
            // otherwise keep it.
            if (auto saved = update_list_order(data_dir_ / kDictionaryOrderFile, ids, id, vocabulary_gaps_.missed); !saved)
                return saved;
        }
        // lists_mutex_ is released before list_files_mutex_ is taken, so the two are never held
        // together here.
        std::unique_lock lock(list_files_mutex_);
        list_files_.erase(std::string(id));
        std::error_code ec;
        // symlink_status makes a link count as present, even one leading nowhere.
        if (!own_file.empty() && fs::exists(fs::symlink_status(own_file, ec))) {
            if (auto removed = platform::remove_file(own_file); !removed)
                return std::unexpected("Failed to delete list file: " + removed.error());
        }
        SV_LOG_DEBUG(kLog, "Deleted dictionary list: {}", id);
        return {};
    });
}

std::optional<DictionaryList> DictionaryManager::get_list(std::string_view id) const {
    std::shared_lock lock(lists_mutex_);
    auto it = find_list(lists_, id);
    if (it == lists_.end()) return std::nullopt;
    // Returns a copy, so a caller never holds a reference into lists_.
    return it->list;
}

// The two flags are derived from the id here, not copied from the list.
DictionaryListSummary summary_of(const DictionaryList& list) {
    return {list.id,
            list.name,
            list.description,
            list.author,
            list.version,
            list.created_at,
            list.updated_at,
            static_cast<std::uint32_t>(list.entries.size()),
            list.enabled,
            list.id == DEFAULT_LIST_ID,
            is_built_in_list_id(list.id)};
}

std::vector<DictionaryListSummary> DictionaryManager::list_summaries() const {
    std::shared_lock lock(lists_mutex_);
    std::vector<DictionaryListSummary> summaries;
    summaries.reserve(lists_.size());
    for (const auto& slot : lists_) summaries.push_back(summary_of(slot.list));
    return summaries;
}

// Each list is copied while the shared lock is held.
std::vector<DictionaryList> DictionaryManager::lists() const {
    std::shared_lock lock(lists_mutex_);
    std::vector<DictionaryList> lists;
    for (const auto& slot : lists_) lists.push_back(slot.list);
    return lists;
}

std::vector<ReplacementList> DictionaryManager::snippet_lists() const {
    std::shared_lock lock(snippet_lists_mutex_);
    return snippet_lists_;
}

std::map<std::string, std::string> DictionaryManager::snippet_files() const {
    std::shared_lock lock(snippet_files_mutex_);
    return snippet_files_;
}

// ------------------------------------------------------------ snippet index

SnippetContext DictionaryManager::snippet_context() {
    std::shared_ptr<const SnippetIndex> index;
    while (!index) {
        {
            std::shared_lock lock(snippet_cache_mutex_);
            // Fast path: a cached index built from the current generation is shared without
            // rebuilding.
            if (cached_index_ && cached_generation_ == snippet_generation_.load()) index = cached_index_;
        }
        if (index) break;
        std::unique_lock lock(snippet_cache_mutex_);
        // Checked again under the exclusive lock, since another caller may have built the index
        // while this one waited.
        if (cached_index_ && cached_generation_ == snippet_generation_.load()) {
            index = cached_index_;
            break;
        }
        std::uint64_t generation = 0;
        std::vector<ReplacementEntry> entries;
        {
            std::shared_lock lists_lock(snippet_lists_mutex_);
            // The generation is read under the same lock as the entries, so it names the state the
            // entries were copied from.
            generation = snippet_generation_.load();
            entries = enabled_snippet_entries(snippet_lists_);
        }
        // The build runs while the cache is locked exclusively, so only one caller builds at a
        // time.
        auto built = std::make_shared<const SnippetIndex>(build_snippet_index(entries));
        // Lists changed while it was built: build again.
        if (snippet_generation_.load() != generation) continue;
        cached_generation_ = generation;
        cached_index_ = built;
        index = std::move(built);
    }
    // The date, time and language texts are fetched on every call; only the index is cached.
    auto texts = snippet_context_texts();
    return {std::move(texts.date), std::move(texts.time), std::move(texts.language), std::move(index)};
}

// ------------------------------------------------------------ order files

Outcome save_list_order(const fs::path& path, std::span<const std::string> ids) {
    // Writes the ids as a JSON array indented by two spaces and replaces the file atomically.
    if (auto made = platform::create_dirs(path.parent_path(), 0700); !made)
        return std::unexpected("Failed to create list order directory: " + made.error());
    std::string text;
    try {
        // dump throws on a string that is not valid UTF-8; that is reported as an error instead of
        // escaping.
        text = nlohmann::json(std::vector<std::string>(ids.begin(), ids.end())).dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("Failed to serialize list order: ") + e.what());
    }
    if (auto written = platform::write_file_atomic(path, text); !written)
        return std::unexpected("Failed to write list order: " + written.error());
    return {};
}

namespace {

// The ids of a saved order text; none for a malformed one.
std::optional<std::vector<std::string>> parse_saved_order(std::string_view text) {
    // Parsing with exceptions off yields a discarded value for malformed text.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& item : document) {
        // One item that is not a string rejects the whole order.
        if (!item.is_string()) return std::nullopt;
        ids.push_back(item.get<std::string>());
    }
    return ids;
}

}  // namespace

// An error counts as unreadable only when a regular file, followed through links, is at the path
// and the error is not kNotUtf8; a missing file or non-UTF-8 text is not unreadable.
bool is_unreadable_file(const fs::path& path, std::string_view error) {
    std::error_code ec;
    return error != markdown::kNotUtf8 && fs::is_regular_file(fs::status(path, ec));
}

// An unreadable regular file is an error; a missing or non-UTF-8 file, no text at all, or a
// malformed order gives an empty order.
std::expected<std::vector<std::string>, std::string> load_list_order(const fs::path& path) {
    auto text = markdown::read_store_text(path);
    if (!text && is_unreadable_file(path, text.error())) return std::unexpected(std::move(text.error()));
    if (!text || !*text) return std::vector<std::string>{};
    return parse_saved_order(**text).value_or(std::vector<std::string>{});
}

// Any error also gives an empty order.
std::vector<std::string> read_list_order(const fs::path& path) { return load_list_order(path).value_or(std::vector<std::string>{}); }

// Starts from ids in their order and inserts each saved id that is not among them right after the
// last saved id that was found, so saved neighbours stay together. Example: saved [a, x, b] and
// ids [b, a] give [b, a, x]: a is at 1, so x goes in at 2.
std::vector<std::string> merge_list_order(std::span<const std::string> saved, std::span<const std::string> ids) {
    std::vector<std::string> merged(ids.begin(), ids.end());
    std::size_t insert_at = 0;
    for (const auto& id : saved) {
        if (auto found = std::find(merged.begin(), merged.end(), id); found != merged.end()) {
            insert_at = static_cast<std::size_t>(found - merged.begin()) + 1;
            continue;
        }
        merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(insert_at), id);
        ++insert_at;
    }
    return merged;
}

namespace {

// The ids a save keeps from the order file: none when there is no file; an
// error when it is there but cannot be read or parsed, as then what it holds
// is not known. A folder or a pipe in its place holds no order: the save
// tries, and says why it failed.
using KeptOrder = std::expected<std::optional<std::vector<std::string>>, std::string>;
KeptOrder order_to_keep(const fs::path& path) {
    auto text = markdown::read_store_text(path);
    if (!text) {
        // Unlike load_list_order, non-UTF-8 text is an error here, so such a file is never
        // replaced by a save.
        if (text.error() == markdown::kNotUtf8 || is_unreadable_file(path, text.error()))
            return std::unexpected(std::move(text.error()));
        return std::nullopt;
    }
    // No text: a link that leads nowhere is an error, and anything else means there is no order
    // file.
    if (!*text) {
        const auto seen = platform::look_through(path);
        if (seen && seen->kind == platform::PathLook::Kind::DanglingLink)
            return std::unexpected("it is a link that leads nowhere");
        return std::nullopt;
    }
    auto ids = parse_saved_order(**text);
    if (!ids) return std::unexpected("it is not a list of ids");
    return ids;
}

// nullopt means there is nothing to write: the saved order is unknown, or the result equals it.
// Example: saved [a, b], ids [a] and keep_absent give [a, b] again, so nothing is written.
std::optional<std::vector<std::string>> order_to_save(const KeptOrder& saved, std::span<const std::string> ids,
                                                      std::string_view removed, bool keep_absent) {
    if (!saved) return std::nullopt;
    auto merged = keep_absent ? merge_list_order(saved->value_or(std::vector<std::string>{}), ids)
                              : std::vector<std::string>(ids.begin(), ids.end());
    if (!removed.empty()) std::erase(merged, removed);
    // With no order file, a result is always written, even an empty one.
    if (*saved && merged == **saved) return std::nullopt;
    return merged;
}

}  // namespace

std::optional<std::vector<std::string>> list_order_to_save(const fs::path& path, std::span<const std::string> ids,
                                                           std::string_view removed, bool keep_absent) {
    return order_to_save(order_to_keep(path), ids, removed, keep_absent);
}

Outcome update_list_order(const fs::path& path, std::span<const std::string> ids, std::string_view removed,
                          bool keep_absent) {
    const auto saved = order_to_keep(path);
    // An order file that cannot be read is logged and left as it is, and the caller still
    // succeeds.
    if (!saved) {
        SV_LOG_WARN(kLog, "List order {} left as it is: {}", platform::to_utf8_lossy(path.string()), saved.error());
        return {};
    }
    auto order = order_to_save(saved, ids, removed, keep_absent);
    if (!order) return {};
    return save_list_order(path, *order);
}

ListPositions list_positions(std::span<const std::string> ids) {
    ListPositions positions;
    // When an id appears twice, its later position wins.
    for (std::size_t i = 0; i < ids.size(); ++i) positions[ids[i]] = i;
    return positions;
}

// Sorts Default first, then built-ins when built_ins_first, then ids with a saved position in that
// order ahead of ids without one, then name, created_at and id, each compared as text. Distinct
// ids never compare equal.
bool compare_list_keys(const ListPositions& positions, const ListSortKey& a, const ListSortKey& b,
                       bool built_ins_first) {
    const bool a_default = a.id == DEFAULT_LIST_ID, b_default = b.id == DEFAULT_LIST_ID;
    if (a_default != b_default) return a_default;
    if (built_ins_first) {
        const bool a_built_in = is_built_in_list_id(a.id), b_built_in = is_built_in_list_id(b.id);
        if (a_built_in != b_built_in) return a_built_in;
    }
    if (!positions.empty()) {
        const auto pa = positions.find(std::string(a.id)), pb = positions.find(std::string(b.id));
        const bool has_a = pa != positions.end(), has_b = pb != positions.end();
        if (has_a && has_b) return pa->second < pb->second;
        if (has_a != has_b) return has_a;
    }
    if (a.name != b.name) return a.name < b.name;
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
}

void sort_lists_by_saved_order(const fs::path& data_dir, std::vector<ReplacementList>& lists) {
    // An order file that cannot be read gives no positions.
    const auto positions = list_positions(read_list_order(data_dir / kReplacementOrderFile));
    std::stable_sort(lists.begin(), lists.end(), [&](const ReplacementList& a, const ReplacementList& b) {
        return compare_lists_for_display(positions, a, b);
    });
}

// ------------------------------------------------------------ lookups

std::expected<std::size_t, std::string> find_list_entry(const DictionaryManager& manager, std::string_view list_id,
                                                        std::string_view word) {
    const auto list = manager.get_list(list_id);
    if (!list) return std::unexpected(fmt::format("Dictionary list not found: {}", list_id));
    // Only A-Z are folded, so words that differ only in the case of other letters do not match;
    // the first match wins.
    const std::string folded = platform::ascii_lower(word);
    for (std::size_t i = 0; i < list->entries.size(); ++i) {
        // Same length in bytes, and equal with A-Z folded.
        if (platform::ascii_lower(list->entries[i].word) == folded) return i;
    }
    return std::unexpected(fmt::format("Dictionary entry not found: {}", word));
}

}  // namespace sorvanta::dictionary
