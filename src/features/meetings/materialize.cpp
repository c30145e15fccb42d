/*
 * Makes sure a meeting read through get_meeting_reconciled has a notes file on disk. It tries
 * three times to find the recorded file under the storage root: once as stored, once after a full
 * reconciliation, and once more while holding a per-meeting mutex. If all three fail, it scans the
 * storage tree. A file carrying the meeting's id, or a single id-less file named after the
 * meeting, is adopted; failing that, a new folder and template file are created. Each repair
 * records the file's path relative to the root and ends by rereading the row, so the caller gets
 * the stored values.
 */
#include "features/meetings/materialize.h"

#include "features/meetings/file_manager.h"
#include "features/meetings/queries.h"
#include "features/meetings/reconcile.h"
#include "platform/utf8.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
// Log target used by every SV_LOG_INFO call in this file.
constexpr const char* kLog = "sorvanta::meetings::materialize";
// Returned for any rejected folder-path component, so the user sees one message whatever the
// cause.
constexpr std::string_view kNotInside = "Choose a folder inside Notes.";

// Converts a native path to UTF-8 for messages, replacing undecodable bytes rather than failing.
std::string text_of(const fs::path& path) { return platform::to_utf8_lossy(path.native()); }
// Pairs the strerror text with the numeric code, so a message stays useful when the text is vague.
std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The materialize lock map: entries nobody else holds are pruned on access.
std::shared_ptr<std::mutex> materialize_lock(std::string_view id) {
    static std::mutex map_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
    std::lock_guard guard(map_mutex);
    // Pruning runs under map_mutex before the lookup. A use_count of 1 means only the map holds
    // that mutex, so no caller is holding it or waiting on it. If the requested id was just
    // pruned, it gets a fresh mutex below.
    std::erase_if(locks, [](const auto& entry) { return entry.second.use_count() == 1; });
    auto& entry = locks[std::string(id)];
    // operator[] default-constructs a null pointer for a new key, so each id gets exactly one
    // mutex while the entry lives.
    if (!entry) entry = std::make_shared<std::mutex>();
    // The returned copy raises use_count above 1, so a concurrent prune cannot drop the mutex
    // while this caller is using it.
    return entry;
}

// A database failure passes through its detail text; a missing row becomes the caller's `missing`
// message.
std::expected<Meeting, std::string> reread(const persistence::Database& db, std::string_view id,
                                           std::string_view missing) {
    auto meeting = get_meeting(db, id);
    if (!meeting) return std::unexpected(meeting.error().detail);
    if (!*meeting) return std::unexpected(std::string(missing));
    return std::move(**meeting);
}

// Writes notes_file first, then folder_path only when the folder derived from the new path differs
// from the stored one. The two updates are separate statements, so a failure in the second leaves
// notes_file already changed.
std::expected<void, std::string> record_notes_path(const persistence::Database& db, const Meeting& m,
                                                   const std::string& relative) {
    if (auto done = set_meeting_notes_file(db, m.id, relative); !done) return std::unexpected(done.error().detail);
    if (const std::string folder = folder_path_of(relative); folder != m.folder_path)
        if (auto done = set_meeting_folder_path(db, m.id, folder); !done) return std::unexpected(done.error().detail);
    return {};
}

// The choice runs in this order: a single id-carrying file wins outright; among several, the
// newest modification time wins; with none, a legacy file is used only when exactly one matched.
// Two legacy matches are ambiguous, so nothing is chosen and the caller materializes a new file.
std::optional<fs::path> choose_file(const std::vector<fs::path>& with_id, const std::vector<fs::path>& legacy) {
    if (with_id.size() == 1) return with_id.front();
    if (!with_id.empty()) {
        const fs::path* best = nullptr;
        std::optional<FileTime> best_time;
        for (const auto& path : with_id) {
            auto time = modification_time(path);
            // The first path is taken unconditionally. After that, a strictly newer time wins, and
            // on equal times the smaller path wins, so the result does not depend on scan order.
            if (best == nullptr || time > best_time || (time == best_time && path < *best)) {
                best = &path;
                best_time = time;
            }
        }
        // best is non-null here because with_id is non-empty and the first iteration always
        // assigns it.
        return *best;
    }
    if (legacy.size() == 1) return legacy.front();
    return std::nullopt;
}

std::expected<Meeting, std::string> repair_from(const persistence::Database& db, const fs::path& root, const Meeting& m,
                                                const fs::path& chosen) {
    auto front = read_notes_front_matter(chosen);
    // A chosen file carrying the meeting's id skips this step. Otherwise the template's front
    // matter is prepended to the old text and the result is written atomically in place, so the
    // file then carries the id.
    if (!front || front->id != m.id) {
        // A legacy file: give it a front matter, keeping its text.
        auto old = read_meeting_text(chosen);
        if (!old) return std::unexpected(fmt::format("Failed to read legacy notes file {}: {}", text_of(chosen), old.error()));
        if (auto written = write_notes_file_atomic(chosen, notes_file_template(m) + *old); !written)
            return std::unexpected(written.error());
    }
    const std::string relative = relative_notes_path(root, chosen);
    if (auto recorded = record_notes_path(db, m, relative); !recorded) return std::unexpected(recorded.error());
    SV_LOG_INFO(kLog, "Repaired meeting {} notes_file to {}", m.id, relative);
    return reread(db, m.id, "Meeting not found after notes repair");
}

// Reuses the recorded notes path when its file name passes is_notes_file_name and it resolves
// inside storage. Otherwise it builds a new location from folder_path: each component is sanitized
// and trimmed to kMaxFileNameBytes, the components are joined with '/', and a uniquely named
// meeting folder is created under that parent.
std::expected<fs::path, std::string> new_notes_location(const fs::path& root, const Meeting& m) {
    // The recorded notes path, when it is safe to write there.
    if (m.notes_file && is_notes_file_name(fs::path(*m.notes_file).filename().native()))
        if (auto inside = resolve_inside_storage(root, *m.notes_file)) return *inside;
    // A blank folder_path yields {"meetings"}; any bad component aborts with kNotInside.
    auto components = validate_notes_folder_path(m.folder_path);
    if (!components) return std::unexpected(components.error());
    std::string chain;
    for (const auto& component : *components) {
        if (!chain.empty()) chain += '/';
        chain += fit_file_name(sanitize_file_name(component), "", kMaxFileNameBytes);
    }
    auto inside = resolve_folder_inside_storage(root, chain);
    if (!inside) return std::unexpected(fmt::format("Failed to create meeting folder parent: {}", inside.error()));
    const fs::path parent = *inside;
    if (auto made = make_meeting_folders(parent); !made)
        return std::unexpected(fmt::format("Failed to create meeting folder parent: {}", made.error()));
    const std::string name = unique_folder_name(parent, m.name);
    // EEXIST is accepted because an entry may appear between unique_folder_name's check and mkdir.
    // The template write later leaves any existing file alone.
    if (::mkdir((parent / name).c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("Failed to create meeting folder: {}", os_error(errno)));
    // The notes file shares the folder's name; for example, folder "Standup" holds "Standup"
    // followed by kNotesSuffix.
    return parent / name / (name + std::string(kNotesSuffix));
}

// Order matters: the file is written before the database records its path, so a failed write
// leaves the row unchanged.
std::expected<Meeting, std::string> materialize(const persistence::Database& db, const fs::path& root, const Meeting& m) {
    auto file = new_notes_location(root, m);
    if (!file) return std::unexpected(file.error());
    if (auto written = write_notes_template(*file, m); !written) return std::unexpected(written.error());
    const std::string relative = relative_notes_path(root, *file);
    if (auto recorded = record_notes_path(db, m, relative); !recorded) return std::unexpected(recorded.error());
    SV_LOG_INFO(kLog, "Materialized missing notes file for meeting {} at {}", m.id, relative);
    return reread(db, m.id, "Meeting not found after notes materialization");
}

}  // namespace

// An unknown id is an error, not an empty optional. Empty means the row exists but notes_file is
// unset or does not name a regular file under root. Filesystem errors land in ec and count as
// missing.
std::expected<std::optional<Meeting>, std::string> get_meeting_or_not_found(const persistence::Database& db,
                                                                            std::string_view id, const fs::path& root) {
    auto meeting = get_meeting(db, id);
    if (!meeting) return std::unexpected(meeting.error().detail);
    if (!*meeting) return std::unexpected(std::string("Meeting not found"));
    if ((*meeting)->notes_file) {
        std::error_code ec;
        if (fs::is_regular_file(root / fs::path(*(*meeting)->notes_file), ec)) return std::move(*meeting);
    }
    return std::optional<Meeting>{};
}

std::expected<Meeting, std::string> get_meeting_reconciled(const persistence::Database& db, std::string_view id) {
    const fs::path root = storage_dir();
    auto found = get_meeting_or_not_found(db, id, root);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);

    // Reconciliation covers all meetings, not just this one, and returns how many changes it made;
    // only a nonzero count is logged.
    auto changes = reconcile_meeting_files(db);
    if (!changes) return std::unexpected(changes.error());
    if (*changes > 0) SV_LOG_INFO(kLog, "Reconciled meeting files before reading {}", id);
    found = get_meeting_or_not_found(db, id, root);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);

    // Held until return, so the scan and any file creation for one id run one caller at a time.
    auto lock = materialize_lock(id);
    std::lock_guard hold(*lock);
    // Another caller may have repaired the meeting meanwhile.
    found = get_meeting_or_not_found(db, id, root);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);

    // get_meeting_or_not_found returned none, so the row is fetched directly to get the fields the
    // scan needs.
    auto raw = reread(db, id, "Meeting not found");
    if (!raw) return std::unexpected(raw.error());
    std::vector<fs::path> with_id, legacy;
    // The scan starts at the root, so root and dir are the same on this first call.
    find_meeting_notes_files(root, root, *raw, with_id, legacy);
    if (auto chosen = choose_file(with_id, legacy)) return repair_from(db, root, *raw, *chosen);
    return materialize(db, root, *raw);
}

// The folders to search are the folder of the recorded notes_file plus folder_path, or "" and
// "meetings" when folder_path is blank. A file whose front matter can be read is classified by its
// id alone, so a file belonging to another meeting never counts as legacy.
void find_meeting_notes_files(const fs::path& root, const fs::path& dir, const Meeting& meeting,
                              std::vector<fs::path>& with_id, std::vector<fs::path>& legacy) {
    std::vector<std::string> expected;
    if (meeting.notes_file) expected.push_back(folder_path_of(*meeting.notes_file));
    if (!platform::trim_white_space(meeting.folder_path).empty()) {
        expected.push_back(meeting.folder_path);
    } else {
        expected.emplace_back("");
        expected.emplace_back("meetings");
    }
    const std::string stem_wanted = sanitize_file_name(meeting.name);

    for_each_notes_file(dir, [&](const fs::path& path) {
        if (auto front = read_notes_front_matter(path)) {
            if (front->id == meeting.id) with_id.push_back(path);
            return;
        }
        const std::string folder = folder_path_of(relative_notes_path(root, path));
        // A legacy match requires both conditions: the file name without the notes suffix equals
        // the sanitized meeting name, and the file sits in one of the expected folders.
        if (strip_notes_suffix(platform::to_utf8_lossy(path.filename().native())) == stem_wanted &&
            std::find(expected.begin(), expected.end(), folder) != expected.end())
            legacy.push_back(path);
    });
}

// Splits on '/' and checks each component untrimmed. For example, "Work/Team" gives {"Work",
// "Team"}. "Work//Team", a leading or trailing '/', ".", ".." or any backslash all yield
// kNotInside.
std::expected<std::vector<std::string>, std::string> validate_notes_folder_path(std::string_view folder_path) {
    if (platform::trim_white_space(folder_path).empty()) return std::vector<std::string>{"meetings"};
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folder_path.find('/', start);
        std::string_view c = folder_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (platform::trim_white_space(c).empty() || c == "." || c == ".." || c.find('\\') != std::string_view::npos)
            return std::unexpected(std::string(kNotInside));
        components.emplace_back(c);
        if (end == std::string_view::npos) return components;
        start = end + 1;
    }
}

// Tries the sanitized name fitted to kMaxMeetingStemBytes, then name_2, name_3 and so on. Each
// candidate is fitted together with its suffix, so the suffix is never cut off. The loop ends only
// when a free name is found.
std::string unique_folder_name(const fs::path& parent, std::string_view meeting_name) {
    const std::string base = sanitize_file_name(meeting_name);
    if (std::string whole = fit_file_name(base, "", kMaxMeetingStemBytes); !entry_exists(parent / whole)) return whole;
    for (int n = 2;; ++n) {
        std::string candidate = fit_file_name(base, fmt::format("_{}", n), kMaxMeetingStemBytes);
        if (!entry_exists(parent / candidate)) return candidate;
    }
}

std::expected<void, std::string> write_notes_template(const fs::path& file, const Meeting& meeting) {
    // A template stands in for notes found nowhere: whatever is at its place
    // by the time it is written (a sync tool brought the notes back
    // meanwhile) is the user's and stays.
    return write_notes_file_atomic(file, notes_file_template(meeting), false);
}

}  // namespace sorvanta::meetings
