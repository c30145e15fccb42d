#pragma once
// Shared test support: a fresh data directory per test, a runner for the
// built binary, and paths to generated fixtures.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace sorvanta::test {

// A fresh folder per test with SORVANTA_DATA_DIR, HOME, TMPDIR and TZ (UTC)
// pointing into it; restores the previous environment on destruction and
// removes the folder (set SORVANTA_KEEP_TEST_DIRS=1 to keep it for a look).
// The folder lives under the build's test folder, or $TMPDIR when that is
// not writable.
class ScopedDataDir {
public:
    ScopedDataDir();
    ~ScopedDataDir();
    ScopedDataDir(const ScopedDataDir&) = delete;
    ScopedDataDir& operator=(const ScopedDataDir&) = delete;
    const std::filesystem::path& root() const { return root_; }      // the test's folder
    const std::filesystem::path& data_dir() const { return data_; }  // root/data (not created)
    const std::filesystem::path& home() const { return home_; }      // root/home (created)
    const std::filesystem::path& tmp() const { return tmp_; }        // root/tmp (created)

private:
    std::filesystem::path root_, data_, home_, tmp_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct RunResult {
    int exit_code = -1;  // -1 when killed by a signal (or not started)
    int signal = 0;      // the terminating signal, 0 when it exited
    bool timed_out = false;  // killed after the time-out
    long peak_rss_kib = 0;   // the child's peak resident memory (KiB), once it was reaped
    std::string out;
    std::string err;
};

// Prints a result in failure messages.
std::ostream& operator<<(std::ostream& os, const RunResult& r);

// A user and group id a child process can take.
struct UserIds {
    unsigned uid = 0;
    unsigned gid = 0;
};
// Makes this process that user: supplementary groups dropped, then the group
// and the user id set. Meant for a child after fork; false when the system
// refuses (errno tells why).
bool become_user(const UserIds& ids);

struct RunOptions {
    std::optional<std::string> stdin_data;            // nullopt: stdin is /dev/null
    std::map<std::string, std::optional<std::string>> env;  // overrides (nullopt removes)
    std::optional<std::filesystem::path> cwd;
    std::chrono::seconds timeout{120};
    std::optional<std::filesystem::path> binary;      // default: the built sorvanta-cli
    // A program and its first arguments that start the binary, which follows
    // them with `args` (e.g. no_rename_flags_path()); empty: started itself.
    std::vector<std::string> launcher;
    // The child's soft limit on open descriptors, as `ulimit -n` sets it
    // (none: inherited).
    std::optional<std::uint64_t> open_file_limit;
    // The ids the child runs under (none: the test's own); a child that
    // cannot take them is not started.
    std::optional<UserIds> user;
    // Further limits of the child, each set soft and hard as `ulimit` sets
    // it: a resource (RLIMIT_AS, RLIMIT_DATA, RLIMIT_CORE, ...) and its value.
    // A limit that cannot be set fails the start (exit_code 127).
    std::vector<std::pair<int, std::uint64_t>> resource_limits;
    // How many processors the child may run on (the first ones this process
    // may run on), so that what it sizes by them (thread pools, parts of the
    // work) is the same on any machine; none: inherited.
    std::optional<std::size_t> processors;
    // Called with each piece of standard error as it arrives (on the thread
    // that runs the child), besides collecting it in the result.
    std::function<void(std::string_view)> on_stderr;
    // Called with the child's process id once it runs the binary (or the
    // launcher), on the thread that runs the child; not called when it
    // could not start.
    std::function<void(int pid)> on_start;
};

// Runs the binary with `args` under the current environment plus overrides.
// Stdout and stderr are captured separately; stdin is fed while both are
// drained, so large inputs and outputs cannot deadlock. A child that outlives
// the time-out is killed (with its process group) and reaped. A child that
// cannot be started gives exit_code 127 and the reason in `err`.
RunResult run_cli(const std::vector<std::string>& args, const RunOptions& options = {});

// Helper modes: a test executable can run itself again as a child that does
// one small thing at start-up instead of running the tests (checking what a
// whole process prints on stderr, or that it exits promptly). Define a mode
// at namespace scope in a test file:
//
//     SORVANTA_TEST_CHILD_MODE(log_lines) { ...; return 0; }
//
// and run it with run_child_mode("log_lines", options). The mode's return
// value is the child's exit status. The mode runs during static
// initialisation: use only what initialises itself on first use.
RunResult run_child_mode(const std::string& mode, RunOptions options = {});
int register_child_mode(const char* name, int (*body)());

#define SORVANTA_TEST_CHILD_MODE(name)                                                                    \
    static int sorvanta_child_mode_##name();                                                              \
    [[maybe_unused]] static const int sorvanta_child_mode_registered_##name =                             \
        ::sorvanta::test::register_child_mode(#name, &sorvanta_child_mode_##name);                         \
    static int sorvanta_child_mode_##name()

// A whole file as bytes ("" when it cannot be read), and a file written whole
// (parent folders created).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// A small file as a killed run leaves it; with `old`, dated two hours back
// (past the start-up clean-up's one hour). Returns `path`.
std::filesystem::path write_leftover(const std::filesystem::path& path, bool old);
// The state letter of a process from /proc/<pid>/stat ('R', 'S', 'Z', ...),
// or 0 when no such process exists.
char process_state(int pid);
// True once the process is gone or a zombie that another parent has yet to
// reap; false if it still runs after a few seconds.
bool process_ended(int pid);
// How many descriptors of the process `pid` have the file `file` open (its
// device and inode, as it is now), so that a test can tell when the process
// has reached a file; 0 when the process or the file is gone, or its
// descriptors may not be looked at.
int descriptors_open_on(int pid, const std::filesystem::path& file);

// The built sorvanta-cli and the ONNX Runtime library beside it.
std::filesystem::path cli_path();
// The launcher that runs a program as on a file system that renames without
// flags (with --nfs-locks also locking as the NFS client does: flock for
// LOCK_EX on a read-only descriptor, or LOCK_SH on a write-only one, fails
// with EBADF; with --rename-flags renames take their flags after all), and
// with --stop-at N kills it right before its N-th file step:
// `no_rename_flags [--enosys] [--rename-flags] [--no-hard-links] [--nfs-locks] [--stop-at N] PROGRAM ARGS...`.
std::filesystem::path no_rename_flags_path();
std::filesystem::path ort_library_path();
// Loads ONNX Runtime into the test process (once); fails the test on error.
void load_ort_or_fail();

}  // namespace sorvanta::test
