#include "features/meetings/deletion.h"

#include "features/meetings/delete_record.h"
#include "features/meetings/file_manager.h"
#include "features/meetings/queries.h"
#include "features/meetings/reconcile.h"
#include "platform/ids.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/trash.h"
#include "platform/utf8.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
using persistence::DatabaseError;
constexpr const char* kLog = "sorvanta::meetings::delete";
// The way on after a delete refused for a folder it could not read.
constexpr std::string_view kMakeReadable = "the meeting is kept: make it readable by this user and run the delete again";

std::string text_of(const fs::path& path) { return platform::to_utf8_lossy(path.native()); }

// What is at a path: nothing, a regular file (or a link to one), something
// else (a dangling link among them), or what cannot be looked at (a folder
// on the way that cannot be searched), which is not nothing. A file that
// goes between the looks (a delete running beside this one took it) is
// nothing.
enum class EntryKind { missing, regular, other, unknown };
EntryKind entry_kind(const fs::path& path) {
    const auto seen = platform::look_through(path);
    if (!seen) {
        if (seen.error() == ENOTDIR) return EntryKind::missing;
        // A link that loops is there, and no regular file.
        struct stat st {};
        if (seen.error() == ELOOP && ::lstat(path.c_str(), &st) == 0) return EntryKind::other;
        return EntryKind::unknown;
    }
    switch (seen->kind) {
        case platform::PathLook::Kind::Missing: return EntryKind::missing;
        case platform::PathLook::Kind::DanglingLink: return EntryKind::other;
        case platform::PathLook::Kind::Present: break;
    }
    return S_ISREG(static_cast<mode_t>(seen->type)) ? EntryKind::regular : EntryKind::other;
}

// Errors of a place that is there but cannot be reached now: a network
// drive away or gone stale, a device that fails.
bool is_unreachable(int err) {
    switch (err) {
        case ESTALE: case EIO: case ENOTCONN: case EHOSTDOWN: case EHOSTUNREACH: case ENETUNREACH: case ENETDOWN:
        case ETIMEDOUT: case ECONNREFUSED: case ECONNRESET: case ECONNABORTED: case ENODEV: case ENXIO:
        case ENOMEDIUM: case EREMOTEIO: case ENOLINK: case ECOMM:
            return true;
        default: return false;
    }
}

// The first link on the way to `path` that loops; `path` itself when none
// is found (the loop went away meanwhile).
fs::path looping_link(const fs::path& path) {
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(prefix.c_str(), &st) != 0 && errno == ELOOP)
            return prefix;
    }
    return path;
}

// The nearest folder above `path` that can be looked at: when `path`
// cannot be for want of permission, it is the one that may not be searched.
fs::path nearest_seen_folder(const fs::path& path) {
    for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return p;
        if (p == p.parent_path()) break;
    }
    return path.parent_path();
}

// Why `path` could not be looked at (stat failed with `err`), naming what
// keeps it from being looked at, and how to go on.
std::string refusal(const fs::path& path, int err) {
    const std::string why = platform::os_error_text(err);
    if (err == EACCES)
        return fmt::format("{} cannot be searched: {}; the meeting is kept: give this user search (execute) permission "
                           "on it and run the delete again",
                           text_of(nearest_seen_folder(path)), why);
    if (err == ELOOP)
        return fmt::format("{} is a link that loops: {}; the meeting is kept: mend the link and run the delete again",
                           text_of(looping_link(path)), why);
    if (is_unreachable(err))
        return fmt::format("{} cannot be reached: {}; the meeting is kept: run the delete again once it can be reached "
                           "(a network drive back)",
                           text_of(path), why);
    return fmt::format("{} cannot be looked at: {}; the meeting is kept: run the delete again once that is mended",
                       text_of(path), why);
}

// The same, for a path that entry_kind found `unknown`.
std::string refusal(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || errno == ENOENT)
        return fmt::format("{} changed while it was looked at; the meeting is kept: run the delete again", text_of(path));
    return refusal(path, errno);
}

// Whether `dir` holds, at any depth, a notes file of another meeting: one
// whose front matter does not carry `id` (files without an id count as
// another's). Links are not followed; a folder that cannot be read counts
// as holding one, so that nothing unseen is moved.
bool holds_other_notes(const fs::path& dir, const fs::path& own_notes, std::string_view id) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return true;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return true;
        const fs::path path = it->path();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return true;
        if (S_ISDIR(st.st_mode)) {
            if (holds_other_notes(path, own_notes, id)) return true;
            continue;
        }
        if (!S_ISREG(st.st_mode) || path == own_notes) continue;
        if (!is_notes_file_name(platform::to_utf8_lossy(path.filename().native()))) continue;
        auto front = read_notes_front_matter(path);
        if (!front || front->id != id) return true;
    }
    return false;
}

// Whether `dir`, with every link in its path followed, lies below `root`
// and is not `root` itself: a link such as `up -> ..` inside the storage
// folder must not make the storage folder a meeting's folder.
bool strictly_inside(const fs::path& dir, const fs::path& root) {
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    if (ec) return false;
    const fs::path real_root = fs::canonical(root, ec);
    return !ec && real != real_root && inside(real, real_root);
}

// What keeps a delete from telling whether anything is at `path`, with
// the way on: a link on the way that leads where nothing is (a drive away)
// or a folder that cannot be looked at. None when the way is clear or ends
// where something is simply not there.
std::optional<std::string> way_blocked(const fs::path& root, const fs::path& path) {
    for (fs::path p = path;; p = p.parent_path()) {
        const auto seen = platform::look_through(p);
        if (seen && seen->kind == platform::PathLook::Kind::Present) return std::nullopt;
        const int err = seen ? ENOENT : seen.error();
        if (seen && seen->kind == platform::PathLook::Kind::DanglingLink) {
            std::error_code ec;
            const fs::path target = fs::read_symlink(p, ec);
            return fmt::format(
                "{}{} is a link to {}, which is not there; reconnect it and run the delete again, or remove the link to "
                "delete the meeting without its files",
                p == root ? "the notes folder " : "", text_of(p), ec ? std::string("a place") : text_of(target));
        }
        if (err != ENOENT && err != ENOTDIR) return refusal(p, err);
        if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    }
}

// The notes file a delete goes by: the row's, unless it names none or
// nothing is at its place; then the file the reconciliation would give the
// meeting, found by its id. A killed import can leave a row without notes,
// and a folder moved by hand leaves the row's path behind: the folder
// would stay, and the next reconciliation would bring the meeting back.
// Without such a file, the row's (none included).
std::optional<std::string> notes_to_delete(const fs::path& root, const Meeting& meeting) {
    const auto& notes = meeting.notes_file;
    if (notes && !notes->empty() && (!names_below(*notes) || entry_exists(root / fs::path(*notes)))) return notes;
    if (auto found = find_notes_file_by_id(root, meeting.id)) return found->path.lexically_relative(root).native();
    return notes;
}

std::string mark_error_text(std::string_view id, const MarkError& error) {
    switch (error.kind) {
        case MarkError::Kind::running: return fmt::format("Another delete of meeting {} is running", id);
        case MarkError::Kind::left:
            return fmt::format(
                "The record of an earlier delete of meeting {} could not be settled: remove {} and run the delete again",
                id, text_of(error.path));
        case MarkError::Kind::failed: break;
    }
    return error.message + "; the meeting is kept: run the delete again once that is mended";
}

// The delete's record; none when the meeting was deleted meanwhile by the
// finishing of an earlier delete of it. One left by a delete that is gone
// (a delete of the meeting killed since this command settled the records)
// is settled now, and the record made again.
std::expected<std::optional<RunMark>, std::string> record_delete_of(const persistence::Database& db,
                                                                    const DeleteIntent& intent) {
    const std::string& id = intent.meeting_id;
    for (int attempt = 0;; ++attempt) {
        auto recorded = record_delete(db.data_dir(), intent);
        if (recorded) return std::optional<RunMark>(std::move(*recorded));
        if (recorded.error().kind != MarkError::Kind::left || attempt == 1)
            return std::unexpected(mark_error_text(id, recorded.error()));
        auto earlier = settle_earlier_delete(db, id);
        if (!earlier) return std::unexpected(std::move(earlier.error()));
        if (*earlier == EarlierDelete::finished) return std::optional<RunMark>();
    }
}

}  // namespace

std::expected<TrashPlan, std::string> plan_meeting_trash(std::string_view meeting_id, std::string_view notes_file,
                                                         std::span<const std::string> summary_files) {
    const fs::path root = storage_dir();
    const fs::path shown = root / fs::path(std::string(notes_file));
    auto notes = resolve_inside_storage(root, notes_file);
    if (!notes) {
        SV_LOG_WARN(kLog, "Failed to trash meeting folder {}: {}", text_of(shown.parent_path()), notes.error());
        return TrashPlan{};
    }
    const EntryKind notes_kind = entry_kind(*notes);
    const bool notes_exist = notes_kind != EntryKind::missing;
    // Notes that cannot be looked at may well be there: nothing is moved,
    // and the meeting stays.
    if (notes_kind == EntryKind::unknown)
        return std::unexpected(
            fmt::format("Failed to trash meeting folder {}: {}", text_of(notes->parent_path()), refusal(*notes)));
    if (notes_kind == EntryKind::other) {
        SV_LOG_WARN(kLog, "Failed to trash meeting folder {}: {} is not a regular file", text_of(notes->parent_path()),
                    text_of(*notes));
        return TrashPlan{};
    }
    // A row left pointing at notes that now carry another meeting's id (a
    // folder the desktop application reused) owns neither file nor folder.
    if (notes_exist) {
        if (auto front = read_notes_front_matter(*notes); front && !front->id.empty() && front->id != meeting_id) {
            SV_LOG_WARN(kLog, "Failed to trash meeting folder {}: {} holds the notes of meeting {}", text_of(notes->parent_path()),
                        text_of(*notes), front->id);
            return TrashPlan{};
        }
    }

    // The whole folder, when it is the meeting's alone; also when its notes
    // file is no longer where the row says (renamed by hand or by a sync
    // tool), which would otherwise stay behind and bring the meeting back.
    if (!meeting_dir_of(notes_file).empty()) {
        const fs::path dir = notes->parent_path();
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && strictly_inside(dir, root)) {
            if (!holds_other_notes(dir, *notes, meeting_id))
                return TrashPlan{true, {TrashItem{dir, platform::identity_of(st), platform::traits_of(st)}}};
            // A folder that cannot be read may hold the meeting's notes under another name.
            if (!notes_exist) {
                DIR* listed = ::opendir(dir.c_str());
                // Gone since it was looked at (a delete running beside this
                // one took it): nothing of it is left to move.
                if (listed == nullptr && errno != ENOENT) {
                    const int err = errno;
                    return std::unexpected(fmt::format(
                        "Failed to trash meeting folder {}: {}", text_of(dir),
                        err == EACCES ? fmt::format("{}; {}", platform::os_error_text(err), kMakeReadable)
                                      : refusal(dir, err)));
                }
                if (listed != nullptr) ::closedir(listed);
            }
        }
    }

    // Otherwise the meeting's own files, each only when it is a regular file
    // inside the storage folder; the notes file goes last, so that a refusal
    // leaves the meeting whole.
    std::vector<fs::path> own;
    auto add = [&](const fs::path& path) {
        if (std::find(own.begin(), own.end(), path) == own.end()) own.push_back(path);
    };
    if (auto stem = strip_notes_suffix(notes->filename().native()))
        add(notes->parent_path() / (*stem + ".transcript.md"));
    // Summaries only as summary files ("….summary.md") of the notes' own folder.
    for (const auto& summary : summary_files)
        if (auto path = resolve_inside_storage(root, summary);
            path && path->parent_path() == notes->parent_path() && path->filename().native().ends_with(".summary.md"))
            add(*path);
    std::erase(own, *notes);
    own.push_back(*notes);
    TrashPlan plan;
    for (auto& path : own) {
        const EntryKind kind = entry_kind(path);
        if (kind == EntryKind::unknown)
            return std::unexpected(fmt::format("Failed to trash meeting file {}: {}", text_of(path), refusal(path)));
        struct stat st {};
        if (kind == EntryKind::regular && ::lstat(path.c_str(), &st) == 0)
            plan.items.push_back({std::move(path), platform::identity_of(st), platform::traits_of(st)});
    }
    return plan;
}

std::expected<void, std::string> trash_planned(const TrashPlan& plan, const BeforeItemClaim& before_claim,
                                               std::size_t* moved_count) {
    const char* what = plan.whole_folder ? "folder" : "file";
    // An item gone since the plan was made has been moved only when the
    // trash holds it: a delete running beside this one took it.
    auto in_trash = [&](const TrashItem& item) -> std::expected<void, std::string> {
        auto found = platform::find_in_trash(item.path, item.identity);
        if (found && *found) return {};
        const std::string why = found ? std::string("the trash does not hold it")
                                      : fmt::format("the trash cannot be looked through: {}", found.error());
        return std::unexpected(fmt::format(
            "Failed to trash meeting {} {}: it was moved or removed meanwhile, and {}; the meeting is kept: run the "
            "delete again",
            what, text_of(item.path), why));
    };
    std::size_t done = 0;
    if (moved_count == nullptr) moved_count = &done;
    *moved_count = 0;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const TrashItem& item = plan.items[i];
        const EntryKind kind = entry_kind(item.path);
        if (kind == EntryKind::missing) {
            if (auto taken = in_trash(item); !taken) return taken;
            ++*moved_count;
            continue;
        }
        if (!plan.whole_folder && kind != EntryKind::regular) continue;
        platform::BeforeClaim told;
        if (before_claim) told = [&](const platform::TrashClaim& claim) { return before_claim(i, claim); };
        auto moved = platform::move_to_trash(item.path, told);
        if (moved || entry_kind(item.path) == EntryKind::missing) {
            if (!moved)
                if (auto taken = in_trash(item); !taken) return taken;
            ++*moved_count;
            continue;
        }
        if (*moved_count > 0)
            return std::unexpected(fmt::format(
                "Failed to trash meeting {} {}: {}; the meeting's other files are in the trash already, and the next "
                "meetings command finishes the delete once the trash can take it",
                what, text_of(item.path), moved.error()));
        return std::unexpected(fmt::format(
            "Failed to trash meeting {} {}: {}; the meeting is kept: run the delete again once the trash can take it", what,
            text_of(item.path), moved.error()));
    }
    return {};
}

std::expected<void, std::string> trash_meeting_files(std::string_view meeting_id, std::string_view notes_file,
                                                     std::span<const std::string> summary_files) {
    auto plan = plan_meeting_trash(meeting_id, notes_file, summary_files);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return trash_planned(*plan);
}

std::expected<void, std::string> delete_meeting_and_files(const persistence::Database& db, const Meeting& meeting) {
    const std::string& id = meeting.id;
    const fs::path root = storage_dir();
    // The user's delete takes a meeting whose files are simply not there
    // (its folder removed, the notes folder gone): the rows go alone. Files
    // that may well be there but cannot be reached stop it, saying how to
    // go on.
    const fs::path folder = meeting.notes_file && names_below(*meeting.notes_file)
                                ? (root / fs::path(*meeting.notes_file)).parent_path()
                                : root;
    if (auto blocked = way_blocked(root, folder))
        return std::unexpected(fmt::format("Failed to trash meeting folder {}: {}", text_of(folder), *blocked));
    // What an earlier delete of the meeting proved carries over: part of
    // the meeting in the trash finishes that delete, or stops this one.
    auto earlier = settle_earlier_delete(db, id);
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    if (*earlier == EarlierDelete::finished) return {};
    const auto notes_file = notes_to_delete(root, meeting);
    TrashPlan plan;
    if (notes_file) {
        std::vector<std::string> summary_files;
        {
            auto connection = db.acquire();
            if (!connection) return std::unexpected(connection.error().detail);
            auto summaries = list_meeting_summaries(**connection, id);
            if (!summaries) return std::unexpected(summaries.error().detail);
            for (auto& summary : *summaries) summary_files.push_back(std::move(summary.file_path));
        }
        auto planned = plan_meeting_trash(id, *notes_file, summary_files);
        if (!planned) return std::unexpected(std::move(planned.error()));
        plan = std::move(*planned);
    }
    // Recorded, on disk, before anything moves: a delete killed after its
    // files went is finished by the next meetings command.
    std::optional<RunMark> record;
    if (!plan.items.empty()) {
        const TrashItem& last = plan.items.back();
        DeleteIntent intent{id, meeting.notes_file, *notes_file, last.path, last.identity, {}};
        for (const auto& item : plan.items) intent.moves.push_back({item.path, item.identity, item.traits});
        auto recorded = record_delete_of(db, intent);
        if (!recorded) return std::unexpected(std::move(recorded.error()));
        if (!*recorded) return {};
        record.emplace(std::move(**recorded));
    }
    // Each claim on a name in the trash is written down before it is made,
    // so that a delete stopped anywhere can be settled.
    const BeforeItemClaim write_down = [&](std::size_t item, const platform::TrashClaim& claim) {
        return record->append(encode_delete_claim({item, claim}));
    };
    std::size_t moved = 0;
    if (auto trashed = trash_planned(plan, write_down, &moved); !trashed) {
        // A refusal before anything moved leaves the meeting whole: the
        // record goes. After part of it moved, the next meetings command
        // finishes the delete.
        if (moved == 0) return std::unexpected(std::move(trashed.error()));
        record->abandon();
        return std::unexpected(std::move(trashed.error()));
    }
    if (auto deleted = delete_meeting(db, id); !deleted) {
        // The files are in the trash: the next meetings command removes the rows.
        if (record) {
            record->abandon();
            return std::unexpected(deleted.error().detail +
                                   "; the meeting's files are in the trash, and the next meetings command removes its rows");
        }
        return std::unexpected(deleted.error().detail);
    }
    return {};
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
