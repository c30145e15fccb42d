#include "features/local_model/models_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace sorvanta::local_model {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "sorvanta::models";
constexpr std::size_t kCopyBuffer = 1024 * 1024;
constexpr std::uint64_t kReportEvery = 8 * 1024 * 1024;

MoveError os_error(int err) {
    return MoveError{std::error_code(err, std::generic_category()),
                     fmt::format("{} (os error {})", std::strerror(err), err)};
}
// A failure that platform/files reported as text ("... (os error N)").
MoveError text_error(std::string text) { return MoveError{std::make_error_code(std::errc::io_error), std::move(text)}; }
MoveError os_error(const std::error_code& ec) {
    return MoveError{ec, fmt::format("{} (os error {})", ec.message(), ec.value())};
}

MoveError not_a_file() {
    return MoveError{std::make_error_code(std::errc::operation_not_supported),
                     "the entry is neither a file, a folder nor a link"};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::expected<void, MoveError> create_parent(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error(ec));
    return {};
}

MoveError changed_while_moved() {
    return MoveError{std::make_error_code(std::errc::device_or_resource_busy),
                     "the file changed while it was being moved"};
}

MoveError added_after_listing() {
    return MoveError{std::make_error_code(std::errc::device_or_resource_busy),
                     "it was added after its folder was listed, so it was not copied"};
}

// An entry of a copied tree as it was when copied. Its source goes only
// while it is still that entry: a download finishing in the old folder may
// have put another file under the same name since.
struct CopiedEntry {
    enum class Kind { file, link, folder } kind;
    fs::path path;
    struct stat st;  // for a file, of the descriptor the bytes were read from
};

bool same_as_copied(const struct stat& now, const struct stat& copied) {
    return now.st_dev == copied.st_dev && now.st_ino == copied.st_ino && now.st_size == copied.st_size &&
           now.st_mtim.tv_sec == copied.st_mtim.tv_sec && now.st_mtim.tv_nsec == copied.st_mtim.tv_nsec;
}

// Copies one regular file through "<name>.part"; returns the source's
// identity as read, so that its removal can check it is still that file.
std::expected<struct stat, MoveError> copy_one_file(const fs::path& source, const fs::path& destination,
                                                    ModelsMoveTracker& tracker);
void remove_copied_entry(const fs::path& path, const struct stat& copied, bool follow_link,
                         ModelsMoveTracker& tracker);

std::expected<std::vector<std::string>, MoveError> list(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::unexpected(os_error(errno));
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return std::unexpected(os_error(err));
    return names;
}

// Removes a copied folder once it is empty. Entries copied but kept were
// reported as they were kept; anything else in it came after the listing.
void remove_copied_folder(const fs::path& folder, const std::set<fs::path>& copied, ModelsMoveTracker& tracker) {
    if (::rmdir(folder.c_str()) == 0) return;
    int err = errno;
    if (err == ENOENT) return;
    if (err != ENOTEMPTY && err != EEXIST) {
        note_removal_failure(tracker, folder, os_error(err));
        return;
    }
    auto names = list(folder);
    if (!names) {
        note_removal_failure(tracker, folder, names.error());
        return;
    }
    std::sort(names->begin(), names->end());
    for (const auto& name : *names)
        if (!copied.contains(folder / name)) note_removal_failure(tracker, folder / name, added_after_listing());
}

// Reads up to `size` bytes, fewer only at the end of the file.
std::expected<std::size_t, MoveError> read_block(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Whether two regular files hold the same bytes, read side by side a block
// at a time (a model may be gigabytes). `first_as_read` gets the identity of
// the first file as read. Anything that keeps the answer from being known
// (an unreadable file, a file changing size) is a no: the caller then keeps
// both.
bool same_contents(const fs::path& first, const fs::path& second, struct stat& first_as_read) {
    platform::UniqueFd a(::open(first.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    platform::UniqueFd b(::open(second.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat second_st {};
    if (a.get() < 0 || b.get() < 0 || ::fstat(a.get(), &first_as_read) != 0 || ::fstat(b.get(), &second_st) != 0)
        return false;
    if (!S_ISREG(first_as_read.st_mode) || !S_ISREG(second_st.st_mode) || first_as_read.st_size != second_st.st_size)
        return false;
    std::vector<char> left(kCopyBuffer), right(kCopyBuffer);
    while (true) {
        auto n = read_block(a.get(), left.data(), left.size());
        auto m = read_block(b.get(), right.data(), right.size());
        if (!n || !m || *n != *m) return false;
        if (*n == 0) return true;
        if (std::memcmp(left.data(), right.data(), *n) != 0) return false;
    }
}

std::uint64_t directory_size_in(const fs::path& path, std::set<std::pair<dev_t, ino_t>>& visited, MoveError*& error,
                                MoveError& storage) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;  // absent, or a dangling link
        storage = os_error(errno);
        error = &storage;
        return 0;
    }
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) return 0;
    // Each folder counts once: a link back up the tree cannot loop.
    if (!visited.insert({st.st_dev, st.st_ino}).second) return 0;
    auto names = list(path);
    if (!names) {
        storage = names.error();
        error = &storage;
        return 0;
    }
    std::uint64_t total = 0;
    for (const auto& name : *names) {
        total = saturating_add(total, directory_size_in(path / name, visited, error, storage));
        if (error != nullptr) return 0;
    }
    return total;
}

// Copies below `source` into `destination`; false in `complete` when an
// entry could not be copied (neither folder, file nor link). What was copied
// is added to `copied`, each folder before what it holds.
std::expected<void, MoveError> copy_tree_entries(const fs::path& source, const fs::path& destination,
                                                 ModelsMoveTracker& tracker, bool& complete,
                                                 std::vector<CopiedEntry>& copied) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return std::unexpected(os_error(ec));
    copied.push_back({CopiedEntry::Kind::folder, source, {}});
    auto names = list(source);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        fs::path from = source / name;
        fs::path to = destination / name;
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) return std::unexpected(os_error(errno));
        if (S_ISDIR(st.st_mode)) {
            if (auto r = copy_tree_entries(from, to, tracker, complete, copied); !r) return r;
        } else if (S_ISREG(st.st_mode)) {
            auto as_read = copy_one_file(from, to, tracker);
            if (!as_read) return std::unexpected(std::move(as_read.error()));
            copied.push_back({CopiedEntry::Kind::file, from, *as_read});
        } else if (S_ISLNK(st.st_mode)) {
            // A link is recreated as a link, pointing where it pointed.
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
            ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
            if (n < 0) return std::unexpected(os_error(errno));
            target.resize(static_cast<std::size_t>(n));
            if (::symlink(target.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
            copied.push_back({CopiedEntry::Kind::link, from, st});
        } else {
            complete = false;
        }
    }
    return {};
}

// Whether `link` is a link that leads to the folder `folder`.
bool is_link_to_folder(const fs::path& link, const fs::path& folder) {
    struct stat entry {}, target {}, other {};
    return ::lstat(link.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) && ::stat(link.c_str(), &target) == 0 &&
           S_ISDIR(target.st_mode) && ::stat(folder.c_str(), &other) == 0 && target.st_dev == other.st_dev &&
           target.st_ino == other.st_ino;
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

}  // namespace

fs::path absolute_path(const fs::path& path) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        fs::path out(resolved);
        std::free(resolved);
        return out;
    }
    if (path.is_absolute()) return path;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return (ec ? fs::path(".") : cwd) / path;
}

std::string display_file_name(const fs::path& path) {
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return platform::to_utf8_lossy(path.native());
    return platform::to_utf8_lossy(name.native());
}

nlohmann::ordered_json move_progress_payload(const ModelsMoveTracker& tracker, const ModelsMoveStatus& status,
                                             const std::optional<std::string>& message) {
    nlohmann::ordered_json status_json;
    switch (status.kind) {
        case ModelsMoveStatus::Kind::scanning: status_json = "scanning"; break;
        case ModelsMoveStatus::Kind::moving: status_json = "moving"; break;
        case ModelsMoveStatus::Kind::ready: status_json = "ready"; break;
        case ModelsMoveStatus::Kind::failed: status_json = {{"failed", {{"error", status.error}}}}; break;
    }
    float progress = 0.0f;
    if (tracker.total_bytes != 0) {
        double percent = static_cast<double>(tracker.bytes_moved) / static_cast<double>(tracker.total_bytes) * 100.0;
        progress = static_cast<float>(std::min(percent, 100.0));
    }
    nlohmann::ordered_json payload;
    payload["status"] = std::move(status_json);
    payload["progress"] = progress;
    payload["bytesMoved"] = tracker.bytes_moved;
    payload["totalBytes"] = tracker.total_bytes;
    payload["stage"] = tracker.stage;
    payload["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
    return payload;
}

void emit_move_progress(const ModelsMoveTracker& tracker, const ModelsMoveStatus& status,
                        const std::optional<std::string>& message) {
    if (!tracker.app_handle) return;
    (*tracker.app_handle)(kMoveProgressEvent, move_progress_payload(tracker, status, message));
}

std::expected<std::uint64_t, MoveError> directory_size(const fs::path& path) {
    std::set<std::pair<dev_t, ino_t>> visited;
    MoveError* error = nullptr;
    MoveError storage;
    std::uint64_t total = directory_size_in(path, visited, error, storage);
    if (error != nullptr) return std::unexpected(std::move(*error));
    return total;
}

void note_removal_failure(ModelsMoveTracker& tracker, const fs::path& path, const MoveError& error) {
    SV_LOG_WARN(kLog, "Could not remove old model asset after copying {}: {}", platform::to_utf8_lossy(path.native()), error.message);
    tracker.not_removed.push_back(platform::to_utf8_lossy(path.native()));
}

void remove_moved_directory(const fs::path& directory, ModelsMoveTracker& tracker) {
    if (::rmdir(directory.c_str()) == 0) return;
    int err = errno;
    if (err == ENOENT || err == ENOTEMPTY || err == EEXIST) return;
    note_removal_failure(tracker, directory, os_error(err));
}

void remove_moved_file(const fs::path& file, ModelsMoveTracker& tracker) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return;
    note_removal_failure(tracker, file, os_error(errno));
}

std::expected<void, MoveError> copy_file_with_progress(const fs::path& source, const fs::path& destination,
                                                       ModelsMoveTracker& tracker, bool remove_source) {
    auto as_read = copy_one_file(source, destination, tracker);
    if (!as_read) return std::unexpected(std::move(as_read.error()));
    if (remove_source) remove_copied_entry(source, *as_read, true, tracker);
    return {};
}

namespace {

std::expected<struct stat, MoveError> copy_one_file(const fs::path& source, const fs::path& destination,
                                                    ModelsMoveTracker& tracker) {
    if (auto r = create_parent(destination); !r) return std::unexpected(std::move(r.error()));
    std::string name = destination.filename().empty() ? "model-file" : platform::to_utf8_lossy(destination.filename().native());
    fs::path part = destination;
    part.replace_filename(name + ".part");

    // A temporary file left by an interrupted copy goes first; one that
    // another process is writing now (locked, or written within the hour: the
    // desktop application's downloads take no lock) is its copy or download,
    // not a leftover.
    auto cleared = platform::remove_leftover(part);
    if (!cleared) return std::unexpected(text_error(std::move(cleared.error())));
    if (!*cleared) return std::unexpected(os_error(EBUSY));

    // Only a regular file is copied: a pipe would block the open, a device
    // never end.
    platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return std::unexpected(os_error(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file());
    const struct stat as_read = st;
    const auto expected_length = static_cast<std::uint64_t>(st.st_size);
    // The copy goes to a temporary file, removed on every failure, that gets
    // the mode of a plainly created file (0666 less the umask).
    auto out = platform::TempFile::create_named(part);
    if (!out) return std::unexpected(text_error(std::move(out.error())));
    if (::fchmod(out->fd(), 0666 & ~platform::current_umask()) != 0) return std::unexpected(os_error(errno));

    std::vector<char> buffer(kCopyBuffer);
    while (true) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out->fd(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error(errno));
            }
            done += w;
        }
        tracker.bytes_moved = saturating_add(tracker.bytes_moved, static_cast<std::uint64_t>(n));
        if (tracker.bytes_moved == tracker.total_bytes ||
            tracker.bytes_moved - std::min(tracker.bytes_moved, tracker.last_reported_bytes) >= kReportEvery) {
            tracker.last_reported_bytes = tracker.bytes_moved;
            emit_move_progress(tracker, {ModelsMoveStatus::Kind::moving, {}});
        }
    }
    if (::fstat(out->fd(), &st) != 0) return std::unexpected(os_error(errno));
    const auto copied_length = static_cast<std::uint64_t>(st.st_size);
    if (copied_length != expected_length) {
        return std::unexpected(MoveError{std::make_error_code(std::errc::illegal_byte_sequence),
                                         fmt::format("copied file size mismatch for {}: expected {}, got {}",
                                                     platform::to_utf8_lossy(source.native()), expected_length, copied_length)});
    }
    if (auto committed = out->commit_as(destination); !committed)
        return std::unexpected(text_error(std::move(committed.error())));
    return as_read;
}

void remove_copied_entry(const fs::path& path, const struct stat& copied, bool follow_link,
                         ModelsMoveTracker& tracker) {
    struct stat now {};
    if ((follow_link ? ::stat(path.c_str(), &now) : ::lstat(path.c_str(), &now)) != 0) {
        if (errno != ENOENT) note_removal_failure(tracker, path, os_error(errno));
        return;
    }
    if (!same_as_copied(now, copied)) {
        note_removal_failure(tracker, path, changed_while_moved());
        return;
    }
    remove_moved_file(path, tracker);
}

}  // namespace

std::expected<void, MoveError> copy_tree_with_progress(const fs::path& source, const fs::path& destination,
                                                       ModelsMoveTracker& tracker) {
    bool complete = true;
    std::vector<CopiedEntry> copied;
    if (auto r = copy_tree_entries(source, destination, tracker, complete, copied); !r) return r;
    if (!complete) {
        // Sockets, pipes and devices cannot be copied; removing the source
        // would lose them, so it stays where it is.
        note_removal_failure(tracker, source,
                             MoveError{std::make_error_code(std::errc::operation_not_supported),
                                       "the folder holds entries that are neither files, folders nor links"});
        return {};
    }
    // Only what was copied goes, contents before their folders; what came
    // meanwhile stays, as does a file that changed since it was copied.
    std::set<fs::path> copied_paths;
    for (const auto& entry : copied) copied_paths.insert(entry.path);
    for (auto it = copied.rbegin(); it != copied.rend(); ++it) {
        if (it->kind == CopiedEntry::Kind::folder)
            remove_copied_folder(it->path, copied_paths, tracker);
        else
            remove_copied_entry(it->path, it->st, false, tracker);
    }
    return {};
}

std::expected<void, MoveError> move_models_directory(const fs::path& source, const fs::path& destination,
                                                     ModelsMoveTracker& tracker) {
    struct stat src {};
    if (::stat(source.c_str(), &src) != 0) return {};
    const bool source_is_dir = S_ISDIR(src.st_mode);
    struct stat dst {};
    const bool dst_exists = ::stat(destination.c_str(), &dst) == 0;
    // The destination reached through a link may be the source itself:
    // removing the source would remove the only copy.
    const bool same_object = dst_exists && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
    struct stat dst_entry {};
    const bool dst_is_link = ::lstat(destination.c_str(), &dst_entry) == 0 && S_ISLNK(dst_entry.st_mode);
    if (source_is_dir && starts_with_components(absolute_path(destination), absolute_path(source)))
        return std::unexpected(MoveError{std::make_error_code(std::errc::invalid_argument),
                                         "destination cannot be inside the source directory"});
    if (same_object && !(dst_is_link && S_ISREG(src.st_mode))) return {};
    if (!dst_exists || same_object) {
        // Missing, or a link to this very file, which the file then replaces.
        if (auto r = create_parent(destination); !r) return r;
        if (::rename(source.c_str(), destination.c_str()) == 0) return {};
        if (!source_is_dir && !S_ISREG(src.st_mode)) {
            // A pipe, socket or device cannot be copied; it stays where it is.
            note_removal_failure(tracker, source, not_a_file());
            return {};
        }
        // Another file system, most likely: copy instead.
        std::string name = display_file_name(source);
        tracker.stage = "Preparing " + name;
        emit_move_progress(tracker, {ModelsMoveStatus::Kind::scanning, {}});
        auto total = directory_size(source);
        if (!total) return std::unexpected(total.error());
        tracker.total_bytes = *total;
        tracker.bytes_moved = 0;
        tracker.last_reported_bytes = 0;
        tracker.stage = "Copying " + name;
        emit_move_progress(tracker, {ModelsMoveStatus::Kind::moving, {}});
        if (source_is_dir) return copy_tree_with_progress(source, destination, tracker);
        return copy_file_with_progress(source, destination, tracker, true);
    }

    if (source_is_dir && S_ISDIR(dst.st_mode)) {
        std::error_code ec;
        fs::create_directories(destination, ec);
        if (ec) return std::unexpected(os_error(ec));
        auto names = list(source);
        if (!names) return std::unexpected(names.error());
        for (const auto& name : *names) {
            // A linked sub-folder of the destination that is the source's own has nothing to move.
            if (is_link_to_folder(destination / name, source / name)) continue;
            if (auto r = move_models_directory(source / name, destination / name, tracker); !r) return r;
        }
        remove_moved_directory(source, tracker);
        return {};
    }
    // Equal size alone may be another build of the model or an unfinished
    // download: the source goes only when its bytes are the destination's.
    struct stat compared {};
    if (S_ISREG(src.st_mode) && S_ISREG(dst.st_mode) && src.st_size == dst.st_size &&
        same_contents(source, destination, compared)) {
        remove_copied_entry(source, compared, true, tracker);
        return {};
    }
    SV_LOG_WARN(kLog, "Skipping model asset move because destination already exists: {}", platform::to_utf8_lossy(destination.native()));
    tracker.skipped.push_back(platform::to_utf8_lossy(destination.native()));
    return {};
}

}  // namespace sorvanta::local_model
