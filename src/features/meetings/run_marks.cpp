#include "features/meetings/run_marks.h"

#include "platform/files.h"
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
#include <system_error>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "sorvanta::meetings::marks";
constexpr std::string_view kMarkSuffix = ".lock";
constexpr std::string_view kPendingSuffix = ".new";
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

// Takes the lock of the regular file `fd` has open as `path` when no run
// holds it and it still has that name: a run that ended may have removed it
// since it was listed, and another run may have taken the name again.
bool lock_unheld(int fd, const fs::path& path, struct stat& st) {
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

int open_existing(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); }

void remove_if_abandoned(const fs::path& pending) {
    const platform::UniqueFd fd(open_existing(pending));
    struct stat st {};
    if (!lock_unheld(fd.get(), pending, st)) return;
    if (std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) > std::chrono::system_clock::now() - kPendingAge)
        return;
    (void)::unlink(pending.c_str());
}

std::expected<std::string, std::string> read_bounded(int fd) {
    std::string contents;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::os_error_text(errno));
        }
        if (n == 0) return contents;
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > kMaxMarkBytes) return std::unexpected(std::string("too large"));
    }
}

}  // namespace

std::expected<RunMark, std::string> RunMark::create(const fs::path& folder, std::string_view name,
                                                    std::string_view contents) {
    auto made = platform::ensure_folder(folder, 0700);
    if (!made) return std::unexpected(made.error());
    if (*made) platform::sync_folder(folder.parent_path());
    const fs::path path = folder / (std::string(name) + std::string(kMarkSuffix));
    const fs::path pending = path.native() + std::string(kPendingSuffix);
    // A leftover of a run killed while making this very mark is taken over.
    const int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("Could not open lock file {}: {}", text_of(pending), platform::os_error_text(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(fmt::format("Could not lock {}: {}", text_of(pending), platform::os_error_text(err)));
    }
    // From here the pending file is this run's: it goes on every failure.
    auto fail = [&](const fs::path& shown, const std::string& why) {
        (void)::unlink(pending.c_str());
        ::close(fd);
        return std::unexpected(fmt::format("Could not create lock file {}: {}", text_of(shown), why));
    };
    if (::ftruncate(fd, 0) != 0) return fail(pending, platform::os_error_text(errno));
    if (auto written = write_all(fd, contents); !written) return fail(pending, written.error());
    if (::fsync(fd) != 0) return fail(pending, platform::os_error_text(errno));
    if (auto moved = platform::rename_no_replace(pending, path); !moved) return fail(path, moved.error());
    return RunMark(path, fd);
}

RunMark::~RunMark() {
    if (fd_ < 0) return;
    (void)::unlink(path_.c_str());
    ::close(fd_);
}

void RunMark::abandon() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void finish_abandoned_marks(const fs::path& folder,
                            const std::function<bool(std::string_view name, std::string_view contents)>& finish) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (name.ends_with(kPendingSuffix)) {
            remove_if_abandoned(it->path());
            continue;
        }
        if (name.size() <= kMarkSuffix.size() || !name.ends_with(kMarkSuffix)) continue;
        found.emplace_back(name.substr(0, name.size() - kMarkSuffix.size()), it->path());
    }
    for (const auto& [name, path] : found) {
        const platform::UniqueFd fd(open_existing(path));
        struct stat st {};
        if (!lock_unheld(fd.get(), path, st)) continue;
        auto contents = read_bounded(fd.get());
        if (!contents) {
            SV_LOG_WARN(kLog, "Could not read {}: {}", text_of(path), contents.error());
            continue;
        }
        if (finish(name, *contents)) (void)::unlink(path.c_str());
    }
}

}  // namespace sorvanta::meetings
