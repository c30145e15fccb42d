#pragma once
// The mark a running `meetings import` leaves: a lock file per meeting,
// "<data dir>/meeting-imports/<meeting id>.lock", held (flock) for as long
// as the import runs. Only this program's import makes these files, so they
// also tell its meetings apart from those the desktop application imports.
//
// The file is taken under "<meeting id>.lock.new" and renamed once locked,
// so no sweep ever sees it unlocked while its import lives. An import that
// ends removes its file, unless it failed and could not mark its meeting
// failed. One that was killed leaves it behind too, unlocked:
// the next `meetings` command takes the lock, marks the meeting "failed"
// when it is still "setup" or "processing", and removes the file (a ".new"
// file once it is a minute old). A meeting without such a file is never
// touched.
#include "features/persistence/database.h"

#include "platform/files.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sorvanta::meetings {

// The folder of the import locks in `data_dir`.
std::filesystem::path import_locks_dir(const std::filesystem::path& data_dir);

class ImportLock {
public:
    // Takes the lock of a meeting that is about to be created (the folder
    // is made 0700 when missing). The error names the lock file.
    static std::expected<ImportLock, std::string> acquire(const std::filesystem::path& data_dir,
                                                          std::string_view meeting_id);
    ImportLock(ImportLock&& other) noexcept
        : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, std::nullopt)) {}
    ImportLock& operator=(ImportLock&&) = delete;
    ImportLock(const ImportLock&) = delete;
    ImportLock& operator=(const ImportLock&) = delete;
    // Removes the file, then lets the lock go.
    ~ImportLock();
    // Lets the lock go and leaves the file, for an import whose meeting could
    // not be marked: the next `meetings` command marks it "failed".
    void abandon() { lock_.reset(); }

private:
    ImportLock(std::filesystem::path path, platform::FileLock lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    std::optional<platform::FileLock> lock_;
};

// Marks "failed" each meeting whose import is gone (its lock file can be
// locked) while it is still "setup" or "processing", and removes that lock
// file. Live imports, other files and database trouble are left alone;
// returns how many meetings were marked.
std::size_t fail_abandoned_imports(const persistence::Database& db, const std::filesystem::path& data_dir);

}  // namespace sorvanta::meetings
