// Runs a program as on a file system that renames without flags: the
// renameat2 system call with any flag fails with EINVAL, as the Linux NFS
// client answers it (ENOSYS with --enosys, as some FUSE file systems do).
// With --no-hard-links, link and linkat fail with EPERM too, as on a file
// system without hard links. Everything else is left alone.
//
//     no_rename_flags [--enosys] [--no-hard-links] PROGRAM [ARGUMENTS...]
//
// The rule is a seccomp filter, installed after no_new_privs so that any
// user may install it; it holds for the program and for everything it
// starts. Exit status 127 when the rule cannot be set or the program not
// started, with the reason on standard error.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

int refuse(const char* what) {
    std::fprintf(stderr, "no_rename_flags: %s: %s\n", what, std::strerror(errno));
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__x86_64__)
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "no_rename_flags: only x86-64 system calls are known here\n");
    return 127;
#else
    unsigned rename_error = EINVAL;
    bool no_hard_links = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string_view option = argv[first];
        if (option == "--enosys") rename_error = ENOSYS;
        else if (option == "--no-hard-links") no_hard_links = true;
        else break;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: no_rename_flags [--enosys] [--no-hard-links] PROGRAM [ARGUMENTS...]\n");
        return 127;
    }

    const unsigned links = no_hard_links ? SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA) : SECCOMP_RET_ALLOW;
    // The flags argument is an unsigned int: its low half of the 64-bit slot
    // (the first on a little-endian machine) is all the kernel reads.
    constexpr unsigned kFlags = offsetof(struct seccomp_data, args) + 4 * sizeof(__u64);
    sock_filter rules[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),  // another ABI: not ours to judge
        /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 4),
        /* 5 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        /* 7 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 8 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (rename_error & SECCOMP_RET_DATA)),
        /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 2, 0),
        /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
        /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 12 */ BPF_STMT(BPF_RET | BPF_K, links),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return refuse("cannot set no_new_privs");
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) return refuse("cannot install the filter");
    ::execv(argv[first], argv + first);
    return refuse(argv[first]);
#endif
}
