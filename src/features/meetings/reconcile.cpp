#include "features/meetings/reconcile.h"

#include "features/meetings/queries.h"
#include "features/meetings/write_batch.h"
#include "platform/utf8.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/trash.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <set>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
using persistence::Connection;
using persistence::DatabaseError;
using persistence::Row;

constexpr const char* kLog = "sorvanta::meetings::reconcile";

using Groups = std::map<std::string, std::vector<ScannedNotesFile>>;

std::string text_of(const fs::path& path) { return platform::to_utf8_lossy(path.native()); }

// The other copies of a meeting's notes: an empty one goes to the trash
// (with its folder when that is left empty), one with notes stays.
std::uint32_t settle_duplicates(const fs::path& root, const std::string& id, const std::vector<ScannedNotesFile>& group,
                                const ScannedNotesFile& chosen) {
    std::uint32_t changes = 0;
    for (const auto& other : group) {
        if (other.notes_file == chosen.notes_file) continue;
        const fs::path& file = other.path;
        // Only the empty duplicate that still carries this meeting's id goes.
        auto text = read_meeting_text(file);
        const auto front = text ? parse_notes_front_matter(*text) : std::nullopt;
        if (!text || !front || front->id != id || !platform::trim_white_space(notes_body(*text)).empty()) {
            SV_LOG_WARN(kLog, "Found duplicate meeting notes for {}; keeping current path {}", id, chosen.notes_file);
            continue;
        }
        auto moved = platform::move_to_trash(file);
        if (!moved) {
            SV_LOG_WARN(kLog, "Failed to trash duplicate meeting notes {}: {}", text_of(file), moved.error());
            continue;
        }
        // Only an empty folder goes, and never the storage folder itself.
        if (const fs::path parent = file.parent_path(); parent != root) (void)::rmdir(parent.c_str());
        ++changes;
        SV_LOG_INFO(kLog, "Discarded duplicate notes file {} for meeting {}", text_of(file), id);
    }
    return changes;
}

std::expected<void, DatabaseError> move_summary_paths(Connection& c, const std::string& id, const std::string& old_dir,
                                                      const std::string& new_dir) {
    const std::string old_prefix = folder_prefix(old_dir);
    const std::string new_prefix = folder_prefix(new_dir);
    auto summaries = select_text_pairs(c, "SELECT id, file_path FROM meeting_summaries WHERE meeting_id = ?",
                                       {std::string_view(id)}, "id", "file_path");
    if (!summaries) return std::unexpected(summaries.error());
    for (const auto& [summary, path] : *summaries) {
        if (!path.starts_with(old_prefix)) continue;
        const std::string moved = new_prefix + path.substr(old_prefix.size());
        auto done = c.execute("UPDATE meeting_summaries SET file_path = ?, updated_at = datetime('now') WHERE id = ?",
                              {std::string_view(moved), std::string_view(summary)});
        if (!done) return std::unexpected(done.error());
    }
    return {};
}

// Returns whether the meeting's row changed.
std::expected<bool, DatabaseError> repair_meeting_paths(Connection& c, const Meeting& m, const ScannedNotesFile& chosen) {
    const std::string old_dir = m.notes_file ? meeting_dir_of(*m.notes_file) : std::string();
    bool changed = false;
    if (!m.notes_file || *m.notes_file != chosen.notes_file) {
        if (auto done = set_meeting_notes_file(c, m.id, chosen.notes_file); !done) return std::unexpected(done.error());
        changed = true;
    }
    if (m.folder_path != chosen.folder_path) {
        if (auto done = set_meeting_folder_path(c, m.id, chosen.folder_path); !done)
            return std::unexpected(done.error());
        changed = true;
    }
    if (old_dir != chosen.meeting_dir)
        if (auto done = move_summary_paths(c, m.id, old_dir, chosen.meeting_dir); !done)
            return std::unexpected(done.error());
    return changed;
}

// Whether the notes file a row names is shown to be no longer the
// meeting's: nothing is at its place (and no link on the way could hide it
// from the scan), or it carries another meeting's id now. Out of the scan's
// sight is not gone: below a link, a hidden name, in a folder that cannot be
// read, or unreadable itself.
bool own_notes_gone(const fs::path& root, const Meeting& m) {
    if (!names_below(*m.notes_file)) return true;  // names no place in the notes folder
    fs::path path = root;
    for (const auto& component : fs::path(*m.notes_file)) {
        path /= component;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
        if (S_ISLNK(st.st_mode)) return false;
    }
    const auto front = read_notes_front_matter(path);
    return front && front->id != m.id;
}

// The file of its group a meeting is given: the row's own while it still
// carries the meeting's id; another only once the row's own is shown gone.
// None when the row keeps its notes, out of sight as they may be.
const ScannedNotesFile* choose(const fs::path& root, const Meeting& m, const std::vector<ScannedNotesFile>& group) {
    if (m.notes_file) {
        for (const auto& candidate : group) {
            if (candidate.notes_file != *m.notes_file) continue;
            // Read again now: the file may have changed since the scan.
            auto front = read_notes_front_matter(candidate.path);
            if (front && front->id == m.id) return &candidate;
            break;
        }
        if (!own_notes_gone(root, m)) return nullptr;
    }
    return prefer_notes_file(group);
}

// The sort order after the largest present one (1 on an empty table).
std::expected<std::int64_t, DatabaseError> next_sort_order(Connection& c) {
    auto max = fetch_optional_i32(c, "SELECT MAX(sort_order) FROM meetings", {});
    if (!max) return std::unexpected(max.error());
    return *max ? std::min<std::int64_t>(std::int64_t{**max} + 1, INT32_MAX) : 0;
}

// Adopts one notes file with the given sort order; returns whether the row
// was inserted now and whether it exists afterwards.
struct Adoption {
    bool inserted = false;
    bool exists = false;
};
std::expected<Adoption, DatabaseError> adopt(Connection& c, const std::string& id, const ScannedNotesFile& file,
                                             std::int64_t sort_order) {
    auto done = c.execute(
        "INSERT OR IGNORE INTO meetings (id, name, folder_path, notes_file, status, sort_order, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, 'complete', ?, COALESCE(?, datetime('now')), COALESCE(?, datetime('now')))",
        {std::string_view(id), std::string_view(file.name), std::string_view(file.folder_path),
         std::string_view(file.notes_file), sort_order, persistence::param(file.created_at),
         persistence::param(file.updated_at)});
    if (!done) return std::unexpected(done.error());
    auto meeting = get_meeting(c, id);
    if (!meeting) return std::unexpected(meeting.error());
    return Adoption{*done > 0, meeting->has_value()};
}

}  // namespace

void scan_notes_dir(const fs::path& root, const fs::path& dir, std::vector<ScannedNotesFile>& files) {
    for_each_notes_file(dir, [&](const fs::path& path) {
        if (auto front = read_notes_front_matter(path)) files.push_back(ScannedNotesFile::make(root, path, std::move(*front)));
    });
}

const ScannedNotesFile* prefer_notes_file(const std::vector<ScannedNotesFile>& candidates) {
    const ScannedNotesFile* best = nullptr;
    for (const auto& c : candidates) {
        if (best == nullptr || c.modified > best->modified ||
            (c.modified == best->modified && c.notes_file < best->notes_file))
            best = &c;
    }
    return best;
}

NotesLookup look_up_notes_file_by_id(const fs::path& root, std::string_view id) {
    std::vector<ScannedNotesFile> files;
    NotesLookup lookup;
    bool unread = false;  // a notes file that could not be read may be this meeting's
    lookup.complete = for_each_notes_file(root, [&](const fs::path& path) {
        auto text = platform::read_shared_text(path, kMaxMeetingFileBytes);
        if (!text) {
            unread = unread || text.error().kind != platform::SharedReadFailureKind::Missing;
            return;
        }
        if (!platform::is_valid_utf8(*text)) return;
        if (auto front = parse_notes_front_matter(*text); front && front->id == id)
            files.push_back(ScannedNotesFile::make(root, path, std::move(*front)));
    });
    lookup.complete = lookup.complete && !unread;
    if (const ScannedNotesFile* chosen = prefer_notes_file(files)) lookup.found = *chosen;
    return lookup;
}

std::optional<ScannedNotesFile> find_notes_file_by_id(const fs::path& root, std::string_view id) {
    return look_up_notes_file_by_id(root, id).found;
}

std::expected<std::uint32_t, std::string> reconcile_meeting_files(
    const persistence::Database& db, std::optional<std::chrono::seconds> remove_stale_older_than) {
    const fs::path root = storage_dir();
    if (auto made = make_meeting_folders(root); !made)
        return std::unexpected(fmt::format("Failed to create notes directory for meeting scan: {}", made.error()));

    std::vector<ScannedNotesFile> files;
    if (remove_stale_older_than) {
        for_each_notes_file_removing_stale(root, *remove_stale_older_than, [&](const fs::path& path) {
            if (auto front = read_notes_front_matter(path))
                files.push_back(ScannedNotesFile::make(root, path, std::move(*front)));
        });
    } else {
        scan_notes_dir(root, root, files);
    }
    return reconcile_scanned(db, root, std::move(files));
}

std::expected<std::uint32_t, std::string> reconcile_scanned(const persistence::Database& db, const fs::path& root,
                                                            std::vector<ScannedNotesFile> files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.notes_file < b.notes_file; });
    Groups groups;
    for (auto& file : files) groups[file.id].push_back(std::move(file));

    auto connection = db.acquire();
    if (!connection) return std::unexpected(connection.error().detail);
    Connection& c = **connection;
    auto meetings = list_meetings(c, std::nullopt);
    if (!meetings) return std::unexpected(meetings.error().detail);

    std::uint32_t changes = 0;
    std::set<std::string, std::less<>> known;
    WriteBatch batch(c);
    for (const Meeting& m : *meetings) {
        known.insert(m.id);
        auto group = groups.find(m.id);
        if (group == groups.end()) continue;
        const ScannedNotesFile* found = choose(root, m, group->second);
        if (found == nullptr) {
            SV_LOG_INFO(kLog, "Meeting {} keeps its notes file {}: it is out of sight, not gone", m.id, *m.notes_file);
            continue;
        }
        const ScannedNotesFile& chosen = *found;
        if (group->second.size() >= 2) changes += settle_duplicates(root, m.id, group->second, chosen);
        const std::string old_dir = m.notes_file ? meeting_dir_of(*m.notes_file) : std::string();
        if (m.notes_file == chosen.notes_file && m.folder_path == chosen.folder_path && old_dir == chosen.meeting_dir)
            continue;  // nothing to write
        if (auto begun = batch.begin_unit(); !begun) return std::unexpected(begun.error().detail);
        auto changed = repair_meeting_paths(c, m, chosen);
        if (!changed) return std::unexpected(changed.error().detail);
        if (*changed) {
            ++changes;
            SV_LOG_INFO(kLog, "Repaired meeting {} path to {}", m.id, chosen.notes_file);
        }
        if (auto ended = batch.end_unit(); !ended) return std::unexpected(ended.error().detail);
    }

    // The map's order: unknown ids are adopted in sorted order. The largest
    // sort order is read once; each adoption that inserts a row takes the
    // next number, as a fresh read would give without other writers, and a
    // cold adoption of thousands of files does not rescan the table for each.
    std::optional<std::int64_t> sort_order;
    for (const auto& [id, group] : groups) {
        if (known.contains(id)) continue;
        const ScannedNotesFile& file = *prefer_notes_file(group);
        if (auto begun = batch.begin_unit(); !begun) return std::unexpected(begun.error().detail);
        if (!sort_order) {
            auto next = next_sort_order(c);
            if (!next) return std::unexpected(next.error().detail);
            sort_order = *next;
        }
        auto adopted = adopt(c, id, file, *sort_order);
        if (!adopted) return std::unexpected(adopted.error().detail);
        if (adopted->inserted) {
            // A meeting deleted since the scan: its files go to the trash
            // before its row goes, so a row missing at the insert with its
            // file gone now is that meeting, not one to bring back.
            auto front = read_notes_front_matter(file.path);
            if (!front || front->id != id) {
                auto undone = c.execute("DELETE FROM meetings WHERE id = ?", {std::string_view(id)});
                if (!undone) return std::unexpected(undone.error().detail);
                if (auto ended = batch.end_unit(); !ended) return std::unexpected(ended.error().detail);
                continue;
            }
        }
        if (adopted->inserted && *sort_order < INT32_MAX) ++*sort_order;
        if (adopted->exists) {
            ++changes;
            SV_LOG_INFO(kLog, "Adopted meeting {} from {}", id, file.notes_file);
        }
        if (auto ended = batch.end_unit(); !ended) return std::unexpected(ended.error().detail);
    }
    if (auto done = batch.commit(); !done) return std::unexpected(done.error().detail);
    return changes;
}

}  // namespace sorvanta::meetings
