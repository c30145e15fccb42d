#pragma once
// The mark a running `meetings import` leaves (run_marks.h): a lock file
// per meeting, "<data dir>/meeting-imports/<meeting id>.lock", held (flock)
// for as long as the import runs. Only this program's import makes these
// files, so they also tell its meetings apart from those the desktop
// application imports.
//
// An import that ends removes its file, unless it failed and could not mark
// its meeting failed. One that was killed leaves it behind too, unlocked:
// the next `meetings` command marks the meeting "failed" when it is still
// "setup" or "processing", and removes the file. A meeting without such a
// file is never touched.
#include "features/meetings/run_marks.h"
#include "features/persistence/database.h"

#include <cstddef>
#include <expected>
#include <filesystem>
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
    // Lets the lock go and leaves the file, for an import whose meeting could
    // not be marked: the next `meetings` command marks it "failed".
    void abandon() { mark_.abandon(); }

private:
    explicit ImportLock(RunMark mark) : mark_(std::move(mark)) {}
    RunMark mark_;  // removed with the lock
};

// Marks "failed" each meeting whose import is gone (its lock file can be
// locked) while it is still "setup" or "processing", and removes that lock
// file. Live imports, other files and database trouble are left alone;
// returns how many meetings were marked.
std::size_t fail_abandoned_imports(const persistence::Database& db, const std::filesystem::path& data_dir);

}  // namespace sorvanta::meetings
