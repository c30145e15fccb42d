#pragma once
// Child processes: start with an argument vector (never through a shell),
// capture output, wait with an optional time-out, kill and reap; keep a
// long-running child under a handle that kills and reaps it when dropped; or
// start one and leave it running.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::platform {

struct ProcessOptions {
    std::optional<std::chrono::milliseconds> timeout;  // killed (SIGKILL) and reaped when exceeded
    bool capture_stdout = true;
    bool capture_stderr = true;
    bool null_stdin = true;
    std::vector<std::pair<std::string, std::string>> extra_env;  // added to the inherited environment
};

struct ProcessResult {
    std::optional<int> exit_code;  // nullopt when ended by a signal
    std::optional<int> signal;
    bool timed_out = false;
    std::string stdout_text;
    std::string stderr_text;
    // "exit status: 1" or "signal: 9 (SIGKILL)"
    std::string status_text() const;
};

// Runs `program` (a path, or a name looked up on PATH) with `args`, in a
// process group of its own that the termination clean-up kills if a signal
// ends this process while it runs.
// The error is the OS message when the child cannot be started.
std::expected<ProcessResult, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                                      const ProcessOptions& options = {});

struct ChildOptions {
    std::optional<std::filesystem::path> working_directory;  // inherited when none
    std::vector<std::pair<std::string, std::string>> extra_env;  // replaces or adds these variables
};

// A running child with standard input, output and error on the null device,
// leading a process group of its own. Dropping the handle kills the group
// (SIGKILL) and reaps the child. While a handle holds a child, its group is
// registered with the termination clean-up (termination.h), so a signal that
// ends this process ends the child too and no server outlives an
// interrupted command.
class ChildProcess {
public:
    // `program` is a path (used as it is) or a bare name looked up on PATH.
    // The error is the OS message when the child cannot be started.
    static std::expected<ChildProcess, std::string> start(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const ChildOptions& options = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int pid() const { return pid_; }
    // Without blocking: none while the child runs, else how it ended (its
    // `status_text`). The answer stays the same once it has ended.
    std::expected<std::optional<ProcessResult>, std::string> try_wait();
    // SIGKILL, then waits until it is gone. Nothing to do when it has already
    // been reaped.
    std::expected<void, std::string> kill();

private:
    explicit ChildProcess(int pid) : pid_(pid) {}
    int pid_ = -1;  // -1 once reaped (or moved from)
    std::optional<ProcessResult> ended_;
};

// Starts `program` (looked up on PATH) with `args` and does not wait for it:
// standard input is inherited, standard output and error go to the null
// device, and a background thread reaps the child when it ends. The error is
// the OS message when the child cannot be started.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The running executable's path as the OS reports it (/proc/self/exe).
std::expected<std::filesystem::path, std::string> current_exe();

// Looks a program name up on PATH; nullopt when not found.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// The soft limit on this process's open descriptors; none when it is
// unlimited or cannot be read.
std::optional<std::uint64_t> open_file_limit();

}  // namespace sorvanta::platform
