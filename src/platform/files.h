#pragma once
// File helpers every writer of shared files goes through.
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

struct stat;

namespace sorvanta::platform {

// Writes `contents` to `target` atomically: an exclusive temporary file in
// the same folder (named by `temp_name`, default ".<name>.<uuid>.tmp"),
// written, flushed with fsync, then renamed over the target. A target that
// is a symbolic link is written through it: the temporary file and the
// rename happen in the folder of the file it leads to, under that file's
// name, so the link stays; a link that leads nowhere is an error naming it.
// A new file gets `new_file_mode`; an existing target's mode is kept (never
// widened). On any failure the temporary file is removed and the old target
// is untouched. The error text is the operating system's message for the
// failing step.
struct AtomicWriteOptions {
    unsigned new_file_mode = 0600;
    std::optional<std::string> temp_name;  // file name only, in the target's folder
    // False: the file is only ever created, never put over one that is
    // there by the time of the rename (another process wrote it meanwhile):
    // the write then fails at its rename with "File exists".
    bool replace = true;
};
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view contents,
                                                   const AtomicWriteOptions& options = {});
// The same write with the contents given in pieces, written one after the
// other: a large file need not be joined in memory first.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::span<const std::string_view> pieces,
                                                   const AtomicWriteOptions& options = {});

// The same write, telling which step failed.
enum class AtomicWriteStep { CreateTemp, Write, Sync, Rename };
struct AtomicWriteFailure {
    AtomicWriteStep step;
    std::string message;  // the operating system's message
};
std::expected<void, AtomicWriteFailure> write_file_atomic_steps(const std::filesystem::path& target,
                                                                std::string_view contents,
                                                                const AtomicWriteOptions& options = {});

// The process's file-creation mask (read without changing it).
unsigned current_umask();

// A new default temporary name of `write_file_atomic` for `target`:
// ".<name>.<uuid>.tmp", the file name only.
std::string atomic_write_temp_name(const std::filesystem::path& target);
// Whether `name` is the default temporary name of `write_file_atomic`:
// ".<name>.<uuid>.tmp".
bool is_atomic_write_temp_name(std::string_view name);
// The name of the file such a temporary name is for (".<name>.<uuid>.tmp"
// gives "<name>"); none for any other name.
std::optional<std::string_view> atomic_write_temp_target(std::string_view name);

// Removes the regular files (never links or folders) directly in `dir` whose
// name `matches` and that were last modified more than `max_age` ago: what a
// killed run left behind. A file whose advisory lock is held (an open
// TempFile's) is in use and stays. Failures are skipped; returns how many
// were removed. `before_removal`, when given, is told of each file about to
// be removed.
std::size_t remove_stale_files(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& matches,
                               std::chrono::seconds max_age,
                               const std::function<void(const std::filesystem::path&)>& before_removal = {});

// How old a leftover of a killed run (a temporary file, a partial download)
// must be before a sweep removes it: older than any live run keeps one
// untouched.
inline constexpr std::chrono::hours kLeftoverAge{1};

// Removes `path`, a temporary file some run left, unless a live TempFile
// (this process's or another's) still holds its lock: false then, and the
// file stays. A link of that name is removed as it is.
std::expected<bool, std::string> remove_unless_in_use(const std::filesystem::path& path);
// The same for a file another process may be writing without a lock (a
// download into a shared folder): it goes only once `min_age` old too.
// True when nothing is left at `path`.
std::expected<bool, std::string> remove_leftover(const std::filesystem::path& path,
                                                 std::chrono::seconds min_age = kLeftoverAge);

// The same for folders a killed run was building under a temporary name:
// real folders (never links) directly in `dir`, removed with what they hold.
std::size_t remove_stale_folders(const std::filesystem::path& dir, bool (*matches)(std::string_view name),
                                 std::chrono::seconds max_age);

// Writes all of `bytes` to the descriptor `fd`, retrying short writes; the
// error text is the OS message.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Reads a whole file; error text is the OS message.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Reads a file from a folder that others share (the data directory, the
// notes folder): opened without blocking (a FIFO never stalls the reader),
// it must be a regular file (links are followed), and it is read only up to
// `max_bytes` (a larger file, or a device, is refused before anything big is
// allocated).
enum class SharedReadFailureKind { Missing, NotRegular, TooLarge, Other };
struct SharedReadFailure {
    SharedReadFailureKind kind;
    std::string reason;   // what is wrong, without the path: "is not a regular file", an OS message
    std::string message;  // the path and the reason: "<path> is not a regular file", "<path>: <OS message>"
    // The operating system's message alone where the system refused (as a
    // plain read reports it), the message with the path otherwise.
    const std::string& display() const {
        return kind == SharedReadFailureKind::Missing || kind == SharedReadFailureKind::Other ? reason : message;
    }
};
std::expected<std::string, SharedReadFailure> read_shared_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes);
// The same read of a file already open (`fd`, read from where it stands);
// `path` names it in the messages.
std::expected<std::string, SharedReadFailure> read_shared_file(int fd, const std::filesystem::path& path,
                                                               std::size_t max_bytes);
// The same read of a text file: a leading UTF-8 byte-order mark is dropped.
std::expected<std::string, SharedReadFailure> read_shared_text(const std::filesystem::path& path,
                                                               std::size_t max_bytes);

// `target` with every symbolic link along it resolved, for writing through
// a link: the path itself when it is not a link (or does not exist yet);
// an error naming the link when it leads nowhere.
std::expected<std::filesystem::path, std::string> resolve_write_target(const std::filesystem::path& target);

// Creates a directory and its parents; new folders get `mode`.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, unsigned mode = 0755);

// What a path leads to, links followed, told apart from a link that leads
// nowhere. Another process may make or remove the entry, or what its link
// leads to, between two looks at it: the answer is always the last look's,
// and a link is called one that leads nowhere only when it still is that
// link after its target was found missing.
struct PathLook {
    enum class Kind { Missing, Present, DanglingLink };
    Kind kind = Kind::Missing;
    unsigned type = 0;  // with Present: the file type bits (S_IFMT) of what it leads to
    bool is_folder() const;
};
// The error number when the path cannot be looked at (a folder on the way
// that may not be searched, a link that loops).
std::expected<PathLook, int> look_through(const std::filesystem::path& path);

// Makes sure `dir` is a folder that can be used, creating it and its missing
// parents (new folders get `mode`). Returns whether it was created. The error
// names the path and says what is wrong with it, e.g. "<dir> is not a folder".
std::expected<bool, std::string> ensure_folder(const std::filesystem::path& dir, unsigned mode);
// The same test without creating anything: returns whether `dir` is a folder
// (or a link to one) already; nothing at all there is no error, since
// `ensure_folder` can make it. Everything else is the error `ensure_folder`
// gives for it.
std::expected<bool, std::string> check_folder(const std::filesystem::path& dir);
// Whether this process may list, enter and create files in the folder `dir`,
// as the system decides for its effective user and groups: root passes
// whatever the folder's mode, as its own opens would. The error names the
// folder and gives the system's reason: "<dir> cannot be used: Permission
// denied (os error 13)".
std::expected<void, std::string> check_folder_access(const std::filesystem::path& dir);
// Whether this process could make the folder `dir`, which is not there yet,
// with the missing folders above it, without making anything: the nearest
// folder above it that is there (links followed; "." ends a relative path)
// must be one it may enter and create in, as the system decides for its
// effective user and groups (root passes whatever the mode). The error names
// `dir`: "<dir> cannot be used: Permission denied (os error 13)", or "<dir>
// cannot be used: <above> is a link to a missing folder" for a link on the
// way that leads nowhere.
std::expected<void, std::string> check_folder_creatable(const std::filesystem::path& dir);

// An open file descriptor, closed when the object dies.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { close(); }
    int get() const { return fd_; }
    // Closes it now; the result of close(2), 0 when it was closed already.
    int close();
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// An advisory lock (flock) on a lock file, held across processes until the
// object dies. The lock file is created 0600 when missing and never removed
// (removing it would let two holders lock different files). Acquiring waits
// up to `timeout` for another holder, on the file it opened first (see
// lock_named_at): a lock file that a user or a sync tool removes or
// replaces while a run waits keeps that run waiting until the holder is
// done, and the file the name then leads to is locked. What it cannot give:
// a run that starts after the lock file was removed or replaced opens the
// new file and does not see a holder of the old one, so that holder and it
// may run side by side; only leaving lock files in place keeps that out.
class FileLock {
public:
    static std::expected<FileLock, std::string> acquire(const std::filesystem::path& path,
                                                        std::chrono::milliseconds timeout);
    // The lock of a shared file, `lock_file` being "<file>.lock" beside it
    // (the one the desktop application takes). When the file is a link, the
    // lock beside the file it leads to is held too, taken second, so that
    // writers reaching one file through links in different folders never
    // lose each other's changes.
    static std::expected<FileLock, std::string> acquire_for_shared_file(const std::filesystem::path& lock_file,
                                                                        std::chrono::milliseconds timeout);
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
    int target_fd_ = -1;  // the lock beside a linked file's target
};

// A temporary file created exclusively (O_EXCL|O_NOFOLLOW, 0600), removed
// when the object dies unless `keep()` was called. While its descriptor is
// open it holds an advisory lock on the file, which marks it as in use.
class TempFile {
public:
    // In `dir` (default: the system temporary folder, $TMPDIR or /tmp) with
    // a name made from `prefix`, a random part and `suffix`; or, with
    // `exact_name`, exactly that name.
    static std::expected<TempFile, std::string> create(std::string_view prefix, std::string_view suffix,
                                                       std::optional<std::filesystem::path> dir = std::nullopt);
    static std::expected<TempFile, std::string> create_named(const std::filesystem::path& path);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    // Writes all bytes (retrying short writes); error text is the OS message.
    std::expected<void, std::string> write(std::span<const unsigned char> bytes);
    std::expected<void, std::string> write(std::string_view bytes);
    std::expected<void, std::string> sync();
    void close();    // closes the descriptor, keeps the file until destruction
    void remove();   // removes now
    std::filesystem::path keep();  // disowns the file
    // Closes the file and renames it over `target`, durably (the folder is
    // synced too); the file is then the target's and no longer removed. On
    // failure the temporary file stays owned, and is removed as usual.
    std::expected<void, std::string> commit_as(const std::filesystem::path& target);

private:
    TempFile() = default;
    std::filesystem::path path_;
    int fd_ = -1;
    bool owned_ = false;
};

// rename(2) and unlink(2); the error text is the OS message.
std::expected<void, std::string> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// The one rename that never replaces what is at its new name.
//
// Renames `from` in the folder `from_dir` to `to` in the folder `to_dir`
// (folder descriptors, or AT_FDCWD for paths as given), only when nothing
// is at `to`: a file, a folder, a link (even one that leads nowhere) there
// is never replaced, and the rename fails with EEXIST. Returns 0, or the
// error number. It is one step: stopped anywhere, the item has one name,
// and it keeps its device and inode (a lock held on it holds on).
//
// Where the file system takes no rename flags (the NFS client and some FUSE
// file systems answer EINVAL or ENOSYS), `to` is looked at and the item
// renamed when nothing is there. That keeps the promise only for a name
// the caller has claimed, so that nothing else can arrive at `to` between
// the look and the rename: callers hold the lock that every rename into
// that folder takes (the lists folder, the run marks), or the trash's info
// file, which whatever follows the trash's rules makes before it puts an
// item under that name.
//
// Safe from any thread; it keeps no state. Nothing is synced: a caller that
// needs the rename durable syncs the folders.
int rename_no_replace_at(int from_dir, const std::filesystem::path& from, int to_dir, const std::filesystem::path& to);
// The same for two paths, the new name's folder synced afterwards; the
// error text is the operating system's message ("File exists (os error 17)").
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// Opens the file `name` in the folder `dir` (a descriptor, or AT_FDCWD) and
// takes its advisory lock (flock `operation`: LOCK_EX or LOCK_SH, with
// LOCK_NB or not). A wait for another holder is a wait on the file opened,
// even when the name meanwhile leads elsewhere (removed, or replaced by a
// rename): that holder is still at work on what the lock guards. With
// LOCK_NB and a `wait`, the lock is tried again on that file until `wait`
// is over (ETIMEDOUT then); without a wait, EWOULDBLOCK at once. Once the
// lock is granted, the name is checked to lead to the file locked still;
// if it does not, the file now named is locked in turn, within the same
// wait. An exclusive lock is taken on a descriptor open for writing (the
// NFS client refuses it on one open for reading only, with EBADF), a shared
// one on a descriptor open for reading; a file that cannot be opened so
// (another user's) is the open's error. Links are never followed (ELOOP)
// and a FIFO never blocks the open. `create` makes the file (0600) when
// nothing has the name. Returns the descriptor holding the lock, or the
// error number: ENOENT when nothing has the name (any more).
std::expected<UniqueFd, int> lock_named_at(int dir, const std::filesystem::path& name, int operation,
                                           bool create = false, std::chrono::milliseconds wait = {});
// Which entry of a file system something is, whatever its name: its device
// and inode as lstat gives them (a link is itself). A rename keeps both.
struct EntryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const EntryIdentity&) const = default;
};
std::optional<EntryIdentity> identity_of(const std::filesystem::path& path);
// The entry the descriptor `fd` has open.
std::optional<EntryIdentity> identity_of(int fd);
// The entry a stat(2) call described.
EntryIdentity identity_of(const struct ::stat& st);

// What of an entry outlasts a remount, where its identity may not: NFS and
// FUSE mounts get a new device number each time they are mounted, while an
// entry's inode (on most of them), type, size and modification time stay.
// A rename keeps them all; a save by rename gives a new inode.
struct EntryTraits {
    std::uint64_t inode = 0;
    unsigned type = 0;  // the file type bits (S_IFMT)
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const EntryTraits&) const = default;
};
EntryTraits traits_of(const struct ::stat& st);
// Whether the entry `now` describes (from lstat) is the one recorded as
// `identity`, with `traits` where they were recorded: the very entry, or,
// where only the device number differs, one with all of its traits.
bool same_entry(const struct ::stat& now, const EntryIdentity& identity, const std::optional<EntryTraits>& traits);

// Whether `name` in the folder `dir` (a descriptor, or AT_FDCWD) is still
// the entry `held`, a link there not followed: another process may have
// removed it or put another in its place since it was looked at or opened.
// False when the name leads to another entry or to none; the error number
// when it cannot be looked at.
std::expected<bool, int> still_names(int dir, const std::filesystem::path& name, const EntryIdentity& held);
// The same for the file the descriptor `fd` has open.
std::expected<bool, int> still_names(int dir, const std::filesystem::path& name, int fd);

// Makes the entries of `dir` (a rename, a new file or folder in it) durable,
// or says why they are not; a caller that can do without may ignore it. A
// file system that cannot sync a folder at all (EINVAL) has nothing more to
// make durable. The second form syncs a folder held open.
std::expected<void, std::string> sync_folder(const std::filesystem::path& dir);
std::expected<void, std::string> sync_folder(int dir_fd);

// The system temporary folder ($TMPDIR when set and non-empty, else /tmp).
std::filesystem::path temp_dir();

}  // namespace sorvanta::platform
