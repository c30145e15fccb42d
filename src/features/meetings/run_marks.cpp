#include "features/meetings/run_marks.h"

#include "platform/files.h"
#include "platform/ids.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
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

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the lock of the regular file `fd` has open as `path` when no run
// holds it and it still has that name: a run that ended may have removed it
// since it was listed, and another run may have taken the name again.
bool lock_unheld(int fd, const fs::path& path, struct stat& st) {
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && same_file(named, st);
}

int open_existing(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); }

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
void set_aside(const fs::path& path, std::string_view why) {
    const fs::path aside = fmt::format("{}.{}{}", path.native(), platform::new_uuid_v4(), kSetAsideSuffix);
    if (auto moved = platform::rename_no_replace(path, aside); !moved) {
        SV_LOG_WARN(kLog, "{} cannot be used ({}) and could not be set aside: {}; remove it", text_of(path), why,
                    moved.error());
        return;
    }
    SV_LOG_WARN(kLog, "Set aside {}: {}; it is kept as {}", text_of(path), why, text_of(aside));
}

// A mark that a run killed while making it left behind: removed once it is
// old enough that no live run can still be making it. One that no run of
// ours can have made, or that cannot be opened, is set aside instead.
void settle_pending(const fs::path& pending) {
    struct stat st {};
    if (::lstat(pending.c_str(), &st) != 0) return;
    const bool old = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) <=
                     std::chrono::system_clock::now() - kPendingAge;
    if (auto kind = foreign_kind(st)) {
        set_aside(pending, *kind);
        return;
    }
    const platform::UniqueFd fd(open_existing(pending));
    if (fd.get() < 0) {
        const int err = errno;
        if (err != ENOENT && old) set_aside(pending, fmt::format("it cannot be opened: {}", platform::os_error_text(err)));
        return;
    }
    if (!lock_unheld(fd.get(), pending, st) || !old) return;
    (void)::unlink(pending.c_str());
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
// None when nothing is there any more.
std::optional<MarkError::Kind> holder_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return MarkError::Kind::left;
    const platform::UniqueFd fd(open_existing(path));
    if (fd.get() >= 0 && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return MarkError::Kind::running;
    return MarkError::Kind::left;
}

// Hands over one mark found in the folder, as finish_abandoned_marks says.
void settle_mark(const fs::path& path, std::string_view name,
                 const std::function<MarkOutcome(std::string_view, std::string_view)>& finish) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;  // gone since it was listed
    if (auto kind = foreign_kind(st)) {
        set_aside(path, *kind);
        return;
    }
    const platform::UniqueFd fd(open_existing(path));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT) return;
        if (err == EACCES || err == EPERM || err == ELOOP) {
            set_aside(path, fmt::format("it cannot be opened: {}", platform::os_error_text(err)));
        } else {
            // Short of descriptors or memory: the next command tries again.
            SV_LOG_WARN(kLog, "Could not open {}: {}", text_of(path), platform::os_error_text(err));
        }
        return;
    }
    if (!lock_unheld(fd.get(), path, st)) return;
    auto contents = read_bounded(fd.get());
    if (!contents) {
        set_aside(path, contents.error());
        return;
    }
    const MarkOutcome outcome = finish(name, *contents);
    if (!outcome) set_aside(path, outcome.error());
    else if (*outcome) (void)::unlink(path.c_str());
}

}  // namespace

std::expected<RunMark, MarkError> RunMark::create(const fs::path& folder, std::string_view name,
                                                  std::string_view contents) {
    const fs::path path = folder / (std::string(name) + std::string(kMarkSuffix));
    auto failed = [&](std::string message) {
        return std::unexpected(MarkError{MarkError::Kind::failed, std::move(message), path});
    };
    auto made = platform::ensure_folder(folder, 0700);
    if (!made) return failed(made.error());
    if (*made) platform::sync_folder(folder.parent_path());
    const fs::path pending = path.native() + std::string(kPendingSuffix);
    // A leftover of a run killed while making this very mark is taken over.
    const int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(fmt::format("Could not open lock file {}: {}", text_of(pending), platform::os_error_text(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        const auto kind = err == EWOULDBLOCK ? MarkError::Kind::running : MarkError::Kind::failed;
        return std::unexpected(
            MarkError{kind, fmt::format("Could not lock {}: {}", text_of(pending), platform::os_error_text(err)), path});
    }
    // From here the pending file is this run's: it goes on every failure.
    auto fail = [&](const fs::path& shown, const std::string& why) {
        (void)::unlink(pending.c_str());
        ::close(fd);
        return failed(fmt::format("Could not create lock file {}: {}", text_of(shown), why));
    };
    if (::ftruncate(fd, 0) != 0) return fail(pending, platform::os_error_text(errno));
    if (auto written = write_all(fd, contents); !written) return fail(pending, written.error());
    if (::fsync(fd) != 0) return fail(pending, platform::os_error_text(errno));
    if (auto moved = platform::rename_no_replace(pending, path); !moved) {
        auto error = fail(path, moved.error());
        if (auto holder = holder_of(path)) error.error().kind = *holder;
        return error;
    }
    return RunMark(path, fd);
}

RunMark::~RunMark() {
    if (fd_ < 0) return;
    struct stat held {}, named {};
    if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && same_file(held, named))
        (void)::unlink(path_.c_str());
    ::close(fd_);
}

void RunMark::abandon() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void finish_abandoned_marks(const fs::path& folder,
                            const std::function<MarkOutcome(std::string_view name, std::string_view contents)>& finish) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::vector<fs::path> pending;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (name.ends_with(std::string(kMarkSuffix) + std::string(kPendingSuffix))) {
            pending.push_back(it->path());
            continue;
        }
        if (name.size() <= kMarkSuffix.size() || !name.ends_with(kMarkSuffix)) continue;
        found.emplace_back(name.substr(0, name.size() - kMarkSuffix.size()), it->path());
    }
    // Renamed only once the listing is done, so that no entry is seen twice.
    for (const auto& path : pending) settle_pending(path);
    for (const auto& [name, path] : found) settle_mark(path, name, finish);
}

}  // namespace sorvanta::meetings
