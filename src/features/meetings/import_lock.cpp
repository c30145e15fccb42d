#include "features/meetings/import_lock.h"

#include "platform/log.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "sorvanta::meetings::import";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kPendingSuffix = ".new";
// A pending lock file this old was left by an import killed while taking it.
constexpr std::chrono::minutes kPendingAge{1};

fs::path lock_path(const fs::path& data_dir, std::string_view meeting_id) {
    return import_locks_dir(data_dir) / (std::string(meeting_id) + std::string(kLockSuffix));
}

void remove_if_abandoned(const fs::path& pending) {
    struct stat st {};
    if (::lstat(pending.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) > std::chrono::system_clock::now() - kPendingAge)
        return;
    if (auto lock = platform::FileLock::acquire(pending, std::chrono::milliseconds(0))) (void)::unlink(pending.c_str());
}

}  // namespace

fs::path import_locks_dir(const fs::path& data_dir) { return data_dir / "meeting-imports"; }

std::expected<ImportLock, std::string> ImportLock::acquire(const fs::path& data_dir, std::string_view meeting_id) {
    if (auto made = platform::ensure_folder(import_locks_dir(data_dir), 0700); !made)
        return std::unexpected(made.error());
    // Locked under a name the sweep passes over, then renamed: the file is
    // never to be seen under its own name without its lock.
    const fs::path path = lock_path(data_dir, meeting_id);
    const fs::path pending = path.string() + std::string(kPendingSuffix);
    auto lock = platform::FileLock::acquire(pending, std::chrono::milliseconds(0));
    if (!lock) return std::unexpected(lock.error());
    if (auto moved = platform::rename_path(pending, path); !moved) {
        (void)::unlink(pending.c_str());
        return std::unexpected(fmt::format("Could not create lock file {}: {}", path.string(), moved.error()));
    }
    return ImportLock(path, std::move(*lock));
}

ImportLock::~ImportLock() {
    if (!lock_) return;
    // Removed while still held: a sweeper that opened it meanwhile finds the
    // meeting finished and leaves it alone.
    (void)::unlink(path_.c_str());
    lock_.reset();
}

std::size_t fail_abandoned_imports(const persistence::Database& db, const fs::path& data_dir) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(import_locks_dir(data_dir), ec);
    if (ec) return 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (name.ends_with(kPendingSuffix)) {
            remove_if_abandoned(it->path());
            continue;
        }
        if (name.size() <= kLockSuffix.size() || !name.ends_with(kLockSuffix)) continue;
        found.emplace_back(name.substr(0, name.size() - kLockSuffix.size()), it->path());
    }
    std::size_t marked = 0;
    for (const auto& [id, path] : found) {
        // Held by a running import: it is alive.
        auto lock = platform::FileLock::acquire(path, std::chrono::milliseconds(0));
        if (!lock) continue;
        auto connection = db.acquire();
        if (!connection) return marked;
        auto done = (*connection)->execute(
            "UPDATE meetings SET status = 'failed', ended_at = COALESCE(ended_at, datetime('now')), "
            "updated_at = datetime('now') WHERE id = ? AND status IN ('setup', 'processing')",
            {std::string_view(id)});
        if (!done) continue;  // tried again by the next command
        if (*done > 0) {
            ++marked;
            SV_LOG_INFO(kLog, "Marked meeting {} failed: its import ended without finishing", id);
        }
        (void)::unlink(path.c_str());
    }
    return marked;
}

}  // namespace sorvanta::meetings
