// rename(2), renameat(2), renameat2(2), link(2), linkat(2), flock(2), write(2) and lstat(2) wrapped for the tests:
// defined here, they take the place of the C library's function for the whole test process (the
// C++ library's std::filesystem::rename included), and forward to the real one unless a failure
// was asked for.
#include "support/fault_injection.h"

#include <dlfcn.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

namespace {

// g_mutex guards the rename failure settings below and the write failure descriptor and errno.
// g_remaining counts renames still to fail, and g_failed counts those failed since fail_renames.
std::mutex g_mutex;
int g_remaining = 0;
int g_failed = 0;
int g_errno = 0;
std::string g_needle;

// Takes one counted failure when the destination contains g_needle, and an empty needle matches
// every destination. With fail_renames(2, "tmp", EXDEV), the first two renames into a path
// containing "tmp" return true here, and the third goes on to the system.
bool should_fail(const char* destination) {
    std::lock_guard lock(g_mutex);
    if (g_remaining <= 0 || std::string(destination).find(g_needle) == std::string::npos) return false;
    --g_remaining;
    ++g_failed;
    return true;
}

// The hook before file steps; `g_hooked` spares the usual case a lock.
std::atomic<bool> g_hooked{false};
std::mutex g_hook_mutex;
std::function<void(std::string_view, const char*)> g_hook;
// This is set on a thread while its hook runs, so the renames and unlinks the hook makes itself go
// straight to the system instead of calling the hook again.
thread_local bool t_in_hook = false;

// The hook is copied under the lock and called outside it. So the hook may itself call
// on_file_step without deadlock, and a replacement from another thread cannot destroy the function
// while it runs.
void file_step(std::string_view call, const char* path) {
    if (!g_hooked.load() || t_in_hook) return;
    std::function<void(std::string_view, const char*)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (!hook) return;
    t_in_hook = true;
    hook(call, path);
    t_in_hook = false;
}

using RenameFn = int (*)(const char*, const char*);
using UnlinkFn = int (*)(const char*);
using UnlinkAtFn = int (*)(int, const char*, int);
using RenameAtFn = int (*)(int, const char*, int, const char*);
using RenameAt2Fn = int (*)(int, const char*, int, const char*, unsigned);
using LinkFn = int (*)(const char*, const char*);
using LinkAtFn = int (*)(int, const char*, int, const char*, int);

// The errors of a file system that renames without flags and of one without
// hard links; 0 while they are taken.
std::atomic<int> g_rename_flags_errno{0};
std::atomic<int> g_links_errno{0};
// Whether flock keeps the NFS client's rule.
std::atomic<bool> g_nfs_locks{false};
// The hook after a lock is granted; `g_lock_hooked` spares the usual case a lock.
std::atomic<bool> g_lock_hooked{false};
std::function<void(int)> g_lock_hook;
using FlockFn = int (*)(int, int);
using LstatFn = int (*)(const char*, struct stat*);
// The hook before each lstat; `g_look_hooked` spares the usual case a lock.
std::atomic<bool> g_look_hooked{false};
std::function<void(const char*)> g_look_hook;
thread_local bool t_in_look_hook = false;
using WriteFn = ssize_t (*)(int, const void*, size_t);

std::atomic<int> g_writes_to_fail{0};
int g_write_fd = -1;
int g_write_errno = 0;
std::atomic<int> g_failed_writes{0};

// The unlocked count check keeps writes cheap while nothing is armed. The check is repeated under
// g_mutex because another thread may have used the last failure in between, and g_write_fd is only
// read under that lock.
bool should_fail_write(int fd) {
    if (g_writes_to_fail.load() <= 0) return false;  // the usual case: no lock
    std::lock_guard lock(g_mutex);
    if (g_writes_to_fail.load() <= 0 || fd != g_write_fd) return false;
    --g_writes_to_fail;
    ++g_failed_writes;
    return true;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (should_fail_write(fd)) {
        errno = g_write_errno;
        return -1;
    }
    // The next definition of write after this one, the C library's, is looked up on the first call
    // and kept in a static. Every wrapper below finds its real function this way.
    static auto real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    return real(fd, data, size);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    if (should_fail(to)) {
        errno = g_errno;
        return -1;
    }
    file_step("rename", to);
    static auto real = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    if (should_fail(to)) {
        errno = g_errno;
        return -1;
    }
    file_step("renameat", to);
    static auto real = reinterpret_cast<RenameAtFn>(::dlsym(RTLD_NEXT, "renameat"));
    return real(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    // Such a file system refuses the flags before it looks at the names.
    if (const int refused = g_rename_flags_errno.load(); flags != 0 && refused != 0) {
        errno = refused;
        return -1;
    }
    // The flag refusal comes first, so a refused flagged call does not use up one of the counted
    // failures.
    if (should_fail(to)) {
        errno = g_errno;
        return -1;
    }
    file_step("renameat2", to);
    static auto real = reinterpret_cast<RenameAt2Fn>(::dlsym(RTLD_NEXT, "renameat2"));
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept {
    // The refusal is answered before file_step, so the hook never sees a link that does not reach
    // the system.
    if (const int refused = g_links_errno.load(); refused != 0) {
        errno = refused;
        return -1;
    }
    file_step("link", to);
    static auto real = reinterpret_cast<LinkFn>(::dlsym(RTLD_NEXT, "link"));
    return real(from, to);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
    if (const int refused = g_links_errno.load(); refused != 0) {
        errno = refused;
        return -1;
    }
    file_step("linkat", to);
    static auto real = reinterpret_cast<LinkAtFn>(::dlsym(RTLD_NEXT, "linkat"));
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int flock(int fd, int operation) noexcept {
    if (g_nfs_locks.load()) {
        // LOCK_NB is masked off so the blocking and non-blocking forms are judged alike. When
        // F_GETFL fails, the real flock is left to answer for the descriptor.
        const int lock = operation & ~LOCK_NB;
        const int mode = ::fcntl(fd, F_GETFL);
        if (mode != -1 && ((lock == LOCK_EX && (mode & O_ACCMODE) == O_RDONLY) ||
                           (lock == LOCK_SH && (mode & O_ACCMODE) == O_WRONLY))) {
            errno = EBADF;
            return -1;
        }
    }
    static auto real = reinterpret_cast<FlockFn>(::dlsym(RTLD_NEXT, "flock"));
    const int granted = real(fd, operation);
    // Only a granted shared or exclusive lock calls the hook, never LOCK_UN. errno is saved and
    // restored so the hook's own calls do not change what the caller reads after a success.
    if (granted == 0 && (operation & (LOCK_EX | LOCK_SH)) != 0 && g_lock_hooked.load()) {
        const int saved = errno;
        std::function<void(int)> hook;
        {
            std::lock_guard lock(g_hook_mutex);
            hook = g_lock_hook;
        }
        if (hook) hook(fd);
        errno = saved;
    }
    return granted;
}

extern "C" int lstat(const char* path, struct stat* st) noexcept {
    // t_in_look_hook keeps the hook's own lstat calls from calling it again on the same thread.
    if (g_look_hooked.load() && !t_in_look_hook) {
        std::function<void(const char*)> hook;
        {
            std::lock_guard lock(g_hook_mutex);
            hook = g_look_hook;
        }
        if (hook) {
            t_in_look_hook = true;
            hook(path);
            t_in_look_hook = false;
        }
    }
    static auto real = reinterpret_cast<LstatFn>(::dlsym(RTLD_NEXT, "lstat"));
    return real(path, st);
}

extern "C" int unlink(const char* path) noexcept {
    file_step("unlink", path);
    static auto real = reinterpret_cast<UnlinkFn>(::dlsym(RTLD_NEXT, "unlink"));
    return real(path);
}

extern "C" int unlinkat(int dir, const char* path, int flags) noexcept {
    file_step("unlinkat", path);
    static auto real = reinterpret_cast<UnlinkAtFn>(::dlsym(RTLD_NEXT, "unlinkat"));
    return real(dir, path, flags);
}

namespace sorvanta::test {

// Arming resets the count of failed renames to zero, so failed_renames() counts from this call.
void fail_renames(int count, std::string needle, int error) {
    std::lock_guard lock(g_mutex);
    g_remaining = count;
    g_failed = 0;
    g_needle = std::move(needle);
    g_errno = error;
}

int failed_renames() {
    std::lock_guard lock(g_mutex);
    return g_failed;
}

void stop_failing_renames() {
    std::lock_guard lock(g_mutex);
    g_remaining = 0;
}

void on_lock_granted(std::function<void(int fd)> hook) {
    std::lock_guard lock(g_hook_mutex);
    // The flag is set together with the function under g_hook_mutex, so an empty function also
    // switches off the unlocked check in flock.
    g_lock_hooked.store(static_cast<bool>(hook));
    g_lock_hook = std::move(hook);
}

void on_lstat(std::function<void(const char* path)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_look_hooked = static_cast<bool>(hook);
    g_look_hook = std::move(hook);
}

void on_file_step(std::function<void(std::string_view, const char*)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hooked = static_cast<bool>(hook);
    g_hook = std::move(hook);
}

bool run_stopped(const std::function<bool(std::string_view call, const char* path)>& stop,
                 const std::function<void()>& body) {
    // This exit status marks a stop, set apart from the 0 of a body that runs to its end.
    constexpr int kStopped = 97;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The hook is installed in the child only, so the parent's file steps go on untouched.
        // _exit skips destructors, atexit handlers and stdio flushing, as a killed process would.
        on_file_step([&](std::string_view call, const char* path) {
            if (stop(call, path)) ::_exit(kStopped);
        });
        body();
        ::_exit(0);
    }
    int status = 0;
    // Wait again when a signal interrupts waitpid; any other failure counts as not stopped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == kStopped;
}

void refuse_rename_flags(int error) { g_rename_flags_errno = error; }

void refuse_hard_links(int error) { g_links_errno = error; }

void refuse_read_only_exclusive_locks(bool refuse) { g_nfs_locks = refuse; }

// This resets the count of failed writes. Only descriptor fd is failed, and each write to another
// descriptor goes through.
void fail_writes(int count, int fd, int error) {
    std::lock_guard lock(g_mutex);
    g_write_fd = fd;
    g_write_errno = error;
    g_failed_writes = 0;
    g_writes_to_fail = count;
}

int failed_writes() { return g_failed_writes.load(); }

}  // namespace sorvanta::test
