/*
 * Creates, names, reads, parses, walks and checks the meeting folders and notes files under the
 * meetings storage folder. A new meeting goes through `create_meeting_files`: its folder chain is
 * checked by `resolve_below`, then `make_meeting_folders` runs, a unique meeting folder is made,
 * and `write_notes_file_atomic` writes the notes file. Each write also removes the old temporary
 * files of killed writes in its folder. Scans use `walk_regular_files`, which lists folders with
 * opendir/readdir and reports whether every listing was whole; `ScannedNotesFile::make` turns each
 * file found, with its parsed front matter, into relative path fields.
 */
#include "features/meetings/file_manager.h"

#include "features/meetings/records.h"
#include "features/settings/meetings_settings.h"
#include "platform/utf8.h"
#include "platform/files.h"
#include "platform/ids.h"
#include "platform/time.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "sorvanta::meetings::files";
// Owner-only access for every folder this file creates.
constexpr unsigned kFolderMode = 0700;

// For example "No such file or directory (os error 2)".
std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Each value passes through `one_line`, so every key stays on its own line and the block still
// closes on the final "---".
std::string front_matter(std::string_view id, std::string_view name, std::string_view created_at,
                         std::string_view updated_at) {
    return fmt::format("---\nid: \"{}\"\nname: \"{}\"\ncreatedAt: \"{}\"\nupdatedAt: \"{}\"\n---\n\n", one_line(id),
                       one_line(name), one_line(created_at), one_line(updated_at));
}

// Strips every repeat of `c` at both ends, so `""x""` gives `x`.
std::string_view trim_all(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// Always returns at least one part: "" gives [""], and "a/" gives ["a", ""]. Empty parts are kept
// so that `names_below` can reject them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

// Empty components of `root` are skipped, which is the one a trailing slash produces: root "/a/b/"
// with path "/a/b/c" compares "/", "a", "b" and returns true. An equal path is inside.
bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::string one_line(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A CRLF pair gives one blank: the CR is dropped here, and the LF after it becomes the
        // blank.
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
        out += (value[i] == '\r' || value[i] == '\n') ? ' ' : value[i];
    }
    return out;
}

fs::path storage_dir() { return settings::meetings_storage_directory(); }

// Components are compared whole, so root "/s" does not match "/sx/M". For root "/s" and path
// "/s/Work/M/M.notes.md" the result is "Work/M/M.notes.md". A path equal to `root` gives "".
std::string relative_notes_path(const fs::path& root, const fs::path& path) {
    auto components = [](const fs::path& p) {
        std::vector<fs::path> out;
        for (const auto& c : p)
            if (!c.empty() && c != ".") out.push_back(c);
        return out;
    };
    const auto base = components(root);
    const auto full = components(path);
    std::size_t skip = 0;
    if (full.size() >= base.size() && std::equal(base.begin(), base.end(), full.begin())) skip = base.size();
    std::string out;
    // A path outside `root` keeps its leading slash, while its "/" root component is skipped in
    // the loop below.
    if (skip == 0 && path.is_absolute()) out = "/";
    for (std::size_t i = skip; i < full.size(); ++i) {
        if (full[i] == "/") continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += platform::to_utf8_lossy(full[i].native());
    }
    return out;
}

// Everything before the last slash. A name with no slash, such as "M.notes.md", gives "".
std::string meeting_dir_of(std::string_view relative) {
    auto at = relative.rfind('/');
    return at == std::string_view::npos ? std::string() : std::string(relative.substr(0, at));
}

// Two levels up: "M/M.notes.md" gives "M", then "", so a meeting at the top has no folder path.
std::string folder_path_of(std::string_view relative) { return meeting_dir_of(meeting_dir_of(relative)); }

std::string folder_prefix(std::string_view folder_path) {
    return folder_path.empty() ? std::string() : fmt::format("{}/", folder_path);
}

std::optional<std::string> strip_notes_suffix(std::string_view file_name) {
    // ".notes.md" is tried first.
    if (file_name.ends_with(kNotesSuffix)) return std::string(file_name.substr(0, file_name.size() - kNotesSuffix.size()));
    if (file_name.ends_with(kLegacyNotesSuffix))
        return std::string(file_name.substr(0, file_name.size() - kLegacyNotesSuffix.size()));
    return std::nullopt;
}

bool is_notes_file_name(std::string_view file_name) {
    if (file_name.size() > 8 && file_name.ends_with(kNotesSuffix)) return true;
    return file_name.size() >= 8 && file_name.ends_with(kLegacyNotesSuffix);
}

// For example "a/b:c?" becomes "a-b.c_".
std::string sanitize_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
            case '/':
            case '\\': out += '-'; break;
            case ':': out += '.'; break;
            case '\0':
            case '"':
            case '*':
            case '<':
            case '>':
            case '?':
            case '|': out += '_'; break;
            default: out += c;
        }
    }
    std::string trimmed(platform::trim_white_space(out));
    // Only dots would name the folder itself or its parent.
    if (trimmed.find_first_not_of('.') == std::string::npos) return "Meeting";
    return trimmed;
}

std::string new_notes_text(std::string_view id, std::string_view name, std::string_view time) {
    return front_matter(id, name, time, time);
}

// Only `updatedAt` is the current time; the id, name and creation time come from `meeting`.
std::string notes_file_template(const Meeting& meeting) {
    return front_matter(meeting.id, meeting.name, meeting.created_at, platform::current_time_text());
}

std::optional<NotesFrontMatter> parse_notes_front_matter(std::string_view text) {
    // The block must open with exactly "---" and a line feed, and it ends at the first line that
    // begins with "---".
    if (text.size() <= 3 || !text.starts_with("---\n")) return std::nullopt;
    std::string_view rest = text.substr(4);
    auto end = rest.find("\n---");
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<std::string> id, name, created_at, updated_at;
    struct Key {
        std::string_view key;
        std::optional<std::string>* value;
    };
    // Each key points at its own result, so one loop fills all four.
    const Key keys[] = {{"id:", &id}, {"name:", &name}, {"createdAt:", &created_at}, {"updatedAt:", &updated_at}};
    for (std::string_view line : split(rest.substr(0, end), '\n')) {
        for (const Key& k : keys) {
            // The first line that sets a key wins, and later lines with the same key are ignored.
            if (*k.value) continue;
            // Leading white space only.
            std::string_view core = platform::trim_white_space(line);
            // `core` is used only to find where the leading white space ends; the rest of the
            // line, trailing blanks included, is matched against the key.
            std::string_view trimmed = core.empty() ? core : line.substr(static_cast<std::size_t>(core.data() - line.data()));
            if (!trimmed.starts_with(k.key)) continue;
            std::string_view value = platform::trim_white_space(trimmed.substr(k.key.size()));
            // `name: "Standup"` gives Standup. Quotes are stripped in any number at each end,
            // double quotes first and then single ones, and white space is trimmed again.
            value = platform::trim_white_space(trim_all(trim_all(value, '"'), '\''));
            // An empty value leaves the key unset, so a later line may still supply it.
            if (!value.empty()) *k.value = std::string(value);
        }
    }
    // Without an id the whole block counts as absent, even when the other keys were found.
    if (!id) return std::nullopt;
    return NotesFrontMatter{std::move(*id), std::move(name), std::move(created_at), std::move(updated_at)};
}

std::expected<std::string, std::string> read_meeting_text(const fs::path& file) {
    auto text = platform::read_shared_text(file, kMaxMeetingFileBytes);
    // The callers name the path themselves.
    if (!text) return std::unexpected(std::move(text.error().reason));
    // A size or open failure returns early with the platform's reason; the UTF-8 check runs only
    // on text that was read in full.
    if (!platform::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*text);
}

std::optional<NotesFrontMatter> read_notes_front_matter(const fs::path& file) {
    auto text = read_meeting_text(file);
    if (!text) return std::nullopt;
    return parse_notes_front_matter(*text);
}

// The result starts right after the closing dashes. For text written by `front_matter` it
// therefore begins with the two line feeds.
std::string_view notes_body(std::string_view text) {
    if (!text.starts_with("---")) return text;
    auto end = text.find("---", 3);
    if (end == std::string_view::npos) return text;
    return text.substr(end + 3);
}

// `stat` follows links, so this is the time of the link's target; `st_mtim` gives nanosecond
// precision.
std::optional<FileTime> modification_time(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// All path fields come from `file`'s place under `root`; only the id, name and times come from the
// front matter.
ScannedNotesFile ScannedNotesFile::make(const fs::path& root, const fs::path& file, NotesFrontMatter front_matter) {
    ScannedNotesFile scanned;
    scanned.path = file;
    scanned.notes_file = relative_notes_path(root, file);
    scanned.meeting_dir = meeting_dir_of(scanned.notes_file);
    scanned.folder_path = folder_path_of(scanned.notes_file);
    if (front_matter.name) {
        scanned.name = *front_matter.name;
    } else {
        const std::string file_name = file.filename().native();
        // A non-UTF-8 file name is not used as the display name, and "Meeting" is used instead.
        auto stem = platform::is_valid_utf8(file_name) ? strip_notes_suffix(file_name) : std::nullopt;
        scanned.name = stem ? *stem : "Meeting";
    }
    scanned.modified = modification_time(file);
    scanned.id = std::move(front_matter.id);
    scanned.created_at = std::move(front_matter.created_at);
    scanned.updated_at = std::move(front_matter.updated_at);
    return scanned;
}

namespace {
// Declared here because `write_notes_file_atomic` calls it, while its definition sits with the
// other temp-file helpers further down.
void remove_stale_in(const fs::path& dir, std::chrono::system_clock::time_point cutoff);
}  // namespace

std::expected<void, std::string> write_notes_file_atomic(const fs::path& target, std::string_view contents, bool replace) {
    if (auto parent = target.parent_path(); !parent.empty()) {
        if (auto made = make_meeting_folders(parent); !made)
            return std::unexpected(fmt::format("Failed to create directory: {}", made.error()));
    }
    const std::string name = target.filename().native();
    const auto dot = name.rfind('.');
    // The last extension goes: "Standup.notes.md" gives "Standup.notes", so the temporary file
    // "Standup.notes.<uuid>.tmp" matches `is_stale_meeting_temp_name`. A dotless or dot-first name
    // is kept whole.
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    platform::AtomicWriteOptions options;
    options.temp_name = fmt::format("{}.{}.tmp", stem, platform::new_uuid_v4());
    options.replace = replace;
    auto written = platform::write_file_atomic_steps(target, contents, options);
    // What killed writes left in the folder this one wrote in goes too.
    const auto real = platform::resolve_write_target(target);
    // This cleanup runs whether or not the write succeeded, before the outcome is reported.
    remove_stale_in((real ? *real : target).parent_path(),
                    std::chrono::system_clock::now() - kStaleMeetingTempAge);
    if (written) return {};
    const auto& failure = written.error();
    switch (failure.step) {
        case platform::AtomicWriteStep::CreateTemp:
            return std::unexpected(fmt::format("Failed to create temp file: {}", failure.message));
        case platform::AtomicWriteStep::Write:
            return std::unexpected(fmt::format("Failed to write temp file: {}", failure.message));
        case platform::AtomicWriteStep::Sync:
            return std::unexpected(fmt::format("Failed to sync temp file: {}", failure.message));
        // The rename failure is returned after the switch, so every step yields an error message.
        case platform::AtomicWriteStep::Rename: break;
    }
    return std::unexpected(fmt::format("Failed to rename temp file: {}", failure.message));
}

namespace {

// Calls `visit` with every regular file below `dir` (links are not followed);
// names starting with "." are passed over, files and folders alike, and a
// folder that cannot be read is skipped. The type comes from the folder
// listing itself: an entry is looked at with lstat only when the file system
// does not say what it is, so a walk costs a few calls per folder rather
// than one more per entry.
// Returns whether every folder on the way was listed whole: `dir` itself
// missing (a drive not mounted, a link whose target is away), a folder that
// cannot be opened, a listing that ends in an error or an entry that cannot
// be looked at all leave it unsaid what is there. A folder below `dir` that
// is gone by the time it is opened held nothing.
bool walk_regular_files(const fs::path& dir, const std::function<void(const fs::path&)>& visit, bool top = true) {
    // `closedir` runs on every return, including the early ones inside the loop.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    // A missing top folder means the result is unknown (false). A missing folder below it vanished
    // during the walk and so held nothing (true).
    if (!listing) return !top && errno == ENOENT;
    bool complete = true;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(listing.get());
        // readdir returns null both at the end and on error; only an errno still at 0 marks a
        // clean end.
        if (entry == nullptr) return complete && errno == 0;
        if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden names
        const fs::path path = dir / entry->d_name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                // An entry deleted since it was listed does not make the walk incomplete; any
                // other lstat failure does.
                complete = complete && errno == ENOENT;
                continue;
            }
            // Anything that is neither a folder nor a regular file is filed as a link, and the
            // walk ignores it.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        // The recursive call comes first, so sub-folders are still walked after an earlier
        // failure.
        if (type == DT_DIR) complete = walk_regular_files(path, visit, false) && complete;
        else if (type == DT_REG) visit(path);
    }
}

}  // namespace

bool for_each_notes_file(const fs::path& dir, const std::function<void(const fs::path&)>& visit) {
    return walk_regular_files(dir, [&](const fs::path& path) {
        // The name is checked on its lossy UTF-8 form, so a non-UTF-8 name can still match the
        // suffix.
        if (is_notes_file_name(platform::to_utf8_lossy(path.filename().native()))) visit(path);
    });
}

// A dangling link counts as existing, because lstat does not follow it.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool names_below(std::string_view relative) {
    if (relative.empty()) return false;
    // An absolute "/a", a doubled slash or a trailing slash all give an empty part and are
    // rejected.
    for (std::string_view c : split(relative, '/'))
        if (c.empty() || c == "." || c == "..") return false;
    return true;
}

namespace {

// `relative` below `root` when it has no empty, "." or ".." component and
// the deepest existing one of the checked paths resolves inside `root`: the
// ancestors, and the item itself when `follow_item`.
std::expected<fs::path, std::string> resolve_below(const fs::path& root, std::string_view relative, bool follow_item) {
    // Returns `std::unexpected<std::string>`, which converts into the function's expected type at
    // each return.
    auto outside = [&] {
        return std::unexpected(fmt::format("{} is not inside the meetings folder",
                                           platform::to_utf8_lossy((root / fs::path(std::string(relative))).native())));
    };
    if (!names_below(relative)) return outside();
    const auto components = split(relative, '/');
    fs::path full = root;
    // For "Work/M/M.notes.md" this holds root, root/Work, root/Work/M and the file itself.
    // Dropping the last entry leaves the item itself unresolved.
    std::vector<fs::path> checked{root};
    for (std::string_view c : components) {
        full /= std::string(c);
        checked.push_back(full);
    }
    if (!follow_item) checked.pop_back();
    std::error_code ec;
    for (auto it = checked.rbegin(); it != checked.rend(); ++it) {
        // Checks run from the deepest entry up. The first one that exists is canonicalized and
        // compared with the canonical root, and the entries above it are not looked at.
        if (!fs::exists(*it, ec)) continue;
        auto real = fs::canonical(*it, ec);
        // Gone since it was looked at (a delete running beside this one
        // took it): the next one up decides.
        if (ec == std::errc::no_such_file_or_directory) continue;
        if (ec) return outside();
        auto real_root = fs::canonical(root, ec);
        if (ec || !inside(real, real_root)) return outside();
        break;
    }
    return full;
}

// Matches "<stem>.<36-character uuid>.tmp" where the stem ends in ".notes", ".transcript" or
// ".memo" and has more before it.
bool is_stale_meeting_temp_name(std::string_view name) {
    constexpr std::size_t kUuid = 36;
    constexpr std::string_view kTmp = ".tmp";
    // The minimum of 41 bytes means a dot, a uuid and ".tmp", so `uuid_at - 1` below cannot
    // underflow.
    if (name.size() < kUuid + kTmp.size() + 1 || !name.ends_with(kTmp)) return false;
    const std::size_t uuid_at = name.size() - kTmp.size() - kUuid;
    if (name[uuid_at - 1] != '.' || !platform::is_uuid(name.substr(uuid_at, kUuid))) return false;
    const std::string_view stem = name.substr(0, uuid_at - 1);
    for (std::string_view kind : {".notes", ".transcript", ".memo"})
        if (stem.size() > kind.size() && stem.ends_with(kind)) return true;
    return false;
}

// Removes `path` when it is a temporary file of a notes or transcript write
// older than `cutoff`.
void remove_if_stale(const fs::path& path, std::chrono::system_clock::time_point cutoff) {
    if (!is_stale_meeting_temp_name(path.filename().native())) return;
    struct stat st {};
    // Only regular files are removed, and links are never removed. The age is compared in whole
    // seconds, and a failed unlink is ignored.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) < cutoff)
        (void)::unlink(path.c_str());
}

// Removes the stale temporary files directly in `dir` (not below it).
void remove_stale_in(const fs::path& dir, std::chrono::system_clock::time_point cutoff) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    // A folder that cannot be listed leaves nothing removed and reports nothing.
    if (!listing) return;
    while (const struct dirent* entry = ::readdir(listing.get()))
        if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) remove_if_stale(dir / entry->d_name, cutoff);
}

}  // namespace

std::expected<fs::path, std::string> resolve_inside_storage(const fs::path& root, std::string_view relative) {
    return resolve_below(root, relative, false);
}

std::expected<fs::path, std::string> resolve_folder_inside_storage(const fs::path& root, std::string_view relative) {
    return resolve_below(root, relative, true);
}

void for_each_notes_file_removing_stale(const fs::path& dir, std::chrono::seconds max_age,
                                        const std::function<void(const fs::path&)>& visit) {
    const auto cutoff = std::chrono::system_clock::now() - max_age;
    // The walk's completeness result is dropped here. Regular files that are not notes files are
    // candidates for stale-temp removal.
    walk_regular_files(dir, [&](const fs::path& path) {
        if (is_notes_file_name(platform::to_utf8_lossy(path.filename().native()))) visit(path);
        else remove_if_stale(path, cutoff);
    });
}

// With `kMaxMeetingStemBytes` (255 − 12 − 36 − 4 = 203) and suffix "_2", a long base is cut to at
// most 201 bytes. A suffix as long as `max_bytes` leaves room 0, and only the suffix is returned.
std::string fit_file_name(std::string_view base, std::string_view suffix, std::size_t max_bytes) {
    const std::size_t room = max_bytes > suffix.size() ? max_bytes - suffix.size() : 0;
    std::string out(base.substr(0, platform::utf8_floor(base, room)));
    out += suffix;
    return out;
}

std::expected<void, std::string> make_meeting_folders(const fs::path& dir) {
    // A file where a folder should be: name it rather than report EEXIST.
    for (fs::path p = dir;; p = p.parent_path()) {
        struct stat st {};
        // This walks up to the nearest existing ancestor. `stat` follows links, so a link to a
        // folder passes, and a file at that point is named in the error.
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", platform::to_utf8_lossy(p.native())));
            break;
        }
        // This stops at the filesystem root, or at the top of a relative path.
        if (!p.has_parent_path() || p.parent_path() == p) break;
    }
    auto made = platform::ensure_folder(dir, kFolderMode);
    if (!made) return std::unexpected(made.error());
    return {};
}

std::expected<std::string, std::string> create_meeting_files(std::string_view id, std::string_view name,
                                                             const std::vector<std::string>& folders) {
    const fs::path root = storage_dir();
    std::string chain;
    for (const auto& folder : folders) {
        if (!chain.empty()) chain += '/';
        // Each folder name is sanitized and cut on its own, so the chain has no empty or dot-only
        // parts for `resolve_folder_inside_storage` to reject.
        chain += fit_file_name(sanitize_file_name(folder), "", kMaxFileNameBytes);
    }
    fs::path dir = root;
    if (!chain.empty()) {
        // A link in the chain must not lead the new files out of the storage folder.
        auto resolved = resolve_folder_inside_storage(root, chain);
        if (!resolved) return std::unexpected(fmt::format("Failed to create directory: {}", resolved.error()));
        dir = *resolved;
    }
    if (auto made = make_meeting_folders(dir); !made)
        return std::unexpected(fmt::format("Failed to create directory: {}", made.error()));

    // The name is kept whole in the notes; only the folder and file names are cut.
    const std::string base = sanitize_file_name(name);
    // The stem is capped so that "<stem>.transcript.<uuid>.tmp" still fits in 255 bytes.
    std::string candidate = fit_file_name(base, "", kMaxMeetingStemBytes);
    fs::path meeting_dir;
    // The suffixes count up from 2, so a taken "Standup" makes the next try "Standup_2", then
    // "Standup_3".
    for (int n = 2;; ++n) {
        // Any entry of that name (file, folder or link) makes it taken, and
        // the folder is always made new, never entered through a link.
        if (!entry_exists(dir / candidate)) {
            meeting_dir = dir / candidate;
            if (::mkdir(meeting_dir.c_str(), kFolderMode) == 0) break;
            // EEXIST means another process made the folder between the check and the mkdir, so the
            // next suffix is tried.
            if (errno != EEXIST) return std::unexpected(fmt::format("Failed to create meeting folder: {}", os_error(errno)));
        }
        candidate = fit_file_name(base, fmt::format("_{}", n), kMaxMeetingStemBytes);
    }

    // The notes file reuses the folder's final name, for example "Standup_2/Standup_2.notes.md".
    const fs::path notes = meeting_dir / (candidate + std::string(kNotesSuffix));
    const std::string now = platform::current_time_text();
    if (auto written = write_notes_file_atomic(notes, new_notes_text(id, name, now)); !written)
        return std::unexpected(written.error());
    SV_LOG_INFO(kLog, "Created meeting notes file: {}", platform::to_utf8_lossy(notes.native()));
    // The returned path is relative, in the form kept in the database and parsed by
    // `meeting_dir_of` and `folder_path_of`.
    return relative_notes_path(storage_dir(), notes);
}

}  // namespace sorvanta::meetings
