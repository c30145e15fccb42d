#include "platform/files.h"
#include "platform/termination.h"

#include "platform/ids.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace sorvanta::platform {
namespace {

std::string os_error(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

// Writes all bytes, retrying short writes: 0, or the error number.
int write_all_bytes(int fd, const void* data, size_t size) {
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    if (const int err = write_all_bytes(fd, bytes.data(), bytes.size()); err != 0) return std::unexpected(os_error(err));
    return {};
}

std::filesystem::path temp_dir() {
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') return t;
    return "/tmp";
}

std::expected<void, std::string> sync_folder(int dir_fd) {
    if (::fsync(dir_fd) == 0 || errno == EINVAL) return {};
    return std::unexpected(os_error(errno));
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& dir) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(os_error(errno));
    return sync_folder(fd.get());
}

namespace {

// Whether an error of link(2) says the file system makes no hard links
// (rather than something about these names).
bool links_refused(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK; }

// Creates `target` exclusively and writes `pieces` into it, synced: the
// last resort of a write that must not replace, where the file system
// takes neither rename flags nor hard links. A failure removes the file
// while it is still the one made here. A termination signal waits until it
// is written; only a kill in between leaves it short.
int create_exclusive_with(const std::filesystem::path& target, std::span<const std::string_view> pieces, mode_t mode) {
    const TerminationDeferred together;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    UniqueFd file(fd);
    // Taken now, so that the clean-up knows the file after it is closed too.
    const auto made = identity_of(fd);
    int err = made ? 0 : errno;
    if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
    for (std::string_view piece : pieces) {
        if (err != 0) break;
        err = write_all_bytes(fd, piece.data(), piece.size());
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err == 0 && file.close() != 0) err = errno;
    if (err != 0 && made && still_names(AT_FDCWD, target, *made).value_or(false)) (void)::unlink(target.c_str());
    return err;
}

// The temporary file of an atomic write given the name `target`, never
// over anything there. Where renames take no flags, the file gets the new
// name as a hard link and then loses its temporary one: a run stopped
// between the two leaves only a second name of the finished file under the
// program's own temporary name, which the sweeps of leftovers remove.
// Where hard links are refused too, the target is created exclusively and
// written (`pieces`, `mode`).
int link_no_replace(const std::filesystem::path& temp, const std::filesystem::path& target,
                    std::span<const std::string_view> pieces, mode_t mode) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    int err = 0;
    {
        const TerminationDeferred together;
        if (::link(temp.c_str(), target.c_str()) != 0) err = errno;
        else (void)::unlink(temp.c_str());
    }
    if (!links_refused(err)) return err;
    err = create_exclusive_with(target, pieces, mode);
    if (err == 0) (void)::unlink(temp.c_str());
    return err;
}

std::expected<void, AtomicWriteFailure> write_pieces_atomic(const std::filesystem::path& requested,
                                                            std::span<const std::string_view> pieces,
                                                            const AtomicWriteOptions& options) {
    auto resolved = resolve_write_target(requested);
    if (!resolved) return std::unexpected(AtomicWriteFailure{AtomicWriteStep::CreateTemp, std::move(resolved.error())});
    const std::filesystem::path& target = *resolved;
    auto dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string temp_name = options.temp_name ? *options.temp_name : atomic_write_temp_name(target);
    auto temp_path = dir / temp_name;

    // Keep the target's mode when it exists; a new file gets the requested mode.
    // A device, pipe or socket in its place (or at the end of its link) is
    // never swapped for a file; a folder fails at the rename as it always did.
    mode_t mode = static_cast<mode_t>(options.new_file_mode);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
        else if (!S_ISDIR(st.st_mode))
            return std::unexpected(AtomicWriteFailure{AtomicWriteStep::CreateTemp,
                                                      fmt::format("{} is not a regular file", requested.string())});
    }

    int fd = open_registered_temp(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(AtomicWriteFailure{AtomicWriteStep::CreateTemp, os_error(errno)});
    auto fail = [&](AtomicWriteStep step, std::string message) -> std::expected<void, AtomicWriteFailure> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp_path.c_str());
        release_temp_path(temp_path);
        return std::unexpected(AtomicWriteFailure{step, std::move(message)});
    };
    // The umask may have narrowed the requested mode; set it exactly.
    if (::fchmod(fd, mode) != 0) return fail(AtomicWriteStep::CreateTemp, os_error(errno));
    for (std::string_view piece : pieces)
        if (auto w = write_all(fd, piece); !w) return fail(AtomicWriteStep::Write, w.error());
    if (::fsync(fd) != 0) return fail(AtomicWriteStep::Sync, os_error(errno));
    if (::close(fd) != 0) {
        fd = -1;
        return fail(AtomicWriteStep::Sync, os_error(errno));
    }
    fd = -1;
    // The file appears under its name here: not once a termination signal
    // has arrived.
    end_if_signalled();
    if (options.replace) {
        if (::rename(temp_path.c_str(), target.c_str()) != 0) return fail(AtomicWriteStep::Rename, os_error(errno));
    } else if (const int err = link_no_replace(temp_path, target, pieces, mode); err != 0) {
        return fail(AtomicWriteStep::Rename, os_error(err));
    }
    release_temp_path(temp_path);
    (void)sync_folder(dir);
    return {};
}

}  // namespace

std::expected<void, AtomicWriteFailure> write_file_atomic_steps(const std::filesystem::path& target,
                                                                std::string_view contents,
                                                                const AtomicWriteOptions& options) {
    return write_pieces_atomic(target, std::span<const std::string_view>(&contents, 1), options);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::span<const std::string_view> pieces,
                                                   const AtomicWriteOptions& options) {
    auto written = write_pieces_atomic(target, pieces, options);
    if (!written) return std::unexpected(std::move(written.error().message));
    return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view contents,
                                                   const AtomicWriteOptions& options) {
    auto written = write_file_atomic_steps(target, contents, options);
    if (!written) return std::unexpected(std::move(written.error().message));
    return {};
}

unsigned current_umask() {
    // Linux reports the mask in /proc without touching it; elsewhere it is
    // read by setting and restoring it.
    if (auto status = read_file("/proc/self/status")) {
        auto at = status->find("\nUmask:");
        if (at != std::string::npos) return static_cast<unsigned>(std::strtoul(status->c_str() + at + 8, nullptr, 8));
    }
    mode_t old = ::umask(022);
    ::umask(old);
    return static_cast<unsigned>(old);
}

std::optional<std::string_view> atomic_write_temp_target(std::string_view name) {
    // "." + name + "." + 36-character uuid + ".tmp", with a non-empty name.
    constexpr std::size_t kUuid = 36;
    constexpr std::string_view kTmp = ".tmp";
    if (name.size() < 1 + 1 + 1 + kUuid + kTmp.size() || name[0] != '.' || !name.ends_with(kTmp)) return std::nullopt;
    const std::size_t uuid_at = name.size() - kTmp.size() - kUuid;
    if (name[uuid_at - 1] != '.' || !is_uuid(name.substr(uuid_at, kUuid))) return std::nullopt;
    return name.substr(1, uuid_at - 2);
}

std::string atomic_write_temp_name(const std::filesystem::path& target) {
    return "." + target.filename().string() + "." + new_uuid_v4() + ".tmp";
}

bool is_atomic_write_temp_name(std::string_view name) { return atomic_write_temp_target(name).has_value(); }

namespace {

// Calls `remove` for each entry directly in `dir` whose name `matches`, whose
// type passes `is_kind` (from lstat) and that was last modified before
// `max_age` ago; counts the entries it removed.
template <typename Remove>
std::size_t remove_stale_entries(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& matches,
                                 bool (*is_kind)(mode_t), std::chrono::seconds max_age, Remove remove) {
    std::size_t removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return 0;
    const auto cutoff = std::chrono::system_clock::now() - max_age;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!matches(it->path().filename().string())) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !is_kind(st.st_mode)) continue;
        if (std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) >= cutoff) continue;
        if (remove(it->path())) ++removed;
    }
    return removed;
}

bool is_regular_mode(mode_t mode) { return S_ISREG(mode); }
bool is_folder_mode(mode_t mode) { return S_ISDIR(mode); }

}  // namespace

std::size_t remove_stale_files(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& matches,
                               std::chrono::seconds max_age,
                               const std::function<void(const std::filesystem::path&)>& before_removal) {
    return remove_stale_entries(dir, matches, is_regular_mode, max_age, [&](const std::filesystem::path& path) {
        if (before_removal) before_removal(path);
        // A running process may still own an old file (a recording staged
        // for a transcription that takes hours): its TempFile holds a lock.
        return remove_unless_in_use(path).value_or(false);
    });
}

std::expected<bool, std::string> remove_unless_in_use(const std::filesystem::path& path) {
    // The lock is held from before the removal until after it, and is on
    // the file the name leads to when it goes.
    auto locked = lock_named_at(AT_FDCWD, path, LOCK_EX | LOCK_NB);
    if (!locked) {
        const int err = locked.error();
        if (err == ENOENT) return true;
        if (err == EWOULDBLOCK) return false;
        // One that cannot be opened for writing (another user's) or that
        // is a link is removed as it is, as a file that cannot be opened
        // always was.
        if (err != EACCES && err != EPERM && err != ELOOP && err != EROFS && err != ETXTBSY && err != EISDIR)
            return std::unexpected(os_error(err));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
    return true;
}

std::expected<bool, std::string> remove_leftover(const std::filesystem::path& path, std::chrono::seconds min_age) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        return std::unexpected(os_error(errno));
    }
    if (std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) >= std::chrono::system_clock::now() - min_age)
        return false;
    return remove_unless_in_use(path);
}

std::size_t remove_stale_folders(const std::filesystem::path& dir, bool (*matches)(std::string_view name),
                                 std::chrono::seconds max_age) {
    return remove_stale_entries(dir, matches, is_folder_mode, max_age, [](const std::filesystem::path& path) {
        std::error_code ec;
        // remove_all takes links inside the folder away, never what they point at.
        return std::filesystem::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec;
    });
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::string out;
    // One allocation for a regular file: growing the text chunk by chunk
    // copies a large file several times over.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(os_error(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::expected<std::filesystem::path, std::string> resolve_write_target(const std::filesystem::path& target) {
    // Looked at twice: a link that another process removes or mends between
    // the looks is taken as it is at the second.
    for (int look = 0; look < 2; ++look) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::error_code ec;
        auto real = std::filesystem::canonical(target, ec);
        if (!ec) return real;
    }
    return std::unexpected(fmt::format("{} is a link that leads nowhere", target.string()));
}

namespace {

// An operating-system error reads "<path>: <error>", the others "<path> <what is wrong>".
std::unexpected<SharedReadFailure> shared_read_failure(const std::filesystem::path& path, SharedReadFailureKind kind,
                                                       std::string reason) {
    const bool os = kind == SharedReadFailureKind::Missing || kind == SharedReadFailureKind::Other;
    std::string message = path.string() + (os ? ": " : " ") + reason;
    return std::unexpected(SharedReadFailure{kind, std::move(reason), std::move(message)});
}

}  // namespace

std::expected<std::string, SharedReadFailure> read_shared_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
    auto failure = [&](SharedReadFailureKind kind, std::string reason) { return shared_read_failure(path, kind, std::move(reason)); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return failure(err == ENOENT ? SharedReadFailureKind::Missing : SharedReadFailureKind::Other,
                       os_error(err));
    }
    const UniqueFd closer(fd);
    return read_shared_file(fd, path, max_bytes);
}

std::expected<std::string, SharedReadFailure> read_shared_file(int fd, const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
    auto failure = [&](SharedReadFailureKind kind, std::string reason) { return shared_read_failure(path, kind, std::move(reason)); };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure(SharedReadFailureKind::Other, os_error(errno));
    if (!S_ISREG(st.st_mode)) return failure(SharedReadFailureKind::NotRegular, "is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > max_bytes)
        return failure(SharedReadFailureKind::TooLarge,
                       fmt::format("is larger than {} bytes", max_bytes));
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(SharedReadFailureKind::Other, os_error(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes)
            return failure(SharedReadFailureKind::TooLarge,
                           fmt::format("is larger than {} bytes", max_bytes));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, SharedReadFailure> read_shared_text(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
    auto text = read_shared_file(path, max_bytes);
    if (text && text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
    return text;
}

std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, unsigned mode) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(os_error(EEXIST));
    }
    if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
        if (auto r = create_dirs(parent, mode); !r) return r;
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
    return {};
}

std::expected<void, std::string> rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
}

int rename_no_replace_at(int from_dir, const std::filesystem::path& from, int to_dir, const std::filesystem::path& to) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // Any other answer is about these names, and is the answer.
    if (err != EINVAL && err != ENOSYS) return err;
    // The caller's claim on `to` keeps anything from arriving there between
    // the look and the rename.
    struct stat st {};
    if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return errno;
    return 0;
}

std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const int err = rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to); err != 0)
        return std::unexpected(os_error(err));
    const auto dir = to.parent_path();
    (void)sync_folder(dir.empty() ? std::filesystem::path(".") : dir);
    return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
}

EntryIdentity identity_of(const struct ::stat& st) {
    return EntryIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

EntryTraits traits_of(const struct ::stat& st) {
    return EntryTraits{static_cast<std::uint64_t>(st.st_ino), static_cast<unsigned>(st.st_mode & S_IFMT),
                       static_cast<std::int64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool same_entry(const struct ::stat& now, const EntryIdentity& identity, const std::optional<EntryTraits>& traits) {
    const EntryIdentity seen = identity_of(now);
    if (seen == identity) return true;
    return traits && seen.inode == identity.inode && traits_of(now) == *traits;
}

std::optional<EntryIdentity> identity_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

std::optional<EntryIdentity> identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identity_of(st);
}

std::expected<bool, int> still_names(int dir, const std::filesystem::path& name, const EntryIdentity& held) {
    struct stat named {};
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(errno);
    }
    return identity_of(named) == held;
}

std::expected<bool, int> still_names(int dir, const std::filesystem::path& name, int fd) {
    const auto held = identity_of(fd);
    if (!held) return std::unexpected(errno);
    return still_names(dir, name, *held);
}

std::expected<UniqueFd, int> lock_named_at(int dir, const std::filesystem::path& name, int operation, bool create,
                                           std::chrono::milliseconds wait) {
    const bool exclusive = (operation & LOCK_EX) != 0;
    const int access = exclusive ? O_RDWR : O_RDONLY;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A name that keeps leading to another file is given up on after a
    // while, as one that is never there.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int flags = access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
        UniqueFd fd(::openat(dir, name.c_str(), flags, 0600));
        if (fd.get() < 0) return std::unexpected(errno);
        // The wait is on this file, whatever the name leads to meanwhile:
        // its holder is still at work, and whoever waits on another file
        // would run beside it.
        while (::flock(fd.get(), operation) != 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err != EWOULDBLOCK || wait.count() <= 0) return std::unexpected(err);
            if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(ETIMEDOUT);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Granted: the file now named is locked in turn when the name no
        // longer leads here; none there is ENOENT at the next open (or a
        // new file, with `create`).
        const auto named = still_names(dir, name, fd.get());
        if (!named) return std::unexpected(named.error());
        if (*named) return fd;
    }
    return std::unexpected(ENOENT);
}

bool PathLook::is_folder() const { return kind == Kind::Present && S_ISDIR(static_cast<mode_t>(type)); }

std::expected<PathLook, int> look_through(const std::filesystem::path& path) {
    constexpr int kLooks = 16;
    for (int look = 0;; ++look) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return PathLook{PathLook::Kind::Present, st.st_mode & S_IFMT};
        if (errno != ENOENT) return std::unexpected(errno);
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0) {
            if (errno == ENOENT) return PathLook{};
            return std::unexpected(errno);
        }
        // Made since the first look, by another process: what it is now.
        if (!S_ISLNK(entry.st_mode)) return PathLook{PathLook::Kind::Present, entry.st_mode & S_IFMT};
        // A link, perhaps made since, to something perhaps made since too.
        if (::stat(path.c_str(), &st) == 0) return PathLook{PathLook::Kind::Present, st.st_mode & S_IFMT};
        if (errno != ENOENT) return std::unexpected(errno);
        // Its target was missing while the link stayed the same entry.
        const auto same = still_names(AT_FDCWD, path, identity_of(entry));
        if (!same) return std::unexpected(same.error());
        if (*same || look + 1 == kLooks) return PathLook{PathLook::Kind::DanglingLink, S_IFLNK};
    }
}

std::expected<bool, std::string> check_folder(const std::filesystem::path& dir) {
    const std::string shown = dir.string();
    const auto seen = look_through(dir);
    if (!seen) return std::unexpected(fmt::format("{} cannot be used: {}", shown, os_error(seen.error())));
    switch (seen->kind) {
        case PathLook::Kind::Missing: return false;
        case PathLook::Kind::DanglingLink: return std::unexpected(shown + " is a link to a missing folder");
        case PathLook::Kind::Present: break;
    }
    if (seen->is_folder()) return true;
    return std::unexpected(shown + " is not a folder");
}

namespace {

// The system's answer to whether the effective user and groups may use
// `path` as `how` says (access(2) modes): 0, or the error number.
int effective_access(const std::filesystem::path& path, int how) {
    if (::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0) return 0;
    // Some sandboxes refuse the newer system call behind AT_EACCESS outright;
    // with real and effective ids the same, the plain check is the same test.
    if ((errno == ENOSYS || errno == EPERM) && ::getuid() == ::geteuid() && ::getgid() == ::getegid())
        return ::access(path.c_str(), how) == 0 ? 0 : errno;
    return errno;
}

}  // namespace

std::expected<void, std::string> check_folder_access(const std::filesystem::path& dir) {
    if (const int err = effective_access(dir, R_OK | W_OK | X_OK); err != 0)
        return std::unexpected(fmt::format("{} cannot be used: {}", dir.string(), os_error(err)));
    return {};
}

std::expected<void, std::string> check_folder_creatable(const std::filesystem::path& dir) {
    auto refused = [&](const std::string& why) {
        return std::unexpected(fmt::format("{} cannot be used: {}", dir.string(), why));
    };
    // Up the path as written, as creating it folder by folder goes down it.
    std::filesystem::path above = dir;
    for (;;) {
        std::filesystem::path up = above.parent_path();
        if (up.empty()) up = ".";
        if (up == above) return refused(os_error(ENOENT));  // "/" or "." itself is missing
        above = std::move(up);
        const auto seen = look_through(above);
        if (!seen) return refused(os_error(seen.error()));
        if (seen->kind == PathLook::Kind::DanglingLink) return refused(above.string() + " is a link to a missing folder");
        if (seen->kind == PathLook::Kind::Missing) continue;
        if (!seen->is_folder()) return refused(os_error(ENOTDIR));
        break;
    }
    if (const int err = effective_access(above, W_OK | X_OK); err != 0) return refused(os_error(err));
    return {};
}

std::expected<bool, std::string> ensure_folder(const std::filesystem::path& dir, unsigned mode) {
    auto there = check_folder(dir);
    if (!there) return std::unexpected(std::move(there.error()));
    if (*there) return false;
    const std::string shown = dir.string();
    struct stat st {};
    if (auto made = create_dirs(dir, mode); !made)
        return std::unexpected(fmt::format("Could not create folder {}: {}", shown, made.error()));
    // A parent that is a dangling link makes mkdir report success-like EEXIST.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("Could not create folder {}", shown));
    return true;
}

// ------------------------------------------------------------ FileLock
int UniqueFd::close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
}

namespace {

// Waits up to `timeout` for the lock of the lock file `path`, made 0600
// when missing: the descriptor holding it, or the error number (ETIMEDOUT
// when another holder kept it).
std::expected<UniqueFd, int> wait_for_lock(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    return lock_named_at(AT_FDCWD, path, LOCK_EX | LOCK_NB, true, std::max(timeout, std::chrono::milliseconds(1)));
}

// Whether an error of wait_for_lock is the lock's (rather than the lock
// file's, which could not be opened).
bool lock_refused(int err) { return err == ETIMEDOUT || err == ENOLCK || err == EBADF || err == EINVAL || err == EINTR; }

std::string lock_failure(const std::filesystem::path& path, int err) {
    if (err == ETIMEDOUT) return fmt::format("Timed out waiting for the lock on {}", path.string());
    if (lock_refused(err)) return fmt::format("Could not lock {}: {}", path.string(), os_error(err));
    return fmt::format("Could not open lock file {}: {}", path.string(), os_error(err));
}

}  // namespace

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& path,
                                                       std::chrono::milliseconds timeout) {
    auto locked = wait_for_lock(path, timeout);
    if (!locked) return std::unexpected(lock_failure(path, locked.error()));
    return FileLock(locked->release());
}

std::expected<FileLock, std::string> FileLock::acquire_for_shared_file(const std::filesystem::path& lock_file,
                                                                       std::chrono::milliseconds timeout) {
    auto own = acquire(lock_file, timeout);
    if (!own) return own;
    const std::string& name = lock_file.native();
    if (!name.ends_with(".lock")) return own;
    const std::filesystem::path file(name.substr(0, name.size() - 5));
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return own;
    std::error_code ec;
    const auto target = std::filesystem::canonical(file, ec);
    if (ec) return own;  // a link that leads nowhere: writing it names the link
    std::filesystem::path target_lock = target;
    target_lock += ".lock";
    const auto own_lock = std::filesystem::weakly_canonical(lock_file, ec);
    if (!ec && own_lock == target_lock) return own;
    // A lock file that this user may not create or write there (another
    // user's, a folder it may not write; an exclusive lock needs a
    // descriptor open for writing), or that is no file, is not locked: the
    // writes worked with the data folder's lock alone before, and still do.
    auto second = wait_for_lock(target_lock, timeout);
    if (!second) {
        if (lock_refused(second.error())) return std::unexpected(lock_failure(target_lock, second.error()));
        return own;
    }
    if (struct stat lock_st {}; ::fstat(second->get(), &lock_st) != 0 || !S_ISREG(lock_st.st_mode)) return own;
    own->target_fd_ = second->release();
    return own;
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_fd_(std::exchange(other.target_fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (target_fd_ >= 0) ::close(target_fd_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        target_fd_ = std::exchange(other.target_fd_, -1);
    }
    return *this;
}

// Closing the descriptors releases the locks, the one taken second first.
FileLock::~FileLock() {
    if (target_fd_ >= 0) ::close(target_fd_);
    if (fd_ >= 0) ::close(fd_);
}

// ------------------------------------------------------------ TempFile
std::expected<TempFile, std::string> TempFile::create(std::string_view prefix, std::string_view suffix,
                                                      std::optional<std::filesystem::path> dir) {
    auto folder = dir ? *dir : temp_dir();
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto path = folder / (std::string(prefix) + new_uuid_v4().substr(0, 12) + std::string(suffix));
        auto made = create_named(path);
        if (made || made.error().find("File exists") == std::string::npos) return made;
    }
    return std::unexpected(os_error(EEXIST));
}

std::expected<TempFile, std::string> TempFile::create_named(const std::filesystem::path& path) {
    int fd = open_registered_temp(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_error(errno));
    // Held while the descriptor is open, so that the sweep of old leftovers
    // (remove_stale_files) leaves a live file alone however old it gets. The
    // file is new and nobody else's: the lock cannot be refused.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    TempFile t;
    t.path_ = path;
    t.fd_ = fd;
    t.owned_ = true;
    return t;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

TempFile::~TempFile() { remove(); }

std::expected<void, std::string> TempFile::write(std::span<const unsigned char> bytes) {
    if (fd_ < 0) return std::unexpected(os_error(EBADF));
    if (const int err = write_all_bytes(fd_, bytes.data(), bytes.size()); err != 0) return std::unexpected(os_error(err));
    return {};
}

std::expected<void, std::string> TempFile::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::expected<void, std::string> TempFile::sync() {
    if (fd_ < 0) return std::unexpected(os_error(EBADF));
    if (::fsync(fd_) != 0) return std::unexpected(os_error(errno));
    return {};
}

void TempFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TempFile::remove() {
    close();
    if (owned_) {
        ::unlink(path_.c_str());
        release_temp_path(path_);
    }
    owned_ = false;
}

std::expected<void, std::string> TempFile::commit_as(const std::filesystem::path& target) {
    if (fd_ >= 0) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(os_error(errno));
    }
    end_if_signalled();  // kept only while no termination signal has arrived
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
    keep();
    auto dir = target.parent_path();
    (void)sync_folder(dir.empty() ? std::filesystem::path(".") : dir);
    return {};
}

std::filesystem::path TempFile::keep() {
    close();
    if (owned_) release_temp_path(path_);
    owned_ = false;
    return path_;
}

}  // namespace sorvanta::platform
