/*
 * Keeps one lock file per running import under the data directory's "meeting-imports" folder and
 * turns abandoned ones into failed meetings. acquire wraps a RunMark named by the meeting id.
 * fail_abandoned_imports passes each abandoned mark to a callback whose single conditional update
 * only moves a meeting out of "setup" or "processing".
 */
#include "features/meetings/import_lock.h"

#include "platform/log.h"

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "sorvanta::meetings::import";

}  // namespace

fs::path import_locks_dir(const fs::path& data_dir) { return data_dir / "meeting-imports"; }

std::expected<ImportLock, std::string> ImportLock::acquire(const fs::path& data_dir, std::string_view meeting_id) {
    auto mark = RunMark::create(import_locks_dir(data_dir), meeting_id, {});
    if (!mark) return std::unexpected(std::move(mark.error().message));
    return ImportLock(std::move(*mark));
}

std::size_t fail_abandoned_imports(const persistence::Database& db, const fs::path& data_dir) {
    std::size_t marked = 0;
    finish_abandoned_marks(import_locks_dir(data_dir), [&](std::string_view id, std::string_view, const MarkAppend&) -> MarkOutcome {
        auto connection = db.acquire();
        if (!connection) return false;  // tried again by the next command
        auto done = (*connection)->execute(
            "UPDATE meetings SET status = 'failed', ended_at = COALESCE(ended_at, datetime('now')), "
            "updated_at = datetime('now') WHERE id = ? AND status IN ('setup', 'processing')",
            {id});
        if (!done) return false;
        // Zero rows means the meeting had already finished or has no row; returning true still
        // lets the file go, but it is not counted.
        if (*done > 0) {
            ++marked;
            SV_LOG_INFO(kLog, "Marked meeting {} failed: its import ended without finishing", id);
        }
        return true;
    });
    return marked;
}

}  // namespace sorvanta::meetings
