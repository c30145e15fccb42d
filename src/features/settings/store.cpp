#include "features/settings/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <optional>

#include "features/paths/paths.h"
#include "features/settings/default_document.h"
#include "platform/files.h"
#include "platform/ids.h"
#include "platform/log.h"
#include "platform/os_error.h"

namespace sorvanta::settings {
namespace {

constexpr const char* kLog = "sorvanta::settings";
constexpr const char* kSettingsLockFileName = "settings.json.lock";
constexpr std::chrono::milliseconds kSettingsLockWait{10'000};

struct Cache {
    std::mutex mutex;
    std::optional<SettingsRoot> document;
    // Counts every change of `document`, so that values derived from it
    // can tell whether they are still current.
    std::uint64_t generation = 1;
};

Cache& cache() {
    static Cache c;
    return c;
}

// Puts a copy of `document` in the cache (the cache lock held). When memory
// runs out for the copy, the cache is emptied instead, so that the next load
// reads the file again: the document in hand stays valid.
void cache_copy_of(const Json& document) {
    try {
        SettingsRoot copy(json::copy_value(document));
        cache().document = std::move(copy);
    } catch (const std::bad_alloc&) {
        cache().document.reset();
    }
    ++cache().generation;
}

std::mutex& write_mutex() {
    static std::mutex m;
    return m;
}

bool has_metadata(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

SettingsError error_of(std::string message) { return SettingsError{std::move(message)}; }

// Far above any settings document; a larger file is refused before it is read.
constexpr std::size_t kMaxSettingsBytes = std::size_t{16} << 20;

// The document as read takes many times the memory of its text; running
// short of it is a failure to read the file like any other.
SettingsError no_memory_for(const std::filesystem::path& path) {
    return error_of(fmt::format("not enough memory to read {}", path.string()));
}

// Reads and parses settings.json, with the legacy renames applied. The file
// is shared: a FIFO put in its place must not stall the program, nor a huge
// file fill its memory; a byte-order mark an editor put first is skipped.
std::expected<SettingsRoot, SettingsError> read_document(const std::filesystem::path& path) {
    auto text = platform::read_shared_text(path, kMaxSettingsBytes);
    if (!text) {
        // A folder reads as the system reports it.
        if (std::error_code ec; text.error().kind == platform::SharedReadFailureKind::NotRegular && std::filesystem::is_directory(path, ec))
            return std::unexpected(error_of(platform::os_error_text(EISDIR)));
        return std::unexpected(error_of(text.error().display()));
    }
    try {
        auto parsed = json::parse_json_text(*text);
        if (!parsed) return std::unexpected(error_of(parsed.error()));
        SettingsRoot document(std::move(*parsed));
        apply_legacy_setting_renames(document);
        return document;
    } catch (const std::bad_alloc&) {
        return std::unexpected(no_memory_for(path));
    }
}

constexpr LegacySettingRename kRenames[] = {
    {LegacySettingAction::minutes_to_seconds, "meetings.calendar.promptTimingMinutes", "promptTimingSeconds", ""},
    {LegacySettingAction::replace_value, "theme.activeThemeId", "mercury", "studio"},
    {LegacySettingAction::rename_key, "general.showMeterIndicator", "showRecordingPanel", ""},
    {LegacySettingAction::rename_key, "general.showMeterWhenIdle", "showRecordingPanelWhenIdle", ""},
    {LegacySettingAction::rename_key, "general.closePickerAfterRun", "closeOverlayAfterRun", ""},
    {LegacySettingAction::rename_key, "audio.microphone_standby", "instantRecordingMode", ""},
    {LegacySettingAction::rename_key, "audio.deviceProfiles.*.microphone_standby", "instantRecordingMode", ""},
    {LegacySettingAction::rename_key, "transcription.postTranscription.voiceFormattingCommandsEnabled",
     "voiceFormattingEnabled", ""},
    {LegacySettingAction::rename_key, "transcription.postTranscription.voicePressEnterCommandEnabled",
     "voicePressEnterEnabled", ""},
    {LegacySettingAction::rename_key, "transcription.postTranscription.voicePressEnterCommandPhrase",
     "voicePressEnterPhrase", ""},
    {LegacySettingAction::rename_key, "transcription.postTranscription.aiEdit", "dictationAgent", ""},
};

void act_on_key(Json& object, const LegacySettingRename& entry, std::string_view key_view) {
    std::string key(key_view);
    switch (entry.action) {
        case LegacySettingAction::rename_key: {
            auto it = object.find(key);
            if (it == object.end()) return;
            Json value = std::move(it.value());
            object.erase(it);
            std::string new_key(entry.first);
            if (!object.contains(new_key)) object[new_key] = std::move(value);
            return;
        }
        case LegacySettingAction::minutes_to_seconds: {
            auto it = object.find(key);
            if (it == object.end()) return;
            Json value = std::move(it.value());
            object.erase(it);
            std::string new_key(entry.first);
            if (value.type() == Json::value_t::number_unsigned && !object.contains(new_key)) {
                auto minutes = std::min<std::uint64_t>(value.get<std::uint64_t>(), 60);
                object[new_key] = minutes * 60;
            }
            return;
        }
        case LegacySettingAction::replace_value: {
            auto it = object.find(key);
            if (it != object.end() && it->is_string() && it->get_ref<const std::string&>() == entry.first)
                *it = std::string(entry.second);
            return;
        }
        case LegacySettingAction::delete_key:
            object.erase(key);
            return;
    }
}

void apply_at(Json& value, std::span<const std::string> segments, const LegacySettingRename& entry,
              std::string_view key) {
    if (!value.is_object()) return;
    if (segments.empty()) {
        act_on_key(value, entry, key);
        return;
    }
    const std::string& segment = segments.front();
    if (segment == "*") {
        for (auto& member : value)
            if (member.is_object()) apply_at(member, segments.subspan(1), entry, key);
        return;
    }
    auto it = value.find(segment);
    if (it == value.end() || !it->is_object()) return;
    apply_at(*it, segments.subspan(1), entry, key);
}

}  // namespace

SettingsError settings_error(std::string text) { return SettingsError{std::move(text)}; }

void apply_legacy_setting_rename(Json& value, std::span<const std::string> segments,
                                 const LegacySettingRename& entry, std::string_view key) {
    apply_at(value, segments, entry, key);
}

void apply_legacy_setting_renames(Json& root) {
    for (const auto& entry : kRenames) {
        std::string_view path = entry.path;
        std::vector<std::string> segments;
        std::string_view key = path;
        if (auto dot = path.rfind('.'); dot != std::string_view::npos) {
            key = path.substr(dot + 1);
            std::string_view parent = path.substr(0, dot);
            size_t start = 0;
            while (true) {
                auto next = parent.find('.', start);
                segments.emplace_back(parent.substr(start, next == std::string_view::npos ? next : next - start));
                if (next == std::string_view::npos) break;
                start = next + 1;
            }
        }
        apply_legacy_setting_rename(root, segments, entry, key);
    }
}

std::expected<SettingsRoot, SettingsError> load_settings_root() {
    std::unique_lock lock(cache().mutex);
    // The copy handed out, like the document read, may not fit in memory.
    try {
        if (cache().document) return *cache().document;
    } catch (const std::bad_alloc&) {
        return std::unexpected(no_memory_for(paths::settings_path().value_or("settings.json")));
    }

    auto path = paths::settings_path();
    if (!path) return std::unexpected(error_of(path.error()));
    SV_LOG_INFO(kLog, "Loading settings from: {}", path->string());

    SettingsRoot document;
    if (!has_metadata(*path)) {
        SV_LOG_INFO(kLog, "Settings file does not exist, recovering with default settings: {}", path->string());
        document = default_settings_document();
    } else {
        auto read = read_document(*path);
        if (!read) return std::unexpected(std::move(read.error()));
        document = std::move(*read);
    }
    cache_copy_of(document);
    lock.unlock();

    if (!has_metadata(*path)) {
        // Another process may be writing the first document at this moment:
        // look again under the write lock, and keep its document if it won.
        SettingsWriteLock writer;
        if (has_metadata(*path)) {
            if (auto read = read_document(*path); read) {
                std::lock_guard relock(cache().mutex);
                cache_copy_of(*read);
                return std::move(*read);
            }
        }
        // The cache keeps the document even when this save fails, so later
        // loads return it without an error.
        if (writer.refused()) return std::unexpected(error_of(*writer.refused()));
        if (auto saved = save_settings_root(document); !saved) return std::unexpected(std::move(saved.error()));
    }
    return document;
}

std::expected<std::optional<Json>, SettingsError> load_settings_member(std::string_view key) {
    auto member_of = [&](const SettingsRoot& root) -> std::optional<Json> {
        if (!root.is_object()) return std::nullopt;
        auto it = root.find(std::string(key));
        if (it == root.end()) return std::nullopt;
        return json::copy_value(*it);
    };
    try {
        {
            std::lock_guard lock(cache().mutex);
            if (cache().document) return member_of(*cache().document);
        }
        auto root = load_settings_root();
        if (!root) return std::unexpected(std::move(root.error()));
        return member_of(*root);
    } catch (const std::bad_alloc&) {
        return std::unexpected(no_memory_for(paths::settings_path().value_or("settings.json")));
    }
}

std::uint64_t settings_generation() {
    std::lock_guard lock(cache().mutex);
    return cache().generation;
}

std::expected<void, SettingsError> save_settings_root(const Json& root) {
    auto dir = paths::data_dir();
    if (!dir) return std::unexpected(error_of(dir.error()));
    if (!has_metadata(*dir)) {
        // The folder holds secrets (settings.json) and the user's recordings.
        if (auto created = platform::create_dirs(*dir, 0700); !created) return std::unexpected(error_of(created.error()));
        SV_LOG_INFO(kLog, "Created data directory: {}", dir->string());
    }
    auto path = paths::settings_path();
    if (!path) return std::unexpected(error_of(path.error()));
    std::string text = json::to_settings_text(root);
    // A document the reader would refuse is never written: it would stand
    // for every setting, the stored session among them, until repaired.
    if (text.size() > kMaxSettingsBytes)
        return std::unexpected(error_of(fmt::format("{} would be larger than {} bytes", path->string(), kMaxSettingsBytes)));

    {
        std::lock_guard lock(cache().mutex);
        if (cache().document && json::json_equal(*cache().document, root) && has_metadata(*path)) return {};
    }

    platform::AtomicWriteOptions options;
    options.new_file_mode = 0600;
    options.temp_name = ".settings.json." + platform::new_uuid_v4() + ".tmp";
    if (auto written = platform::write_file_atomic(*path, text, options); !written)
        return std::unexpected(error_of(written.error()));

    SV_LOG_INFO(kLog, "Saved settings to: {}", path->string());
    std::lock_guard lock(cache().mutex);
    cache_copy_of(root);
    return {};
}

SettingsWriteLock::SettingsWriteLock() : lock_(write_mutex()) {
    // Other processes (parallel runs, the desktop application) take the same
    // lock file. When the data folder itself cannot be used, the save that
    // follows reports it. When the lock file cannot be opened, or another
    // process holds it past the wait, nothing is written: that could
    // overwrite what another writer is writing.
    auto dir = paths::data_dir();
    if (!dir) return;
    auto ready = platform::ensure_folder(*dir, 0700);
    if (!ready) return;
    if (*ready) SV_LOG_INFO(kLog, "Created data directory: {}", dir->string());
    auto file_lock = platform::FileLock::acquire_for_shared_file(*dir / kSettingsLockFileName, kSettingsLockWait);
    if (file_lock) file_lock_ = std::move(*file_lock);
    else refused_ = file_lock.error();
}

SettingsWriteLock lock_settings_writer() { return SettingsWriteLock(); }

std::expected<SettingsRoot, SettingsError> load_settings_root_for_update(const SettingsWriteLock& writer) {
    if (writer.refused()) return std::unexpected(error_of(*writer.refused()));
    auto path = paths::settings_path();
    if (!path) return std::unexpected(error_of(path.error()));
    if (!has_metadata(*path)) {
        // No file to be newer than what this process holds: start from the
        // cached document, or from the defaults as a first load would.
        std::lock_guard lock(cache().mutex);
        if (!cache().document) {
            cache().document = default_settings_document();
            ++cache().generation;
        }
        try {
            return *cache().document;
        } catch (const std::bad_alloc&) {
            return std::unexpected(no_memory_for(*path));
        }
    }
    auto read = read_document(*path);
    if (!read) return std::unexpected(std::move(read.error()));
    std::lock_guard lock(cache().mutex);
    cache_copy_of(*read);
    return std::move(*read);
}

std::expected<void, SettingsError> save_settings_section(std::string_view key, Json value,
                                                         std::span<const std::string_view> drop_keys) {
    SettingsWriteLock lock;
    auto document = load_settings_root_for_update(lock);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::unexpected(settings_error(kRootNotObject));
    std::string name(key);
    auto stored = document->find(name);
    if (stored != document->end() && stored->is_object() && value.is_object()) {
        for (auto drop : drop_keys) stored->erase(std::string(drop));
        for (auto it = value.begin(); it != value.end(); ++it) (*stored)[it.key()] = std::move(it.value());
    } else {
        (*document)[name] = std::move(value);
    }
    return save_settings_root(*document);
}

void reset_settings_cache_for_tests() {
    std::lock_guard lock(cache().mutex);
    cache().document.reset();
    ++cache().generation;
}

}  // namespace sorvanta::settings
