#pragma once
// Makes rename(2), renameat(2), renameat2(2), link(2), linkat(2), flock(2) and write(2) fail on
// demand inside the test process, to exercise the paths that a failed rename takes (a full disk,
// another file system) and the file systems that rename without flags or lock as NFS does; and
// lets a test step in before a file step (a rename, a link, an unlink), to stop the process there
// or change what the step acts on.
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

namespace sorvanta::test {

// The next `count` renames whose destination contains `needle` fail with
// `error` (errno). Returns how many were failed so far when asked again.
void fail_renames(int count, std::string needle, int error);
int failed_renames();
void stop_failing_renames();

// From now on renameat2(2) with any flag fails with `error`, as on a file
// system that renames without flags (the NFS client answers EINVAL, some
// FUSE file systems ENOSYS); 0 takes flags again. Renames without flags
// still work.
void refuse_rename_flags(int error);
// From now on link(2) and linkat(2) fail with `error`, as on a file system
// without hard links (EPERM, EOPNOTSUPP); 0 takes links again.
void refuse_hard_links(int error);

// From now on (until false) flock(2) keeps the NFS client's rule, which
// emulates it with byte-range locks: LOCK_EX (with LOCK_NB or not) on a
// descriptor open read-only, and LOCK_SH on one open write-only, fail with
// EBADF. LOCK_UN and everything else goes on to the system.
void refuse_read_only_exclusive_locks(bool refuse);

// The NFS client's lock rule for a scope.
class NfsLockRule {
public:
    NfsLockRule() { refuse_read_only_exclusive_locks(true); }
    ~NfsLockRule() { refuse_read_only_exclusive_locks(false); }
    NfsLockRule(const NfsLockRule&) = delete;
    NfsLockRule& operator=(const NfsLockRule&) = delete;
};

// Refused rename flags (and, with `links_error`, hard links) for a scope.
class NoRenameFlags {
public:
    explicit NoRenameFlags(int error = EINVAL, int links_error = 0) {
        refuse_rename_flags(error);
        refuse_hard_links(links_error);
    }
    ~NoRenameFlags() {
        refuse_rename_flags(0);
        refuse_hard_links(0);
    }
    NoRenameFlags(const NoRenameFlags&) = delete;
    NoRenameFlags& operator=(const NoRenameFlags&) = delete;
};

// From now on (until cleared with an empty function) `hook` is called before each rename,
// renameat, renameat2, link, linkat, unlink and unlinkat that goes on to the system, with the
// call's name and the path it creates or removes (a rename's and a link's new name, an unlink's
// name), on the calling thread. A test stops the process there (a child's _exit) or changes what
// the call is about to act on; the file steps the hook makes itself pass it by.
void on_file_step(std::function<void(std::string_view call, const char* path)> hook);

// From now on (until cleared with an empty function) `hook` is called right after each flock(2)
// that grants a lock (shared or exclusive), with its descriptor, on the calling thread: a test
// changes there what the lock's path names, as another run may while the lock is waited for.
void on_lock_granted(std::function<void(int fd)> hook);

// From now on (until cleared with an empty function) `hook` is called before each lstat(2), with
// its path, on the calling thread: a test makes or removes an entry there between a look that
// follows links and the look at the entry itself, as another process may. The hook's own lstat
// calls pass it by.
void on_lstat(std::function<void(const char* path)> hook);

// The hook for a scope.
class FileStepHook {
public:
    explicit FileStepHook(std::function<void(std::string_view call, const char* path)> hook) {
        on_file_step(std::move(hook));
    }
    ~FileStepHook() { on_file_step({}); }
    FileStepHook(const FileStepHook&) = delete;
    FileStepHook& operator=(const FileStepHook&) = delete;
};

// Runs `body` in a child process that ends, as if killed, just before the first file step that
// `stop` picks (with on_file_step's arguments). True when it stopped there; false when it ran to
// its end or died of something else.
bool run_stopped(const std::function<bool(std::string_view call, const char* path)>& stop,
                 const std::function<void()>& body);

// The next `count` write(2) calls on descriptor `fd` fail with `error`,
// writing nothing (the C library's own stream writes do not pass here).
void fail_writes(int count, int fd, int error);
int failed_writes();

}  // namespace sorvanta::test
