#include "features/meetings/run_marks.h"

#include "platform/files.h"
#include "platform/ids.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "sorvanta::meetings::marks";
constexpr std::string_view kMarkSuffix = ".lock";
constexpr std::string_view kPendingSuffix = ".new";
constexpr std::string_view kSetAsideSuffix = ".set-aside";
// A pending mark this old was left by a run killed while making it.
constexpr std::chrono::minutes kPendingAge{1};
// Marks hold a few paths; anything larger is not one of ours.
constexpr std::size_t kMaxMarkBytes = 64 * 1024;

std::string text_of(const fs::path& path) { return platform::to_utf8_lossy(path.native()); }

// A mark's folder is the program's own: a link in its place (to a folder
// anywhere) is never followed, and every file in it is reached through the
// folder held open, so that no mark is made, renamed or removed anywhere
// else, whatever is renamed meanwhile. The folder's path is for messages.
struct MarkFolder {
    platform::UniqueFd fd;
    fs::path path;

    fs::path operator/(const std::string& name) const { return path / name; }
};

// Opens `folder` without following a link in its place; none when it is
// not there and `create` is false. The error names the folder.
std::expected<std::optional<MarkFolder>, std::string> open_mark_folder(const fs::path& folder, bool create) {
    if (create) {
        if (auto parent = platform::ensure_folder(folder.parent_path(), 0700); !parent)
            return std::unexpected(std::move(parent.error()));
        if (::mkdir(folder.c_str(), 0700) == 0) {
            // The new folder's entry must be durable before a mark in it is.
            if (auto synced = platform::sync_folder(folder.parent_path()); !synced)
                return std::unexpected(
                    fmt::format("Could not sync folder {}: {}", text_of(folder.parent_path()), synced.error()));
        } else if (errno != EEXIST)
            return std::unexpected(
                fmt::format("Could not create folder {}: {}", text_of(folder), platform::os_error_text(errno)));
    }
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0) return MarkFolder{std::move(fd), folder};
    const int err = errno;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return std::unexpected(fmt::format(
                "{} is a link, not the program's own folder: remove the link", text_of(folder)));
        if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", text_of(folder)));
    } else if (errno == ENOENT && !create) {
        return std::optional<MarkFolder>();
    }
    return std::unexpected(fmt::format("{} cannot be used: {}", text_of(folder), platform::os_error_text(err)));
}

int open_existing(const MarkFolder& folder, const std::string& name) {
    return ::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

int lstat_in(int dir, const std::string& name, struct stat& st) {
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

// Renames within the folder, never over another entry: 0, or the error
// number. The mark keeps its file, so the lock its run holds stays on it.
// Nothing but this program renames into the folder, and only into a name
// it has claimed: a mark's name while holding its pending file's lock, a
// set-aside name made fresh; so where renames take no flags the look at
// the new name and the rename keep the promise.
int rename_in(const MarkFolder& folder, const std::string& from, const std::string& to) {
    return platform::rename_no_replace_at(folder.fd.get(), from, folder.fd.get(), to);
}

// Takes the lock of the pending mark `fd` has open as `name` in the folder
// `dir`: 0, or the error number (EWOULDBLOCK while a live run holds it). A
// run that made its mark of that file holds the lock for good, and that
// file no longer has the pending name: then 0 without the lock, for the
// caller's look at the name to send it round again. A pending file older
// than a run takes to make its mark is held only by a sweep removing it as
// a leftover, which is waited for, briefly.
int lock_pending(int fd, int dir, const std::string& name) {
    constexpr auto kWait = std::chrono::seconds(2);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) return err;
        if (!platform::still_names(dir, name, fd).value_or(false)) return 0;
        struct stat st {};
        const bool leftover = ::fstat(fd, &st) == 0 && std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) <=
                                                           std::chrono::system_clock::now() - kPendingAge;
        if (!leftover || std::chrono::steady_clock::now() >= deadline) return err;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Takes the lock of the mark `name` when no run holds it, checked to be on
// the file the name leads to (a run that ended may have removed it since it
// was listed, and another run may have taken the name again); its
// descriptor, open for writing, or the error number.
std::expected<platform::UniqueFd, int> lock_unheld(const MarkFolder& folder, const std::string& name) {
    auto locked = platform::lock_named_at(folder.fd.get(), name, LOCK_EX | LOCK_NB);
    if (!locked) return locked;
    struct stat st {};
    if (::fstat(locked->get(), &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EWOULDBLOCK);  // changed kind since it was looked at
    return locked;
}

// Whether an error of opening a mark says it can never be opened by this
// user (another user's, a link), rather than for now (short of descriptors).
bool never_opens(int err) { return err == EACCES || err == EPERM || err == ELOOP || err == EROFS; }

// What is wrong with an entry that no run of ours makes: anything but a
// regular file; none for a regular file.
std::optional<std::string> foreign_kind(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return std::string("it is a link");
    if (S_ISDIR(st.st_mode)) return std::string("it is a folder");
    if (S_ISFIFO(st.st_mode)) return std::string("it is a FIFO");
    return std::string("it is not a regular file");
}

// Renames an unusable mark out of the way, to a name no sweep and no run
// looks at, so that its name is free again. The warning names both; when
// the rename fails, it says to remove the file.
void set_aside(const MarkFolder& folder, const std::string& name, std::string_view why) {
    const std::string aside = fmt::format("{}.{}{}", name, platform::new_uuid_v4(), kSetAsideSuffix);
    if (const int err = rename_in(folder, name, aside); err != 0) {
        SV_LOG_WARN(kLog, "{} cannot be used ({}) and could not be set aside: {}; remove it", text_of(folder / name), why,
                    platform::os_error_text(err));
        return;
    }
    (void)platform::sync_folder(folder.fd.get());
    SV_LOG_WARN(kLog, "Set aside {}: {}; it is kept as {}", text_of(folder / name), why, text_of(folder / aside));
}

// A mark that a run killed while making it left behind: removed once it is
// old enough that no live run can still be making it. One that no run of
// ours can have made, or that cannot be opened, is set aside instead.
// A fresh one is never opened, let alone locked: the run making it may be
// about to take its lock.
void settle_pending(const MarkFolder& folder, const std::string& pending) {
    struct stat st {};
    if (lstat_in(folder.fd.get(), pending, st) != 0) return;
    if (auto kind = foreign_kind(st)) {
        set_aside(folder, pending, *kind);
        return;
    }
    if (std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) > std::chrono::system_clock::now() - kPendingAge)
        return;
    auto locked = lock_unheld(folder, pending);
    if (!locked) {
        if (never_opens(locked.error()))
            set_aside(folder, pending, fmt::format("it cannot be opened: {}", platform::os_error_text(locked.error())));
        return;
    }
    (void)::unlinkat(folder.fd.get(), pending.c_str(), 0);
}

std::expected<std::string, std::string> read_bounded(int fd) {
    std::string contents;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("it cannot be read: {}", platform::os_error_text(errno)));
        }
        if (n == 0) return contents;
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > kMaxMarkBytes) return std::unexpected(std::string("it is larger than 64 KiB"));
    }
}

// Who has the name `path`, which a new mark could not take: a live run, or
// a mark no live run holds (one that cannot even be opened counts as that).
// None when the holder has ended meanwhile: its mark is gone, or was gone
// by the time its lock was free.
std::optional<MarkError::Kind> holder_of(const MarkFolder& folder, const std::string& name) {
    struct stat st {};
    if (lstat_in(folder.fd.get(), name, st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return MarkError::Kind::left;
    const platform::UniqueFd fd(open_existing(folder, name));
    if (fd.get() < 0) return errno == ENOENT ? std::nullopt : std::optional(MarkError::Kind::left);
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return MarkError::Kind::running;
        return MarkError::Kind::left;
    }
    // A run removes its mark before it lets go of the lock.
    if (!platform::still_names(folder.fd.get(), name, fd.get()).value_or(false)) return std::nullopt;
    return MarkError::Kind::left;
}

// Adds `text` at the end of the mark `fd` has open for writing, synced.
std::expected<void, std::string> append_synced(int fd, std::string_view text) {
    if (::lseek(fd, 0, SEEK_END) < 0) return std::unexpected(platform::os_error_text(errno));
    if (auto written = platform::write_all(fd, text); !written) return written;
    if (::fsync(fd) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
}

// Hands over one mark found in the folder, as finish_abandoned_marks says;
// false when a live run holds it.
bool settle_mark(const MarkFolder& folder, const std::string& file, std::string_view name, const MarkFinish& finish) {
    struct stat st {};
    if (lstat_in(folder.fd.get(), file, st) != 0) return true;  // gone since it was listed
    if (auto kind = foreign_kind(st)) {
        set_aside(folder, file, *kind);
        return true;
    }
    auto locked = lock_unheld(folder, file);
    if (!locked) {
        const int err = locked.error();
        if (never_opens(err)) {
            set_aside(folder, file, fmt::format("it cannot be opened: {}", platform::os_error_text(err)));
        } else if (err != ENOENT && err != EWOULDBLOCK) {
            // Short of descriptors or memory: the next command tries again.
            SV_LOG_WARN(kLog, "Could not open {}: {}", text_of(folder / file), platform::os_error_text(err));
        }
        return err != EWOULDBLOCK;
    }
    const int fd = locked->get();
    auto contents = read_bounded(fd);
    if (!contents) {
        set_aside(folder, file, contents.error());
        return true;
    }
    // What a writer stopped while adding left after the last whole line
    // tells of nothing done: it is cut off before anything is added, so
    // that each addition starts on a line of its own.
    const std::size_t line_end = contents->rfind('\n');
    const std::size_t whole = line_end == std::string::npos ? contents->size() : line_end + 1;
    bool cut = whole < contents->size();
    const MarkAppend append = [fd, whole, &cut](std::string_view text) -> std::expected<void, std::string> {
        if (cut) {
            if (::ftruncate(fd, static_cast<off_t>(whole)) != 0) return std::unexpected(platform::os_error_text(errno));
            cut = false;
        }
        return append_synced(fd, text);
    };
    const MarkOutcome outcome = finish(name, *contents, append);
    if (!outcome) set_aside(folder, file, outcome.error());
    else if (*outcome) (void)::unlinkat(folder.fd.get(), file.c_str(), 0);
    return true;
}

}  // namespace

std::expected<RunMark, MarkError> RunMark::create(const fs::path& folder_path, std::string_view name,
                                                  std::string_view contents) {
    const std::string file = std::string(name) + std::string(kMarkSuffix);
    const fs::path path = folder_path / file;
    auto failed = [&](std::string message) {
        return std::unexpected(MarkError{MarkError::Kind::failed, std::move(message), path});
    };
    auto opened = open_mark_folder(folder_path, true);
    if (!opened) return failed(std::move(opened.error()));
    MarkFolder& folder = **opened;
    const std::string pending_file = file + std::string(kPendingSuffix);
    const fs::path pending = folder / pending_file;
    // Another run of the name that ends meanwhile frees what this one found
    // taken (the pending file it was making, the mark it held): then this
    // run tries again, a few times at most.
    constexpr int kAttempts = 8;
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt == kAttempts;
        // A leftover of a run killed while making this very mark is taken over.
        const int fd =
            ::openat(folder.fd.get(), pending_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return failed(fmt::format("Could not open lock file {}: {}", text_of(pending), platform::os_error_text(errno)));
        if (const int err = lock_pending(fd, folder.fd.get(), pending_file); err != 0) {
            ::close(fd);
            const auto kind = err == EWOULDBLOCK ? MarkError::Kind::running : MarkError::Kind::failed;
            return std::unexpected(
                MarkError{kind, fmt::format("Could not lock {}: {}", text_of(pending), platform::os_error_text(err)), path});
        }
        // The file locked may be one another run made its mark of and has
        // removed since: only the file that still has the pending name is
        // this run's.
        if (!platform::still_names(folder.fd.get(), pending_file, fd).value_or(false)) {
            ::close(fd);
            if (!last) continue;
            return std::unexpected(MarkError{MarkError::Kind::running,
                                             fmt::format("Could not lock {}: it keeps changing", text_of(pending)), path});
        }
        // From here the pending file is this run's: it goes on every failure.
        auto fail = [&](const fs::path& shown, const std::string& why) {
            (void)::unlinkat(folder.fd.get(), pending_file.c_str(), 0);
            ::close(fd);
            return failed(fmt::format("Could not create lock file {}: {}", text_of(shown), why));
        };
        if (::ftruncate(fd, 0) != 0) return fail(pending, platform::os_error_text(errno));
        if (auto written = platform::write_all(fd, contents); !written) return fail(pending, written.error());
        if (::fsync(fd) != 0) return fail(pending, platform::os_error_text(errno));
        const int err = rename_in(folder, pending_file, file);
        if (err != 0) {
            auto error = fail(path, platform::os_error_text(err));
            // Only a name already taken tells of another run; any other
            // failure (a folder that takes no renames, a read-only or full
            // file system) is this run's own, and is said as it is.
            if (err != EEXIST) return error;
            const auto holder = holder_of(folder, file);
            // The run that held the name has ended since: it is free again,
            // unless other runs keep taking it.
            if (!holder && !last) continue;
            error.error().kind = holder.value_or(MarkError::Kind::running);
            return error;
        }
        // A mark that a crash could still undo is no mark: nothing may go
        // ahead on it.
        if (auto synced = platform::sync_folder(folder.fd.get()); !synced) {
            (void)::unlinkat(folder.fd.get(), file.c_str(), 0);
            ::close(fd);
            return failed(fmt::format("Could not sync folder {}: {}", text_of(folder.path), synced.error()));
        }
        return RunMark(path, std::move(folder.fd), fd);
    }
}

RunMark::~RunMark() {
    if (fd_ < 0) return;
    const std::string file = path_.filename().native();
    if (platform::still_names(dir_.get(), file, fd_).value_or(false)) (void)::unlinkat(dir_.get(), file.c_str(), 0);
    ::close(fd_);
}

std::expected<void, std::string> RunMark::append(std::string_view text) {
    if (fd_ < 0) return std::unexpected(platform::os_error_text(EBADF));
    return append_synced(fd_, text);
}

void RunMark::abandon() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    dir_.close();
}

std::expected<void, MarkError> finish_abandoned_mark(const fs::path& folder_path, std::string_view name,
                                                    const MarkFinish& finish) {
    const std::string file = std::string(name) + std::string(kMarkSuffix);
    const fs::path path = folder_path / file;
    auto opened = open_mark_folder(folder_path, false);
    if (!opened) return std::unexpected(MarkError{MarkError::Kind::failed, std::move(opened.error()), path});
    if (!*opened) return {};
    if (!settle_mark(**opened, file, name, finish))
        return std::unexpected(
            MarkError{MarkError::Kind::running, fmt::format("{} is held by a running process", text_of(path)), path});
    return {};
}

void finish_abandoned_marks(const fs::path& folder_path, const MarkFinish& finish) {
    auto opened = open_mark_folder(folder_path, false);
    if (!opened) {
        // What needs the folder (a delete, an import) says so; nothing
        // else is held up by it.
        SV_LOG_INFO(kLog, "Left alone: {}", opened.error());
        return;
    }
    if (!*opened) return;
    const MarkFolder& folder = **opened;
    std::vector<std::string> found;
    std::vector<std::string> pending;
    {
        // Listed through a descriptor of its own, which the listing closes.
        const int listed = ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::unique_ptr<DIR, int (*)(DIR*)> listing(listed >= 0 ? ::fdopendir(listed) : nullptr, ::closedir);
        if (!listing) {
            if (listed >= 0) ::close(listed);
            return;
        }
        while (const struct dirent* entry = ::readdir(listing.get())) {
            const std::string name = entry->d_name;
            if (name.ends_with(std::string(kMarkSuffix) + std::string(kPendingSuffix))) pending.push_back(name);
            else if (name.size() > kMarkSuffix.size() && name.ends_with(kMarkSuffix)) found.push_back(name);
        }
    }
    // Renamed only once the listing is done, so that no entry is seen twice.
    for (const auto& file : pending) settle_pending(folder, file);
    for (const auto& file : found)
        settle_mark(folder, file, std::string_view(file).substr(0, file.size() - kMarkSuffix.size()), finish);
}

}  // namespace sorvanta::meetings
