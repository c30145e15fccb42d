#include "features/meetings/deletion.h"

#include "features/meetings/file_manager.h"
#include "features/meetings/queries.h"
#include "platform/ids.h"
#include "platform/log.h"
#include "platform/trash.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
using persistence::DatabaseError;
constexpr const char* kLog = "sorvanta::meetings::delete";

void trash_or_warn(const fs::path& item) {
    if (!entry_exists(item)) return;
    if (auto moved = platform::move_to_trash(item); !moved)
        SV_LOG_WARN(kLog, "Failed to trash meeting folder {}: {}", platform::to_utf8_lossy(item.native()), moved.error());
}

}  // namespace

void trash_meeting_folder(std::string_view notes_file) {
    const fs::path root = storage_dir();
    const std::string folder = meeting_dir_of(notes_file);
    if (folder.empty()) {
        // A notes file directly in the storage folder: the folder itself
        // stays, only the meeting's own files go.
        auto notes = resolve_inside_storage(root, notes_file);
        if (!notes) {
            SV_LOG_WARN(kLog, "Failed to trash meeting folder {}: {}", platform::to_utf8_lossy(root.native()), notes.error());
            return;
        }
        trash_or_warn(*notes);
        if (auto stem = strip_notes_suffix(notes->filename().native()))
            trash_or_warn(root / (*stem + ".transcript.md"));
        return;
    }
    auto dir = resolve_inside_storage(root, folder);
    if (!dir) {
        SV_LOG_WARN(kLog, "Failed to trash meeting folder {}: {}",
                    platform::to_utf8_lossy((root / fs::path(folder)).native()), dir.error());
        return;
    }
    trash_or_warn(*dir);
}

std::expected<void, DatabaseError> delete_meeting(const persistence::Database& db, std::string_view id) {
    auto connection = db.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto& c = **connection;
    auto transaction = persistence::Transaction::begin(c);
    if (!transaction) return std::unexpected(transaction.error());
    auto imports = select_text_pairs(c, "SELECT source, external_id FROM meeting_external_imports WHERE meeting_id = ?",
                                     {id}, "source", "external_id");
    if (!imports) return std::unexpected(imports.error());
    for (const auto& [source, external_id] : *imports) {
        const std::string tombstone = platform::new_uuid_v4();
        auto done = c.execute(
            "INSERT OR IGNORE INTO meeting_external_import_deletions (id, source, external_id) VALUES (?, ?, ?)",
            {std::string_view(tombstone), std::string_view(source), std::string_view(external_id)});
        if (!done) return std::unexpected(done.error());
    }
    const std::string snapshot_key = fmt::format("meeting_calendar_snapshot_v1:{}", id);
    for (auto [sql, value] : {std::pair<std::string_view, std::string_view>{
                                  "DELETE FROM meeting_external_imports WHERE meeting_id = ?", id},
                              {"DELETE FROM app_state WHERE key = ?", snapshot_key},
                              {"DELETE FROM meetings WHERE id = ?", id}}) {
        auto done = c.execute(sql, {value});
        if (!done) return std::unexpected(done.error());
    }
    return transaction->commit();
}

}  // namespace sorvanta::meetings
