#pragma once
// Meeting folders and notes files under the meetings storage folder.
//
// Layout: <storage>/<folder chain>/<M>/<M>.notes.md, M being the meeting's
// sanitised name made unique in its parent. Paths stored in the database
// are relative to the storage folder, '/'-separated. The notes file carries
// the meeting's identity in a front-matter block:
//
//     ---
//     id: "<id>"
//     name: "<name>"
//     createdAt: "<time>"
//     updatedAt: "<time>"
//     ---
//     <empty line, then the user's notes>
//
// Every write goes through `write_notes_file_atomic`. Paths taken from the
// database are checked with `resolve_inside_storage` before anything is
// written, moved or trashed, so nothing leaves the storage folder. The
// folder is shared with the desktop application and sync tools: what the
// program creates there is private (files 0600, folders 0700), and every
// read of a meeting file goes through `read_meeting_text` (never blocks on a
// FIFO, never takes a device or a huge file).
#include "platform/files.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::meetings {

struct Meeting;

inline constexpr std::string_view kNotesSuffix = ".notes.md";
inline constexpr std::string_view kLegacyNotesSuffix = ".memo.md";

// The storage folder from the settings, resolved on every call.
std::filesystem::path storage_dir();

// `path` relative to `root` by whole components, as '/'-joined text with
// invalid UTF-8 replaced; the whole path when it does not lie under `root`.
std::string relative_notes_path(const std::filesystem::path& root, const std::filesystem::path& path);
// For "Work/Standup/Standup.notes.md": "Work/Standup" and "Work".
std::string meeting_dir_of(std::string_view relative);
std::string folder_path_of(std::string_view relative);
// "Work/" for "Work"; "" for "".
std::string folder_prefix(std::string_view folder_path);

// The name without ".notes.md", else without ".memo.md"; none otherwise.
std::optional<std::string> strip_notes_suffix(std::string_view file_name);
// Longer than 8 bytes ending in ".notes.md", or at least 8 ending in ".memo.md".
bool is_notes_file_name(std::string_view file_name);

// One file or folder name: "/" and "\" to "-", ":" to ".", NUL, '"', '*',
// '<', '>', '?', '|' to "_", Unicode white space trimmed; an empty name, or
// one made only of dots, becomes "Meeting".
std::string sanitize_file_name(std::string_view name);

// A front-matter value on one line: a line break would end the line early
// (or even close the block), so each CR, LF or CRLF is written as one blank.
std::string one_line(std::string_view value);

// The notes text of a new meeting (empty body).
std::string new_notes_text(std::string_view id, std::string_view name, std::string_view time);
// The notes text that re-creates a missing notes file of `meeting`.
std::string notes_file_template(const Meeting& meeting);

struct NotesFrontMatter {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
};

// Notes, transcript and summary files are text that people write: anything
// larger is refused rather than read.
inline constexpr std::size_t kMaxMeetingFileBytes = 32u << 20;

// A meeting file read whole: opened without blocking, a regular file (links
// followed), at most `kMaxMeetingFileBytes`, valid UTF-8 (a leading
// byte-order mark is dropped). The error is the reason, naming the path.
std::expected<std::string, std::string> read_meeting_text(const std::filesystem::path& file);

// The front matter of a notes text; none without an id.
std::optional<NotesFrontMatter> parse_notes_front_matter(std::string_view text);
// Never fails: unreadable, non-UTF-8 or malformed files give none.
std::optional<NotesFrontMatter> read_notes_front_matter(const std::filesystem::path& file);
// The text after the front-matter block (the whole text without one).
std::string_view notes_body(std::string_view text);

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

struct ScannedNotesFile {
    // The file as it was found: `notes_file` is its path as text, where a
    // name that is not UTF-8 reads with U+FFFD and may name another file.
    std::filesystem::path path;
    std::string id;
    std::string name;
    std::string notes_file;
    std::string folder_path;
    std::string meeting_dir;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<FileTime> modified;

    static ScannedNotesFile make(const std::filesystem::path& root, const std::filesystem::path& file,
                                 NotesFrontMatter front_matter);
};

// The modification time (links followed); none when it cannot be read.
std::optional<FileTime> modification_time(const std::filesystem::path& file);

// Writes through "<name without its last extension>.<uuid>.tmp" beside the
// target, then removes the stale leftovers of killed writes in that folder
// (see kStaleMeetingTempAge); new files get 0600 (an existing file keeps its mode). Errors: "Failed to create
// directory: {}", "Failed to create temp file: {}", "Failed to write temp
// file: {}", "Failed to sync temp file: {}", "Failed to rename temp file: {}".
// Without `replace`, a file that is there by the time of the rename is left
// as it is, and the write fails.
std::expected<void, std::string> write_notes_file_atomic(const std::filesystem::path& target,
                                                         std::string_view contents, bool replace = true);

// Creates the meeting folder below the folder chain and its notes file;
// returns the notes path relative to the storage folder.
std::expected<std::string, std::string> create_meeting_files(std::string_view id, std::string_view name,
                                                             const std::vector<std::string>& folders);

// The longest name the program makes inside a meeting folder is the
// transcript's temporary file, "<stem>.transcript.<uuid>.tmp": a meeting
// folder's name (which is also the stem of its files) is kept short enough
// for that to fit the 255 bytes a file name may have.
inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr std::size_t kMaxMeetingStemBytes = kMaxFileNameBytes - std::string_view(".transcript.").size() - 36 -
                                                    std::string_view(".tmp").size();
// `base` cut at a character boundary so that it fits `max_bytes` together
// with `suffix`, then `suffix` appended.
std::string fit_file_name(std::string_view base, std::string_view suffix, std::size_t max_bytes);

// Creates `dir` and its missing parents (new folders 0700). The error names
// the path and says what is wrong, e.g. "<path> is not a folder" when a
// component is a file.
std::expected<void, std::string> make_meeting_folders(const std::filesystem::path& dir);

// Whether `path` is `root` or lies below it, component by component (no
// link is followed; callers pass resolved paths).
bool inside(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether `relative` is a relative path without empty, "." or ".."
// components: joined to the storage folder it names something below it
// unless a link leads elsewhere. Readers check this much; what moves or
// writes files also resolves the links (below).
bool names_below(std::string_view relative);

// The full path of `relative` when it is a relative path without empty,
// "." or ".." components whose deepest existing ancestor resolves inside
// `root`; else the error "{path} is not inside the meetings folder". The
// item itself is not followed.
std::expected<std::filesystem::path, std::string> resolve_inside_storage(const std::filesystem::path& root,
                                                                         std::string_view relative);
// The same check for a folder that is to be entered: the folder itself is
// followed too. The error names the folder.
std::expected<std::filesystem::path, std::string> resolve_folder_inside_storage(const std::filesystem::path& root,
                                                                                std::string_view relative);

// How old a temporary file of a notes or transcript write
// ("<stem>.notes.<uuid>.tmp", "<stem>.transcript.<uuid>.tmp") must be before
// it counts as the leftover of a killed run and is removed: by every write
// in its folder, and by the scan of a search's reconciliation.
inline constexpr std::chrono::hours kStaleMeetingTempAge = platform::kLeftoverAge;

// Calls `visit` for every regular file with a notes-file name below `dir`.
// Names starting with "." are skipped; links are neither followed nor read;
// folders and entries that cannot be read are skipped silently. Returns
// whether `dir` and every folder below it were listed whole: when one was
// not (`dir` itself missing among them), a file looked for may be there
// unseen.
bool for_each_notes_file(const std::filesystem::path& dir,
                         const std::function<void(const std::filesystem::path&)>& visit);
// The same walk, which also removes on its way the leftover temporary files
// older than `max_age` below `dir`.
void for_each_notes_file_removing_stale(const std::filesystem::path& dir, std::chrono::seconds max_age,
                                        const std::function<void(const std::filesystem::path&)>& visit);

// Whether anything (file, folder or link) exists at `path`, without following links.
bool entry_exists(const std::filesystem::path& path);

}  // namespace sorvanta::meetings
