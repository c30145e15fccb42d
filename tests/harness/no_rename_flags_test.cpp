// The launcher that runs a program as on a file system that renames without
// flags: the tests that run the program under it prove something only if
// the kernel really answers as such a file system does (locks too, with
// --nfs-locks), and nothing else changes; and a test that stops a command at
// a file step proves something only if exactly the steps before it ran.
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvanta::test {
namespace {

constexpr const char* kFolderVar = "SORVANTA_TEST_RENAME_FOLDER";
constexpr const char* kCannotTrace = "no_rename_flags: cannot trace: ";

// The kernel's answers, asked directly (no C library wrapper in between):
// a plain rename, a rename without replacing, a hard link, a folder made;
// 0 or the error number of each.
SORVANTA_TEST_CHILD_MODE(rename_answers) {
    const std::string folder = std::getenv(kFolderVar);
    const std::string a = folder + "/a", b = folder + "/b", c = folder + "/c", d = folder + "/d";
    auto answer = [](long result) { return result == 0 ? 0 : errno; };
    const int made = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (made < 0) return 3;
    ::close(made);
    const int plain = answer(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 0));
    const int no_replace = answer(::syscall(SYS_renameat2, AT_FDCWD, b.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE));
    const std::string& there = no_replace == 0 ? a : b;
    const int link = answer(::syscall(SYS_linkat, AT_FDCWD, there.c_str(), AT_FDCWD, c.c_str(), 0));
    const int created = answer(::syscall(SYS_mkdirat, AT_FDCWD, d.c_str(), 0700));
    std::printf("plain %d, no-replace %d, link %d, mkdir %d\n", plain, no_replace, link, created);
    return 0;
}

TEST(NoRenameFlags, TheKernelAnswersAsAFileSystemWithoutRenameFlags) {
    struct Case {
        std::vector<std::string> options;  // none: not under the launcher
        std::string answers;
    };
    const std::string launcher = no_rename_flags_path().string();
    const auto answers = [](int no_replace, int link) {
        return "plain 0, no-replace " + std::to_string(no_replace) + ", link " + std::to_string(link) + ", mkdir 0\n";
    };
    const Case cases[] = {
        {{}, answers(0, 0)},
        {{launcher}, answers(EINVAL, 0)},
        {{launcher, "--enosys"}, answers(ENOSYS, 0)},
        {{launcher, "--no-hard-links"}, answers(EINVAL, EPERM)},
        {{launcher, "--enosys", "--no-hard-links"}, answers(ENOSYS, EPERM)},
        {{launcher, "--rename-flags"}, answers(0, 0)},
        {{launcher, "--enosys", "--rename-flags", "--no-hard-links"}, answers(0, EPERM)},
        // Last, as they skip where the system refuses tracing.
        {{launcher, "--nfs-locks"}, answers(EINVAL, 0)},
        {{launcher, "--enosys", "--no-hard-links", "--nfs-locks"}, answers(ENOSYS, EPERM)},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& word : c.options) shown += word + " ";
        SCOPED_TRACE(shown);
        TempDir dir;
        RunOptions options;
        options.launcher = c.options;
        options.env[kFolderVar] = dir.path().string();
        const auto r = run_child_mode("rename_answers", options);
        if (r.err.starts_with(kCannotTrace)) GTEST_SKIP() << "the system refuses tracing here: " << r.err;
        EXPECT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, c.answers);
    }
}

TEST(NoRenameFlags, SaysWhyWhenItCannotStartTheProgram) {
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    const std::string usage =
        "usage: no_rename_flags [--enosys] [--rename-flags] [--no-hard-links] [--nfs-locks] [--stop-at N] PROGRAM "
        "[ARGUMENTS...]\n";
    const Case cases[] = {
        {{}, "no_rename_flags: /nonexistent/program: No such file or directory\n"},
        {{"--stop-at", "0"}, usage},
        {{"--stop-at", "2x"}, usage},
        {{"--stop-at"}, usage},  // the program's path is no number
        // Last, as they skip where the system refuses tracing.
        {{"--stop-at", "1"}, "no_rename_flags: /nonexistent/program: No such file or directory\n"},
        {{"--nfs-locks"}, "no_rename_flags: /nonexistent/program: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& word : c.options) shown += word + " ";
        SCOPED_TRACE(shown);
        RunOptions options;
        options.binary = "/nonexistent/program";
        options.launcher = {no_rename_flags_path().string()};
        options.launcher.insert(options.launcher.end(), c.options.begin(), c.options.end());
        const auto r = run_cli({}, options);
        if (r.err.starts_with(kCannotTrace)) GTEST_SKIP() << "the system refuses tracing here: " << r.err;
        EXPECT_EQ(r.exit_code, 127);
        EXPECT_EQ(r.err, c.err);
    }
}

// ------------------------------------------------------------ --stop-at

constexpr const char* kStepsByVar = "SORVANTA_TEST_STEPS_BY";  // "thread" or "process"; unset: the main thread
constexpr int kStepsDone = 5;  // the exit status of a run through the whole sequence

enum class Refused { never, always, without_hard_links };

// One call of a fixed sequence of file calls, asked of the kernel directly
// (a C library wrapper may choose another call): its name, whether it is a
// file step when let through, when the launcher refuses it, and the name it
// makes and the name it removes in the folder when it runs. Each call works
// whether or not the ones before it were refused.
struct FileCall {
    const char* name;
    bool step;
    Refused refused;
    long (*call)();
    const char* made;
    const char* gone;
};

const FileCall kSequence[] = {
    {"open", false, Refused::never, [] { return ::syscall(SYS_open, "p", O_WRONLY | O_CREAT | O_TRUNC, 0600); }, "p", ""},
    {"open", true, Refused::never, [] { return ::syscall(SYS_open, "a", O_WRONLY | O_CREAT | O_EXCL, 0600); }, "a", ""},
    {"openat", true, Refused::never,
     [] { return ::syscall(SYS_openat, AT_FDCWD, "b", O_WRONLY | O_CREAT | O_EXCL, 0600); }, "b", ""},
    {"openat", false, Refused::never,
     [] { return ::syscall(SYS_openat, AT_FDCWD, "p", O_WRONLY | O_CREAT | O_TRUNC, 0600); }, "", ""},
    {"rename", true, Refused::never, [] { return ::syscall(SYS_rename, "a", "c"); }, "c", "a"},
    {"renameat", true, Refused::never, [] { return ::syscall(SYS_renameat, AT_FDCWD, "c", AT_FDCWD, "d"); }, "d", "c"},
    {"renameat2", true, Refused::never, [] { return ::syscall(SYS_renameat2, AT_FDCWD, "d", AT_FDCWD, "e", 0); }, "e", "d"},
    {"renameat2", true, Refused::always,
     [] { return ::syscall(SYS_renameat2, AT_FDCWD, "p", AT_FDCWD, "x", RENAME_NOREPLACE); }, "x", "p"},
    {"link", true, Refused::without_hard_links, [] { return ::syscall(SYS_link, "e", "f"); }, "f", ""},
    {"linkat", true, Refused::without_hard_links,
     [] { return ::syscall(SYS_linkat, AT_FDCWD, "e", AT_FDCWD, "g", 0); }, "g", ""},
    {"unlink", true, Refused::never, [] { return ::syscall(SYS_unlink, "b"); }, "", "b"},
    {"unlinkat", true, Refused::never, [] { return ::syscall(SYS_unlinkat, AT_FDCWD, "e", 0); }, "", "e"},
    {"mkdir", true, Refused::never, [] { return ::syscall(SYS_mkdir, "h", 0700); }, "h", ""},
    {"mkdirat", true, Refused::never, [] { return ::syscall(SYS_mkdirat, AT_FDCWD, "i", 0700); }, "i", ""},
    {"rmdir", true, Refused::never, [] { return ::syscall(SYS_rmdir, "h"); }, "", "h"},
};

// Each call followed by a line with its name and 0 or its error number,
// out before the next call starts.
void make_file_calls() {
    for (const auto& c : kSequence) {
        const long result = c.call();
        std::printf("%s %d\n", c.name, result < 0 ? errno : 0);
        std::fflush(stdout);
    }
}

// Runs `calls` in the folder named by kFolderVar, on the thread or in the
// process kStepsByVar asks for; kStepsDone once they ran.
int make_calls_in_folder(void (*calls)()) {
    if (::chdir(std::getenv(kFolderVar)) != 0) return 3;
    const char* by = std::getenv(kStepsByVar);
    const std::string_view steps_by = by != nullptr ? by : "";
    if (steps_by == "thread") {
        std::thread(calls).join();
    } else if (steps_by == "process") {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child < 0) return 3;
        if (child == 0) {
            calls();
            ::_exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 4;
    } else {
        calls();
    }
    return kStepsDone;
}

SORVANTA_TEST_CHILD_MODE(file_steps) { return make_calls_in_folder(make_file_calls); }

// What a run of the sequence under the launcher leaves: its lines, the
// folder's names (sorted, a space between), and the call it is stopped at
// (none: it ran to the end).
struct Outcome {
    std::string out;
    std::string names;
    std::string stopped_at;
};

// How a child run under the launcher ended: all its steps done, or killed
// at step `step`, the call `stopped_at`, as the launcher says.
void expect_ended(const RunResult& r, long step, const std::string& stopped_at) {
    if (stopped_at.empty()) {
        EXPECT_EQ(r.exit_code, kStepsDone) << r;
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.signal, SIGKILL) << r;
        EXPECT_EQ(r.err, "no_rename_flags: stopped at step " + std::to_string(step) + " (" + stopped_at + ")\n");
    }
}

// `rename_error`: what a rename with flags is answered, 0 when it is let
// through (--rename-flags).
Outcome expected_outcome(long stop_at, int rename_error, bool no_hard_links) {
    Outcome outcome;
    std::vector<std::string> names;
    long steps = 0;
    for (const auto& c : kSequence) {
        const bool refused = (c.refused == Refused::always && rename_error != 0) ||
                             (c.refused == Refused::without_hard_links && no_hard_links);
        if (c.step && !refused && ++steps == stop_at) {
            outcome.stopped_at = c.name;
            break;
        }
        const int answer = !refused ? 0 : c.refused == Refused::always ? rename_error : EPERM;
        outcome.out += std::string(c.name) + " " + std::to_string(answer) + "\n";
        if (refused) continue;
        std::erase(names, c.gone);
        if (*c.made != '\0' && std::ranges::find(names, c.made) == names.end()) names.push_back(c.made);
    }
    std::ranges::sort(names);
    for (const auto& name : names) outcome.names += (outcome.names.empty() ? "" : " ") + name;
    return outcome;
}

long steps_in_sequence(bool no_hard_links, bool rename_flags = false) {
    return std::ranges::count_if(kSequence, [&](const FileCall& c) {
        return c.step && (c.refused != Refused::always || rename_flags) &&
               (c.refused != Refused::without_hard_links || !no_hard_links);
    });
}

std::string names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

TEST(NoRenameFlags, StopAtKillsTheProgramRightBeforeItsNthFileStep) {
    struct Case {
        std::vector<std::string> options;
        std::string steps_by;
        long stop_at;
    };
    std::vector<Case> cases;
    // Every step of the main thread, and one past the last: then it runs to
    // its end and ends as it ended.
    for (long n = 1; n <= steps_in_sequence(false) + 1; ++n) cases.push_back({{}, "", n});
    // A step by another thread, and by another process, stops the program.
    cases.push_back({{}, "thread", 7});
    cases.push_back({{}, "process", 9});
    // Refused calls are refused as ever and are no steps: the 6th step is
    // the unlink after the refused rename and links.
    cases.push_back({{"--enosys", "--no-hard-links"}, "", 6});
    cases.push_back({{"--enosys", "--no-hard-links"}, "", steps_in_sequence(true) + 1});
    // With rename flags let through, the rename without replacing is a step
    // (the 6th), and the sequence has one step more.
    cases.push_back({{"--rename-flags"}, "", 6});
    cases.push_back({{"--rename-flags"}, "", 7});
    cases.push_back({{"--rename-flags", "--no-hard-links"}, "", steps_in_sequence(true, true) + 1});

    for (const auto& c : cases) {
        std::vector<std::string> launcher = {no_rename_flags_path().string()};
        launcher.insert(launcher.end(), c.options.begin(), c.options.end());
        launcher.insert(launcher.end(), {"--stop-at", std::to_string(c.stop_at)});
        std::string shown;
        for (const auto& word : launcher) shown += word + " ";
        SCOPED_TRACE(shown + (c.steps_by.empty() ? "" : "(steps by a " + c.steps_by + ")"));
        TempDir dir;
        RunOptions options;
        options.launcher = launcher;
        options.env[kFolderVar] = dir.path().string();
        if (!c.steps_by.empty()) options.env[kStepsByVar] = c.steps_by;
        const auto r = run_child_mode("file_steps", options);
        if (r.err.starts_with(kCannotTrace)) GTEST_SKIP() << "the system refuses tracing here: " << r.err;

        const bool enosys = std::ranges::find(c.options, "--enosys") != c.options.end();
        const bool no_hard_links = std::ranges::find(c.options, "--no-hard-links") != c.options.end();
        const bool rename_flags = std::ranges::find(c.options, "--rename-flags") != c.options.end();
        const auto expected = expected_outcome(c.stop_at, rename_flags ? 0 : enosys ? ENOSYS : EINVAL, no_hard_links);
        EXPECT_EQ(r.out, expected.out) << r;
        EXPECT_EQ(names_in(dir.path()), expected.names);
        expect_ended(r, c.stop_at, expected.stopped_at);
    }
}

// ------------------------------------------------------------ --nfs-locks

// The flock operations asked of each descriptor, of the kernel directly;
// LOCK_SH | LOCK_EX is malformed, refused (EINVAL) whatever the descriptor.
constexpr int kLockOperations[] = {LOCK_EX | LOCK_NB, LOCK_EX, LOCK_SH | LOCK_NB, LOCK_SH, LOCK_UN, LOCK_SH | LOCK_EX};
struct AccessMode {
    const char* name;
    int flags;
};
constexpr AccessMode kAccessModes[] = {{"read-only", O_RDONLY}, {"write-only", O_WRONLY}, {"read-write", O_RDWR}};

// A line per access mode: its name and, for each of kLockOperations, 0 or
// the error number (each lock let go before the next). Then an exclusive
// create, a file step, and "made".
void make_lock_calls() {
    for (const auto& mode : kAccessModes) {
        const int fd = ::open("l", mode.flags | O_CREAT | O_CLOEXEC, 0600);
        std::string line = mode.name;
        for (const int operation : kLockOperations) {
            const long result = fd < 0 ? -1 : ::syscall(SYS_flock, fd, operation);
            line += " " + std::to_string(result < 0 ? errno : 0);
            ::syscall(SYS_flock, fd, LOCK_UN);
        }
        if (fd >= 0) ::close(fd);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    const long made = ::syscall(SYS_openat, AT_FDCWD, "made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::printf("made %d\n", made < 0 ? errno : 0);
    std::fflush(stdout);
}

SORVANTA_TEST_CHILD_MODE(lock_calls) { return make_calls_in_folder(make_lock_calls); }

// As the NFS client answers flock: an exclusive lock needs a descriptor
// open for writing, a shared one a descriptor open for reading (EBADF,
// 9, otherwise); a malformed operation stays EINVAL (22). On every thread
// and process, with the other options, and no flock is a file step.
TEST(NoRenameFlags, NfsLocksRefuseExclusiveLocksOnReadOnlyAndSharedOnWriteOnlyDescriptors) {
    const std::string local = "read-only 0 0 0 0 0 22\nwrite-only 0 0 0 0 0 22\nread-write 0 0 0 0 0 22\n";
    const std::string nfs = "read-only 9 9 0 0 0 22\nwrite-only 0 0 9 9 0 22\nread-write 0 0 0 0 0 22\n";
    struct Case {
        std::vector<std::string> options;  // none: not under the launcher
        std::string steps_by;
        std::string out;
        std::string names;
        std::string stopped_at;  // none: it ran to its end
    };
    const std::string launcher = no_rename_flags_path().string();
    const Case cases[] = {
        {{}, "", local + "made 0\n", "l made", ""},
        {{launcher}, "", local + "made 0\n", "l made", ""},
        {{launcher, "--enosys", "--no-hard-links"}, "", local + "made 0\n", "l made", ""},
        // Last, as they skip where the system refuses tracing.
        {{launcher, "--nfs-locks"}, "", nfs + "made 0\n", "l made", ""},
        {{launcher, "--nfs-locks"}, "thread", nfs + "made 0\n", "l made", ""},
        {{launcher, "--nfs-locks"}, "process", nfs + "made 0\n", "l made", ""},
        {{launcher, "--enosys", "--no-hard-links", "--nfs-locks", "--stop-at", "1"}, "", nfs, "l", "openat"},
        {{launcher, "--nfs-locks", "--stop-at", "2"}, "process", nfs + "made 0\n", "l made", ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& word : c.options) shown += word + " ";
        SCOPED_TRACE(shown + (c.steps_by.empty() ? "" : "(locks by a " + c.steps_by + ")"));
        TempDir dir;
        RunOptions options;
        options.launcher = c.options;
        options.env[kFolderVar] = dir.path().string();
        if (!c.steps_by.empty()) options.env[kStepsByVar] = c.steps_by;
        const auto r = run_child_mode("lock_calls", options);
        if (r.err.starts_with(kCannotTrace)) GTEST_SKIP() << "the system refuses tracing here: " << r.err;
        EXPECT_EQ(r.out, c.out) << r;
        EXPECT_EQ(names_in(dir.path()), c.names);
        expect_ended(r, 1, c.stopped_at);
    }
}

}  // namespace
}  // namespace sorvanta::test
