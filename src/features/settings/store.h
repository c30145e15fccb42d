#pragma once
// The settings document store: settings.json as one JSON document, shared
// with the desktop application.
//
// The document is read and parsed once per process and kept in a cache; every
// plain load hands out a deep copy of it. Keys written by older versions are
// renamed in memory on every read from disk (never written back by a read).
// When the file is absent a default document is built, cached and saved.
//
// Writes go through a temporary file in the data directory (mode 0600, since
// the file holds API keys and session tokens) that is flushed and renamed over
// settings.json; an existing file's mode is never widened, and a failed write
// leaves settings.json and the cache as they were. Saving a document equal to
// the cached one writes nothing.
//
// Two process-wide locks: the settings write lock (outer) serialises every
// read-modify-write, within the process by a mutex and across processes by
// an flock on `settings.json.lock` in the data directory; the cache lock (inner) guards the cache. Callers that
// change the document take the write lock, re-read the document with
// `load_settings_root_for_update` (which reads the file afresh, so a change
// that the desktop application made meanwhile is not overwritten), change it,
// and save it with `save_settings_root`. `save_settings_section` does exactly
// that for one section.
#include "platform/files.h"
#include "platform/json/json.h"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::settings {
class SettingsRoot;
}

// A SettingsRoot is a Json already: nlohmann must not take it for a value
// to convert member by member (its converting constructor would, being a
// better match than the copy of a base), so it has no serializer.
template <>
struct nlohmann::adl_serializer<sorvanta::settings::SettingsRoot, void> {};

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

// The whole document, as the cache holds it and every load hands it out.
// A document may take hundreds of MiB (a 16 MiB file of small objects), and
// nlohmann's destructor first moves every member of a container into a list
// of its own: made while memory is short, that allocation fails inside the
// destructor and ends the process. So every document is freed without
// allocating (json::release), and a copy that memory runs out for frees its
// part the same way before std::bad_alloc goes on.
class SettingsRoot : public Json {
public:
    SettingsRoot() = default;
    SettingsRoot(Json value) noexcept : Json(std::move(value)) {}
    SettingsRoot(const SettingsRoot& other) : Json(json::copy_value(other)) {}
    SettingsRoot(SettingsRoot&& other) noexcept = default;
    SettingsRoot& operator=(const SettingsRoot& other) { return *this = SettingsRoot(other); }
    SettingsRoot& operator=(SettingsRoot&& other) noexcept {
        json::release(*this);
        Json::operator=(static_cast<Json&&>(other));
        return *this;
    }
    ~SettingsRoot() { json::release(*this); }
};

// The store's error: a file-system message, the JSON reader's message, or a
// fixed text from `settings_error`.
struct SettingsError {
    std::string message;
};
SettingsError settings_error(std::string text);

inline constexpr const char* kRootNotObject = "Settings root must be a JSON object";

// A deep copy of the cached document; on the first call (or while loads keep
// failing) reads settings.json, or builds and saves the default document when
// the file does not exist.
std::expected<SettingsRoot, SettingsError> load_settings_root();

// A copy of one member of the document (nothing when the document is not an
// object or has no such member), loaded as `load_settings_root` loads it but
// without copying the rest of the document.
std::expected<std::optional<Json>, SettingsError> load_settings_member(std::string_view key);

// A number that changes whenever the cached document does (a load, a save, a
// reset): a value derived from the document stays valid while it is equal.
std::uint64_t settings_generation();

// Writes the document atomically (see above) and caches it.
std::expected<void, SettingsError> save_settings_root(const Json& root);

// Holds the settings write lock for its lifetime.
class SettingsWriteLock {
public:
    SettingsWriteLock();
    SettingsWriteLock(SettingsWriteLock&&) noexcept = default;
    SettingsWriteLock& operator=(SettingsWriteLock&&) noexcept = default;
    // The lock file could not be had (another process held it for the whole
    // wait, or it could not be opened): nothing may be written under this
    // lock (the failure's text).
    const std::optional<std::string>& refused() const { return refused_; }

private:
    std::unique_lock<std::mutex> lock_;
    std::optional<platform::FileLock> file_lock_;
    std::optional<std::string> refused_;
};
SettingsWriteLock lock_settings_writer();

// Under the write lock: the document as it is on disk now (legacy renames
// applied), or the default document when the file does not exist. The cache
// is refreshed with it, so `save_settings_root` of an unchanged document
// still writes nothing. An unreadable file is an error, so a damaged file is
// never overwritten.
std::expected<SettingsRoot, SettingsError> load_settings_root_for_update(const SettingsWriteLock&);

// Under the write lock, re-reads the document and writes `value` as its
// member `key`. When both the stored section and `value` are objects, the
// value's members replace their stored namesakes and the stored members that
// `value` does not hold are kept (keys of a newer desktop application
// survive), except the members named in `drop_keys`; otherwise `value`
// replaces the section. Fails with "Settings root must be a JSON object" when
// the document is not an object.
std::expected<void, SettingsError> save_settings_section(std::string_view key, Json value,
                                                         std::span<const std::string_view> drop_keys = {});

// ---------------------------------------------------------------- legacy renames

enum class LegacySettingAction { rename_key, minutes_to_seconds, replace_value, delete_key };

struct LegacySettingRename {
    LegacySettingAction action;
    std::string_view path;    // dotted; "*" stands for every member
    std::string_view first;   // new key, or the old text
    std::string_view second;  // the new text
};

// Applies one entry at `segments` (the path components before the key).
void apply_legacy_setting_rename(Json& value, std::span<const std::string> segments,
                                 const LegacySettingRename& entry, std::string_view key);
// Applies every entry of the table.
void apply_legacy_setting_renames(Json& root);

// Forgets the cached document (tests only).
void reset_settings_cache_for_tests();

}  // namespace sorvanta::settings
