#pragma once
// Makes rename(2), renameat(2), renameat2(2), link(2), linkat(2) and write(2) fail on demand inside
// the test process, to exercise the paths that a failed rename takes (a full disk, another file
// system) and the file systems that rename without flags.
#include <atomic>
#include <cerrno>
#include <string>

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

// The next `count` write(2) calls on descriptor `fd` fail with `error`,
// writing nothing (the C library's own stream writes do not pass here).
void fail_writes(int count, int fd, int error);
int failed_writes();

}  // namespace sorvanta::test
