#pragma once
// Makes rename(2), renameat(2), renameat2(2), link(2), linkat(2) and write(2) fail on demand inside
// the test process, to exercise the paths that a failed rename takes (a full disk, another file
// system) and the file systems that rename without flags; and lets a test step in before a file
// step (a rename, a link, an unlink), to stop the process there or change what the step acts on.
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
