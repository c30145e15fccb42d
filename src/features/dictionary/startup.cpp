#include "features/dictionary/startup.h"

#include "features/dictionary/built_in_lists.h"
#include "features/dictionary/list_ids.h"
#include "features/dictionary/list_markdown.h"
#include "features/dictionary/manager.h"
#include "features/markdown/store_file.h"
#include "platform/files.h"
#include "platform/ids.h"
#include "platform/time.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/termination.h"
#include "platform/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

namespace sorvanta::dictionary {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "sorvanta::dictionary";

std::string display(const fs::path& path) { return platform::to_utf8_lossy(path.string()); }

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool is_dangling_link(const fs::path& path) {
    const auto seen = platform::look_through(path);
    return seen && seen->kind == platform::PathLook::Kind::DanglingLink;
}

// A list file's text; a file that vanished since the folder was listed is
// none, one that cannot be read an error.
std::expected<std::optional<std::string>, std::string> read_list_text(const fs::path& path) {
    auto text = markdown::read_store_text(path);
    if (text && !*text && is_dangling_link(path)) return std::unexpected("it is a link that leads nowhere");
    return text;
}

// The texts of one list folder's first-run preparation.
struct FolderTexts {
    const char* folder;          // "dictionary"
    const char* legacy;          // "dictionary.md"
    const char* create_failed;   // "Failed to create dictionary directory: {}"
    const char* read_failed;     // "Failed to read old dictionary.md: {}"
    const char* write_failed;    // "Failed to write dictionary/default.md: {}"
    const char* backup_failed;   // "Failed to backup dictionary.md: {}"
    const char* migrated;        // info log with the backup path
    const char* created;         // info log
    const char* lock_file;       // the store's lock, "dictionary.lock"
};

constexpr FolderTexts kDictionaryTexts = {
    "dictionary",
    "dictionary.md",
    "Failed to create dictionary directory: {}",
    "Failed to read old dictionary.md: {}",
    "Failed to write dictionary/default.md: {}",
    "Failed to backup dictionary.md: {}",
    "Migrated dictionary.md -> dictionary/default.md (backup: {})",
    "Created default dictionary list",
    kDictionaryLockFile,
};

constexpr FolderTexts kReplacementsTexts = {
    "replacements",
    "replacements.md",
    "Failed to create snippets directory: {}",
    "Failed to read old replacements.md: {}",
    "Failed to write replacements/default.md: {}",
    "Failed to backup replacements.md: {}",
    "Migrated replacements.md -> replacements/default.md (backup: {})",
    "Created default snippet list",
    kReplacementsLockFile,
};

template <typename Entry>
BasicList<Entry> default_list_record(std::vector<Entry> entries) {
    const auto now = platform::current_time_text();
    auto list = list_with<Entry>({std::string(DEFAULT_LIST_ID), "Default", "", "", "1.0.0", now, now, true},
                                 std::move(entries));
    compute_list_flags(list);
    return list;
}

std::vector<ReplacementEntry> default_snippet_examples() {
    return {new_replacement_entry("my work email", "work@example.com"),
            new_replacement_entry("my email", "me@example.com"),
            new_replacement_entry("my linkedin link", "https://www.linkedin.com/in/example"),
            new_replacement_entry("my twitter link", "https://x.com/example")};
}

std::string failure(const char* format, const std::string& detail) { return fmt::format(fmt::runtime(format), detail); }

}  // namespace

bool is_list_folder_build_name(std::string_view name) {
    const auto folder = platform::atomic_write_temp_target(name);
    return folder && (*folder == kDictionaryFolder || *folder == kReplacementsFolder);
}

namespace {

// Moves `file` to "<file>.bak", or "<file>.bak.2", ".bak.3", ... when that
// is taken: a legacy file migrated again (a sync tool brought it back) never
// replaces the backup of an earlier migration. Returns the backup's path.
std::expected<fs::path, std::string> move_to_backup(const fs::path& file) {
    for (int n = 1;; ++n) {
        fs::path backup = file;
        backup += n == 1 ? std::string(".bak") : ".bak." + std::to_string(n);
        auto moved = platform::rename_no_replace(file, backup);
        if (moved) return backup;
        // Only a name that is taken sends it on to the next.
        if (!entry_exists(backup)) return std::unexpected(std::move(moved.error()));
    }
}

// The backup that is the legacy file under a second name: what a backup by
// link and unlink of earlier versions, stopped halfway, left. None when the
// legacy file has one name.
std::optional<fs::path> backup_sharing_file(const fs::path& legacy) {
    struct stat file {};
    if (::lstat(legacy.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink < 2) return std::nullopt;
    for (int n = 1;; ++n) {
        fs::path backup = legacy;
        backup += n == 1 ? std::string(".bak") : ".bak." + std::to_string(n);
        struct stat st {};
        if (::lstat(backup.c_str(), &st) != 0) return std::nullopt;
        if (platform::identity_of(st) == platform::identity_of(file)) return backup;
    }
}

// Moves the legacy file to its backup name (`move`: its list folder was just
// made from it) or, where a backup is the legacy file under a second name,
// removes the legacy name, which loses nothing. Either holds the store's
// lock, as every move of the legacy file does, and looks again under it: a
// legacy file another start moved meanwhile leaves nothing to do.
Outcome settle_legacy_file(const fs::path& data_dir, const FolderTexts& texts, bool move) {
    const fs::path legacy = data_dir / texts.legacy;
    // Most starts find the folder made long ago: they look without the lock.
    if (!move && !backup_sharing_file(legacy)) return {};
    auto lock = markdown::lock_store(data_dir / texts.lock_file);
    if (!lock) return std::unexpected(std::move(lock.error()));
    fs::path backup;
    if (auto shared = backup_sharing_file(legacy)) {
        if (::unlink(legacy.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(failure(texts.backup_failed, platform::os_error_text(errno)));
        backup = std::move(*shared);
    } else if (move && entry_exists(legacy)) {
        auto moved = move_to_backup(legacy);
        if (!moved) return std::unexpected(failure(texts.backup_failed, moved.error()));
        backup = std::move(*moved);
    } else {
        return {};
    }
    SV_LOG_INFO(kLog, fmt::runtime(texts.migrated), display(backup));
    return {};
}

// Creates a list folder the first time, with its Default list: from the
// legacy single-file store when there is one, else from `defaults`. The
// folder is built under a temporary name (removed if a termination signal
// ends the command) and renamed into place once its "default.md" is
// written, so a failed run leaves no folder and the next run tries again.
// Only then is the legacy file moved to its backup name. A run stopped
// before that leaves the legacy file beside the folder, where it is left
// alone as any legacy file beside a list folder is.
template <typename Entry>
Outcome prepare_list_folder(const fs::path& data_dir, const FolderTexts& texts,
                            std::vector<Entry> (*parse_legacy)(std::string_view),
                            std::string (*render)(const BasicList<Entry>&), std::vector<Entry> (*defaults)()) {
    const fs::path folder = data_dir / texts.folder;
    if (entry_exists(folder)) return settle_legacy_file(data_dir, texts, false);
    const fs::path legacy = data_dir / texts.legacy;
    std::optional<std::vector<Entry>> migrated;
    std::error_code ec;
    if (fs::exists(legacy, ec)) {
        auto text = read_list_text(legacy);
        if (!text) return std::unexpected(failure(texts.read_failed, text.error()));
        if (*text) migrated = parse_legacy(**text);
    }
    const fs::path building = data_dir / fmt::format(".{}.{}.tmp", texts.folder, platform::new_uuid_v4());
    if (const int err = platform::make_registered_temp_folder(building, 0700); err != 0)
        return std::unexpected(failure(texts.create_failed, platform::os_error_text(err)));
    const auto abandon = [&] {
        fs::remove_all(building, ec);
        platform::release_temp_folder(building);
    };
    const auto list = default_list_record(migrated ? std::move(*migrated) : defaults());
    auto written = platform::write_file_atomic(building / "default.md", render(list));
    if (!written) {
        abandon();
        return std::unexpected(failure(texts.write_failed, written.error()));
    }
    platform::end_if_signalled();  // the folder appears under its name: not once a signal has arrived
    if (auto renamed = platform::rename_path(building, folder); !renamed) {
        abandon();
        // Another command created the folder meanwhile: it did this work.
        if (entry_exists(folder)) return {};
        return std::unexpected(failure(texts.create_failed, renamed.error()));
    }
    platform::release_temp_folder(building);
    if (!migrated) {
        SV_LOG_INFO(kLog, "{}", texts.created);
        return {};
    }
    return settle_legacy_file(data_dir, texts, true);
}

std::vector<DictionaryEntry> default_vocabulary() { return {{"Sorvanta", true}}; }

// The folder's real path, raw bytes: the same however it is reached.
std::string real_path_of(const fs::path& folder) {
    std::error_code ec;
    if (auto real = fs::canonical(folder, ec); !ec) return real.string();
    if (auto absolute = fs::absolute(folder, ec); !ec) return absolute.string();
    return folder.string();
}

// Gives every list of `loaded` (a list whose text names no id has an empty
// one) the id it goes by in its folder; with `report`, a copy that goes by
// another id than its text names is logged.
template <typename List>
void give_unique_ids(const fs::path& folder, std::vector<LoadedList<List>>& loaded,
                     std::span<const std::string> saved_order, bool report) {
    std::vector<std::string> names;
    names.reserve(loaded.size());
    for (const auto& item : loaded) names.push_back(item.path.filename().string());
    std::vector<ListFileId> files;
    files.reserve(loaded.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const auto& list = loaded[i].list;
        files.push_back({names[i], list.id, !list.id.empty() && is_list_file_name_of(list.id, list.name, names[i])});
    }
    auto ids = unique_list_ids(real_path_of(folder), files, saved_order);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        auto& list = loaded[i].list;
        if (report && !list.id.empty() && list.id != ids[i])
            SV_LOG_INFO(kLog, "List file {} names the id of another list file; it goes by {} until it is next written",
                        display(loaded[i].path), ids[i]);
        list.id = std::move(ids[i]);
    }
}

template <typename List>
std::map<std::string, std::string> record_file_names(std::vector<LoadedList<List>>& loaded) {
    std::map<std::string, std::string> files;
    for (auto& item : loaded) {
        files[item.list.id] = item.file_name;
        compute_list_flags(item.list);
    }
    return files;
}

}  // namespace

template <typename List>
std::expected<std::vector<LoadedList<List>>, std::string> load_list_folder(
    const fs::path& folder, List (*parser)(std::string_view, std::optional<std::string_view>),
    std::span<const std::string> saved_order, bool warn, FolderGaps* gaps) {
    if (!entry_exists(folder)) return std::vector<LoadedList<List>>{};
    if (is_dangling_link(folder))
        return std::unexpected(
            fmt::format("Failed to read directory {}: it is a link that leads nowhere", display(folder)));
    // The folder is listed on the calling thread, which would only wait for
    // a pool thread doing it: a thread more costs a short command more than
    // the listing.
    auto list_folder = [&folder]() -> std::expected<std::vector<fs::path>, std::string> {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return std::unexpected(fmt::format("Failed to read directory {}: {}", display(folder), ec.message()));
        std::vector<fs::path> paths;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            paths.push_back(it->path());
            ec.clear();
        }
        if (ec) return std::unexpected("Failed to read directory entry: " + ec.message());
        return paths;
    };
    std::expected<std::vector<fs::path>, std::string> paths;
    try {
        paths = list_folder();
    } catch (...) {
        return std::unexpected(fmt::format("Failed to read directory {}: background task failed", display(folder)));
    }
    if (!paths) return std::unexpected(paths.error());
    std::vector<LoadedList<List>> loaded;
    // Regular files with more than one name, by device and inode: which of
    // `loaded` each is.
    std::map<platform::EntryIdentity, std::size_t> linked;
    for (const auto& path : *paths) {
        if (path.extension() != ".md") continue;
        auto text = read_list_text(path);
        if (!text) {
            if (warn) SV_LOG_WARN(kLog, "Failed to read list file {}: {}", display(path), text.error());
            if (gaps != nullptr) {
                gaps->missed = true;
                if (gaps->unreadable.empty() && is_unreadable_file(path, text.error()))
                    gaps->unreadable = "Failed to read list file: " + text.error();  // the error names the file
            }
            continue;
        }
        if (!*text) continue;
        std::string name = path.filename().string();
        if (!platform::is_valid_utf8(name)) name.clear();
        // A list whose text names no id gets one once every file is read.
        LoadedList<List> item{parser(**text, std::string_view()), std::move(name), path};
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
            const auto [at, first] = linked.try_emplace(platform::identity_of(st), loaded.size());
            if (!first) {
                // One file under two names: the name its list's own name
                // gives is kept, the other noted.
                LoadedList<List>& kept = loaded[at->second];
                const std::string stem = list_file_stem(item.list.name);
                const bool own = item.file_name.starts_with(stem) && !kept.file_name.starts_with(stem);
                if (own) std::swap(kept, item);
                if (gaps != nullptr) gaps->second_names.push_back({kept.path, item.path});
                continue;
            }
        }
        loaded.push_back(std::move(item));
    }
    give_unique_ids(folder, loaded, saved_order, warn);
    return loaded;
}

std::size_t remove_second_names(const std::vector<FolderGaps::SecondName>& second_names) {
    std::size_t removed = 0;
    for (const auto& [kept, other] : second_names) {
        struct stat st {};
        if (::lstat(kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Its kept name keeps the file.
        if (platform::still_names(AT_FDCWD, other, platform::identity_of(st)).value_or(false) && ::unlink(other.c_str()) == 0) ++removed;
    }
    if (removed > 0) SV_LOG_INFO(kLog, "Removed {} second name(s) of list files left by renames stopped halfway", removed);
    return removed;
}

template std::expected<std::vector<LoadedList<DictionaryList>>, std::string> load_list_folder(
    const fs::path&, DictionaryList (*)(std::string_view, std::optional<std::string_view>),
    std::span<const std::string>, bool, FolderGaps*);
template std::expected<std::vector<LoadedList<ReplacementList>>, std::string> load_list_folder(
    const fs::path&, ReplacementList (*)(std::string_view, std::optional<std::string_view>),
    std::span<const std::string>, bool, FolderGaps*);

Outcome DictionaryManager::initialize() {
    if (auto made = platform::create_dirs(data_dir_, 0700); !made)
        return std::unexpected("Failed to create data directory: " + made.error());
    if (auto prepared = prepare_list_folder<DictionaryEntry>(data_dir_, kDictionaryTexts, &parse_dictionary_entries,
                                                             &render_dictionary_list_markdown, &default_vocabulary);
        !prepared)
        return prepared;
    if (auto prepared = prepare_list_folder<ReplacementEntry>(data_dir_, kReplacementsTexts,
                                                              &parse_replacements_markdown,
                                                              &render_replacements_markdown, &default_snippet_examples);
        !prepared)
        return prepared;
    // What a killed run may have left in the list folders is cleared by the
    // command's start-up clean-up, before the manager is built.
    if (auto loaded = load_vocabulary_lists(); !loaded) return loaded;
    if (auto settled = remove_vocabulary_second_names(false); !settled) return settled;
    if (auto saved = save_vocabulary_order_if_changed(); !saved) return saved;
    if (auto loaded = load_snippet_lists(); !loaded) return loaded;
    if (auto merged = ensure_built_in_lists(); !merged) return merged;
    log_summary();
    // The snippet context's texts are read now (the language comes from the
    // settings, whose warnings belong here); its index is built when first
    // asked for, as `snippet_context` rebuilds it after any change anyway.
    // Nothing a command prints depends on it.
    (void)snippet_context_texts();
    return {};
}

Outcome DictionaryManager::remove_vocabulary_second_names(bool locked) {
    std::vector<FolderGaps::SecondName> second_names;
    {
        std::shared_lock lock(lists_mutex_);
        second_names = vocabulary_gaps_.second_names;
    }
    if (second_names.empty()) return {};
    if (locked) {
        remove_second_names(second_names);
        return {};
    }
    // Renames run under the store's lock: read again under it, nothing
    // found is a rename still under way.
    auto lock = markdown::lock_store(data_dir_ / kDictionaryLockFile);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto loaded = load_vocabulary_lists(); !loaded) return loaded;
    return remove_vocabulary_second_names(true);
}

Outcome DictionaryManager::load_vocabulary_lists() {
    auto saved = load_list_order(data_dir_ / kDictionaryOrderFile);
    const auto saved_ids = saved ? std::move(*saved) : std::vector<std::string>{};
    FolderGaps gaps;
    auto loaded = load_list_folder<DictionaryList>(data_dir_ / kDictionaryFolder, &parse_dictionary_list_file,
                                                   saved_ids, !vocabulary_read_, &gaps);
    if (!loaded) return std::unexpected(loaded.error());
    if (!saved && gaps.unreadable.empty()) gaps.unreadable = "Failed to read list order: " + saved.error();
    vocabulary_read_ = true;
    {
        auto files = record_file_names(*loaded);
        std::unique_lock lock(list_files_mutex_);
        list_files_ = std::move(files);
    }
    // Built-in ids get no precedence among vocabulary lists.
    const auto positions = list_positions(saved_ids);
    std::stable_sort(loaded->begin(), loaded->end(), [&](const auto& a, const auto& b) {
        return compare_lists_for_display(positions, a.list, b.list, false);
    });
    std::vector<StoredList> sorted;
    for (auto& item : *loaded) sorted.push_back({std::move(item.list), std::move(item.path)});
    std::unique_lock lock(lists_mutex_);
    lists_ = std::move(sorted);
    vocabulary_gaps_ = std::move(gaps);
    return {};
}

std::vector<std::string> DictionaryManager::vocabulary_ids() const {
    std::shared_lock lock(lists_mutex_);
    std::vector<std::string> ids;
    for (const auto& slot : lists_) ids.push_back(slot.list.id);
    return ids;
}

std::vector<std::string> DictionaryManager::snippet_ids() const {
    std::shared_lock lock(snippet_lists_mutex_);
    std::vector<std::string> ids;
    for (const auto& list : snippet_lists_) ids.push_back(list.id);
    return ids;
}

Outcome DictionaryManager::save_vocabulary_order_if_changed() {
    const fs::path order = data_dir_ / kDictionaryOrderFile;
    if (!list_order_to_save(order, vocabulary_ids(), {}, vocabulary_missed())) return {};
    auto lock = markdown::lock_store(data_dir_ / kDictionaryLockFile);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto loaded = load_vocabulary_lists(); !loaded) return loaded;
    // An order made without a list that could not be read would lose its place.
    if (!vocabulary_unreadable().empty()) return {};
    return update_list_order(order, vocabulary_ids(), {}, vocabulary_missed());
}

Outcome DictionaryManager::load_snippet_lists() {
    auto saved = load_list_order(data_dir_ / kReplacementOrderFile);
    FolderGaps gaps;
    auto loaded = load_list_folder<ReplacementList>(data_dir_ / kReplacementsFolder, &parse_replacement_list_file,
                                                    saved ? *saved : std::vector<std::string>{}, !snippets_read_,
                                                    &gaps);
    if (!loaded) return std::unexpected(loaded.error());
    if (!saved && gaps.unreadable.empty()) gaps.unreadable = "Failed to read list order: " + saved.error();
    // Snippet list files are never renamed by this program: of one file
    // under two names, one is read and both are left alone.
    snippets_read_ = true;
    {
        auto files = record_file_names(*loaded);
        std::unique_lock lock(snippet_files_mutex_);
        snippet_files_ = std::move(files);
    }
    std::vector<ReplacementList> lists;
    for (auto& item : *loaded) lists.push_back(std::move(item.list));
    sort_lists_by_saved_order(data_dir_, lists);
    std::unique_lock lock(snippet_lists_mutex_);
    snippet_lists_ = std::move(lists);
    snippet_gaps_ = std::move(gaps);
    snippet_generation_.fetch_add(1);
    return {};
}

void DictionaryManager::merge_built_in_lists() {
    const auto states = read_built_in_list_states(data_dir_);
    auto built_in = build_built_in_lists();
    std::unique_lock lock(snippet_lists_mutex_);
    std::erase_if(snippet_lists_, [](const ReplacementList& list) { return is_built_in_list_id(list.id); });
    for (auto& list : built_in) {
        if (auto state = states.find(list.id); state != states.end()) list.enabled = state->second;
        snippet_lists_.push_back(std::move(list));
    }
    // The saved positions of the built-in lists count here: they are in the
    // order file, never in the folder.
    sort_lists_by_saved_order(data_dir_, snippet_lists_);
    snippet_generation_.fetch_add(1);
}

Outcome DictionaryManager::ensure_built_in_lists() {
    merge_built_in_lists();
    const fs::path order = data_dir_ / kReplacementOrderFile;
    if (!list_order_to_save(order, snippet_ids(), {}, snippets_missed())) return {};
    auto lock = markdown::lock_store(data_dir_ / kReplacementsLockFile);
    if (!lock) return std::unexpected(std::move(lock.error()));
    // Saved from the lists as they are now; when they cannot be read again,
    // from those in memory.
    if (load_snippet_lists()) merge_built_in_lists();
    // An order made without a list that could not be read would lose its place.
    if (!snippets_unreadable().empty()) return {};
    return update_list_order(order, snippet_ids(), {}, snippets_missed());
}

void DictionaryManager::log_summary() const {
    std::shared_lock lists_lock(lists_mutex_);
    std::shared_lock snippets_lock(snippet_lists_mutex_);
    std::size_t entries = 0, snippets = 0;
    for (const auto& slot : lists_) entries += slot.list.entries.size();
    for (const auto& list : snippet_lists_) snippets += list.entries.size();
    SV_LOG_INFO(kLog, "Dictionary initialized: {} dictionary list(s) ({} entries), {} snippet list(s) ({} snippets)",
                lists_.size(), entries, snippet_lists_.size(), snippets);
}

}  // namespace sorvanta::dictionary
