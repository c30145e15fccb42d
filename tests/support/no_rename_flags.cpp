// Runs a program as on a file system that renames without flags: the
// renameat2 system call with any flag fails with EINVAL, as the Linux NFS
// client answers it (ENOSYS with --enosys, as some FUSE file systems do).
// With --no-hard-links, link and linkat fail with EPERM too, as on a file
// system without hard links. With --nfs-locks, flock keeps the NFS client's
// rule: it is emulated there with byte-range locks, so an exclusive lock
// (LOCK_EX) needs a descriptor open for writing and a shared one (LOCK_SH) a
// descriptor open for reading; flock on a read-only descriptor for LOCK_EX,
// or on a write-only one for LOCK_SH, fails with EBADF (LOCK_NB or not).
// With --rename-flags, renameat2 takes its flags as the kernel answers
// them (--enosys is then moot): the file system is a local one, for a
// command stopped with --stop-at where renames take flags. Everything else
// is left alone.
//
//     no_rename_flags [--enosys] [--rename-flags] [--no-hard-links] [--nfs-locks] [--stop-at N]
//                     PROGRAM [ARGUMENTS...]
//
// The rule is a seccomp filter, installed after no_new_privs so that any
// user may install it; it holds for the program and for everything it
// starts. Exit status 127 when the rule cannot be set or the program not
// started, with the reason on standard error.
//
// The lock rule needs to see the descriptor's access mode, which the filter
// cannot: the filter hands each flock for LOCK_EX or LOCK_SH to this
// launcher, which follows the program as its tracer (ptrace), reads the
// descriptor's flags from /proc/<thread>/fdinfo/<fd> and, where the rule
// refuses, skips the call with EBADF as its answer. A flock on a descriptor
// it cannot see (none by that number) goes on to the kernel, which answers
// as ever; so do LOCK_UN and malformed operations.
//
// With --stop-at N (N >= 1) the program is killed with SIGKILL as its N-th
// file step is about to run, so that a command can be stopped between any
// two of its file operations, the same way on every run. A file step is a
// call that changes what a folder holds: rename, renameat and renameat2
// (one refused for its flags changes nothing and is no step), link and
// linkat (unless refused), unlink, unlinkat, rmdir, mkdir, mkdirat, and an
// exclusive create (open or openat with O_EXCL; creat is never exclusive),
// by any thread of the program or of a process it starts. A flock, granted
// or refused, is no step. The filter hands each step to the launcher,
// which counts them. Once it has killed the program it says
//
//     no_rename_flags: stopped at step N (CALL)
//
// on standard error, CALL being the system call's name, and ends by SIGKILL
// as the program did. A program that ends before its N-th step is left
// alone: the launcher ends as it ended, with its exit status or by the
// signal that killed it. Processes the program started that outlive it are
// killed with it, since the steps they make could not be counted any more.
// The termination signals that reach the launcher are passed on to the
// program (while it follows one: with --stop-at or --nfs-locks). Exit
// status 127, "cannot trace", where the system refuses tracing.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

int refuse(const char* what) {
    std::fprintf(stderr, "no_rename_flags: %s: %s\n", what, std::strerror(errno));
    return 127;
}

int usage() {
    std::fprintf(stderr, "usage: no_rename_flags [--enosys] [--rename-flags] [--no-hard-links] [--nfs-locks] "
                         "[--stop-at N] PROGRAM [ARGUMENTS...]\n");
    return 127;
}

#if defined(__x86_64__)

// The system calls that are file steps, with the names the stop is reported
// by. `always`: a step whatever its arguments; the others are judged by the
// filter (renameat2 by its flags, link and linkat by --no-hard-links, open
// and openat by O_EXCL).
struct FileCall {
    unsigned nr;
    const char* name;
    bool always;
};
constexpr FileCall kFileCalls[] = {
    {__NR_rename, "rename", true},     {__NR_renameat, "renameat", true}, {__NR_renameat2, "renameat2", false},
    {__NR_link, "link", false},        {__NR_linkat, "linkat", false},    {__NR_unlink, "unlink", true},
    {__NR_unlinkat, "unlinkat", true}, {__NR_rmdir, "rmdir", true},       {__NR_mkdir, "mkdir", true},
    {__NR_mkdirat, "mkdirat", true},   {__NR_open, "open", false},        {__NR_openat, "openat", false},
};

const char* call_name(unsigned long long nr) {
    for (const auto& call : kFileCalls)
        if (call.nr == nr) return call.name;
    return "?";
}

// The low half of a system call's argument slot: every argument judged here
// is an int, all the kernel reads of the 64-bit slot (the first half on a
// little-endian machine).
constexpr unsigned argument(unsigned index) {
    return static_cast<unsigned>(offsetof(struct seccomp_data, args) + index * sizeof(__u64));
}

// What the filter hands to the tracer is told apart by the data of its
// answer: a file step, or a flock the lock rule judges.
constexpr unsigned kStep = SECCOMP_RET_TRACE | 0;
constexpr unsigned kLockCall = SECCOMP_RET_TRACE | 1;

// The filter: renameat2 with flags refused (let through as a step with
// `rename_flags`), link and linkat refused with --no-hard-links, every file
// step let through with `step` (allowed, or handed to the tracer as kStep),
// and with `nfs_locks` each flock for LOCK_EX or LOCK_SH handed to the
// tracer as kLockCall.
std::vector<sock_filter> rules(unsigned rename_error, bool rename_flags, bool no_hard_links, bool nfs_locks,
                               unsigned step) {
    const unsigned flagged = rename_flags ? step : SECCOMP_RET_ERRNO | (rename_error & SECCOMP_RET_DATA);
    const unsigned links = no_hard_links ? SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA) : step;
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),  // another ABI: not ours to judge
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    if (nfs_locks) {
        // flock(fd, op): traced when op without LOCK_NB is LOCK_EX or
        // LOCK_SH; anything else (LOCK_UN, a malformed op) the kernel
        // answers alone. Past the block the system call's number is still
        // loaded.
        const sock_filter locks[] = {
            /* +0 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 6),
            /* +1 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(1)),
            /* +2 */ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ~static_cast<unsigned>(LOCK_NB)),
            /* +3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, LOCK_EX, 1, 0),
            /* +4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, LOCK_SH, 0, 1),
            /* +5 */ BPF_STMT(BPF_RET | BPF_K, kLockCall),
            /* +6 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        program.insert(program.end(), std::begin(locks), std::end(locks));
    }
    const sock_filter renames_and_links[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(4)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, step),
        BPF_STMT(BPF_RET | BPF_K, flagged),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, links),
    };
    program.insert(program.end(), std::begin(renames_and_links), std::end(renames_and_links));
    // The calls that are steps whatever their arguments jump to the `step`
    // return at the end, six places past the last of them.
    std::vector<unsigned> always;
    for (const auto& call : kFileCalls)
        if (call.always) always.push_back(call.nr);
    for (std::size_t i = 0; i < always.size(); ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, always[i],
                                   static_cast<unsigned char>(always.size() - 1 - i + 6), 0));
    const sock_filter exclusive_create[] = {
        /* +0 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 2),
        /* +1 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(1)),
        /* +2 */ BPF_JUMP(BPF_JMP | BPF_JA, 2, 0, 0),
        /* +3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        /* +4 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(2)),
        /* +5 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_EXCL, 0, 1),
        /* +6 */ BPF_STMT(BPF_RET | BPF_K, step),
        /* +7 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    program.insert(program.end(), std::begin(exclusive_create), std::end(exclusive_create));
    return program;
}

// Sets the rule on this process and becomes the program; returns only on
// failure, having said why.
int start(std::vector<sock_filter>& filter, char** argv) {
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return refuse("cannot set no_new_privs");
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) return refuse("cannot install the filter");
    ::execv(argv[0], argv);
    return refuse(argv[0]);
}

// The access mode (O_RDONLY, O_WRONLY or O_RDWR) of descriptor `fd` of
// thread `tid`, from the "flags:" line (octal) of its fdinfo; -1 when there
// is no such descriptor or its flags cannot be read.
int access_mode(pid_t tid, int fd) {
    if (fd < 0) return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fdinfo/%d", static_cast<int>(tid), fd);
    const int info = ::open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0) return -1;
    char text[4096];
    ssize_t got;
    while ((got = ::read(info, text, sizeof text)) < 0 && errno == EINTR) {
    }
    ::close(info);
    if (got <= 0) return -1;
    const std::string_view lines(text, static_cast<std::size_t>(got));
    constexpr std::string_view kFlags = "flags:";
    std::size_t at = 0;
    if (!lines.starts_with(kFlags)) {
        at = lines.find("\nflags:");
        if (at == std::string_view::npos) return -1;
        ++at;
    }
    at = lines.find_first_not_of(" \t", at + kFlags.size());
    if (at == std::string_view::npos) return -1;
    unsigned flags = 0;
    const auto [end, error] = std::from_chars(lines.data() + at, lines.data() + lines.size(), flags, 8);
    if (error != std::errc() || end == lines.data() + at) return -1;
    return static_cast<int>(flags & O_ACCMODE);
}

// The NFS client's rule: flock is emulated with byte-range locks, so an
// exclusive lock needs a descriptor open for writing, a shared one a
// descriptor open for reading.
bool nfs_refuses(int operation, int mode) {
    const int lock = operation & ~LOCK_NB;
    return (lock == LOCK_EX && mode == O_RDONLY) || (lock == LOCK_SH && mode == O_WRONLY);
}

// Thread `tid`, in the seccomp stop of a flock the filter handed over:
// where the lock rule refuses, the call is skipped with EBADF as its answer.
void judge_lock(pid_t tid) {
    user_regs_struct registers{};
    if (::ptrace(PTRACE_GETREGS, tid, nullptr, &registers) != 0) return;
    // Both arguments are ints: the low halves of their registers.
    const auto fd = static_cast<int>(registers.rdi);
    const auto operation = static_cast<int>(registers.rsi);
    if (!nfs_refuses(operation, access_mode(tid, fd))) return;
    registers.orig_rax = static_cast<unsigned long long>(-1LL);  // no system call
    registers.rax = static_cast<unsigned long long>(-static_cast<long long>(EBADF));
    ::ptrace(PTRACE_SETREGS, tid, nullptr, &registers);
}

// The program being followed, for the signal handler below.
volatile sig_atomic_t followed = 0;

// A termination signal meant for the command reaches the program, which
// may have its own way of ending on it; the launcher ends when it does.
extern "C" void pass_on(int sig) {
    if (followed > 0) ::kill(static_cast<pid_t>(followed), sig);
}

// Ends this process as the program ended: with its exit status, or by the
// same signal at its default action.
[[noreturn]] void end_as(int status) {
    if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    const rlimit no_core{0, 0};  // the program's core file, if any, is the one that matters
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

// Starts the program as a traced child, judges the flocks the filter hands
// over and kills it at its `stop_at`-th file step (none with 0); does not
// return once the program has started.
int follow(std::vector<sock_filter>& filter, char** argv, long stop_at) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return refuse("cannot make a pipe");
    const pid_t program = ::fork();
    if (program < 0) return refuse("cannot fork");
    if (program == 0) {
        // A step made before the tracer is there would fail with ENOSYS
        // instead of being counted: the filter waits for it.
        ::close(ready[1]);
        char go = 0;
        ssize_t got;
        while ((got = ::read(ready[0], &go, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1) ::_exit(127);  // the launcher says why
        ::_exit(start(filter, argv));
    }
    ::close(ready[0]);
    constexpr long kOptions = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                              PTRACE_O_TRACEVFORK | PTRACE_O_EXITKILL;
    if (::ptrace(PTRACE_SEIZE, program, nullptr, reinterpret_cast<void*>(kOptions)) != 0) {
        const int reason = errno;
        ::kill(program, SIGKILL);
        while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = reason;
        return refuse("cannot trace");
    }
    followed = program;
    struct sigaction passing {};
    passing.sa_handler = pass_on;
    passing.sa_flags = SA_RESTART;
    sigemptyset(&passing.sa_mask);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaction(sig, &passing, nullptr);
    (void)!::write(ready[1], "g", 1);
    ::close(ready[1]);

    long steps = 0;
    const char* stopped_at = nullptr;
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR) continue;
            return refuse("lost the program");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid != program) continue;  // a thread or a process it started
            if (stopped_at != nullptr)
                std::fprintf(stderr, "no_rename_flags: stopped at step %ld (%s)\n", stop_at, stopped_at);
            end_as(status);
        }
        // Once the program is stopped nothing of it runs on: what else is
        // held stays held until it dies with the launcher.
        if (!WIFSTOPPED(status) || stopped_at != nullptr) continue;
        const int sig = WSTOPSIG(status);
        switch (status >> 16) {
            case PTRACE_EVENT_SECCOMP: {
                unsigned long data = 0;
                if (::ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &data) == 0 &&
                    data == (kLockCall & SECCOMP_RET_DATA)) {
                    judge_lock(pid);  // no step, granted or refused
                } else if (++steps == stop_at) {
                    user_regs_struct registers{};
                    stopped_at = ::ptrace(PTRACE_GETREGS, pid, nullptr, &registers) == 0
                                     ? call_name(registers.orig_rax)
                                     : "?";
                    // Killed in this stop, the thread never makes the call.
                    ::kill(pid, SIGKILL);
                    ::kill(program, SIGKILL);
                    continue;
                }
                ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
                break;
            }
            case PTRACE_EVENT_STOP:
                // A stop signal's group-stop is kept (SIGCONT still ends
                // it); any other such stop is a new thread or process
                // starting, which goes on.
                if (sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU)
                    ::ptrace(PTRACE_LISTEN, pid, nullptr, nullptr);
                else
                    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
                break;
            case 0:  // a signal on its way, delivered as without the launcher
                ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
                break;
            default:  // a new thread or process made: followed from now on
                ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
                break;
        }
    }
}

#endif

}  // namespace

int main(int argc, char** argv) {
#if !defined(__x86_64__)
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "no_rename_flags: only x86-64 system calls are known here\n");
    return 127;
#else
    unsigned rename_error = EINVAL;
    bool rename_flags = false;
    bool no_hard_links = false;
    bool nfs_locks = false;
    long stop_at = 0;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string_view option = argv[first];
        if (option == "--enosys") {
            rename_error = ENOSYS;
        } else if (option == "--rename-flags") {
            rename_flags = true;
        } else if (option == "--no-hard-links") {
            no_hard_links = true;
        } else if (option == "--nfs-locks") {
            nfs_locks = true;
        } else if (option == "--stop-at") {
            if (++first >= argc) return usage();
            const std::string_view number = argv[first];
            const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), stop_at);
            if (error != std::errc() || end != number.data() + number.size() || stop_at < 1) return usage();
        } else {
            break;
        }
    }
    if (first >= argc) return usage();

    auto filter = rules(rename_error, rename_flags, no_hard_links, nfs_locks, stop_at > 0 ? kStep : SECCOMP_RET_ALLOW);
    if (stop_at > 0 || nfs_locks) return follow(filter, argv + first, stop_at);
    return start(filter, argv + first);
#endif
}
