/*
 * Starts and supervises child processes through one posix_spawn path. That path resolves the
 * program on PATH and merges extra variables into the environment. In the child it closes every
 * descriptor above the standard three and clears the signal mask, resetting some signals to
 * default. spawn_detached forgets its child apart from a background reaper; run_process waits,
 * collecting piped output under an optional time-out; ChildProcess owns a running child and kills
 * and reaps it when replaced or destroyed. Children in their own group are registered with
 * register_child_group while alive and released once reaped.
 */
#include "platform/process.h"

#include "platform/os_error.h"
#include "platform/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace sorvanta::platform {
namespace {

// A slot of -1 is unused or already closed; the rest are closed on every return path of
// run_process.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

}  // namespace

// Worked: a normal exit with 0 gives "exit status: 0"; death by signal 9 gives "signal: 9
// (SIGKILL)", sigabbrev_np supplying the name without its prefix; neither set gives "unknown
// status".
std::string ProcessResult::status_text() const {
    if (exit_code) return "exit status: " + std::to_string(*exit_code);
    if (signal) {
        const char* name = sigabbrev_np(*signal);
        return "signal: " + std::to_string(*signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "unknown status";
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    // A name containing a slash is returned unchecked, so a relative one stays relative to the
    // working directory.
    if (name.find('/') != std::string::npos) return std::filesystem::path(name);
    const char* path = std::getenv("PATH");
    // Unset PATH falls back to a fixed list; empty entries, as in "/usr/bin::/bin", are skipped
    // rather than meaning the current directory.
    std::stringstream ss(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / name;
        struct stat st {};
        // The first regular file this process may execute wins; a directory or a non-executable
        // file of that name is passed over.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> current_exe() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return p;
}

namespace {

// Entries of this process's environment, with `extra_env` replacing or adding
// variables.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra_env) {
    std::vector<std::string> env;
    // Worked: with extra_env {"LANG", "C"}, "LANG=en" is dropped and "LANG=C" appended last, while
    // "LANGUAGE=x" stays because the match needs "LANG=".
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool overridden = false;
        for (const auto& [k, v] : extra_env)
            if (entry.starts_with(k + "=")) overridden = true;
        if (!overridden) env.emplace_back(entry);
    }
    for (const auto& [k, v] : extra_env) env.push_back(k + "=" + v);
    return env;
}

// The pointers point into texts, which must outlive the result and not change size; the trailing
// null ends argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Starts `program` (a path, or a name looked up on PATH) with `args`; `setup`
// adds the file actions (standard streams, working directory).
std::expected<pid_t, std::string> spawn(const std::string& program, const std::vector<std::string>& args,
                                        const std::function<void(posix_spawn_file_actions_t*)>& setup,
                                        const std::vector<std::pair<std::string, std::string>>& extra_env,
                                        bool own_group) {
    auto resolved = find_on_path(program);
    if (!resolved) return std::unexpected(os_error_text(ENOENT));
    std::vector<std::string> arg_storage;
    // argv[0] is the name as the caller gave it, not the resolved path.
    arg_storage.push_back(program);
    arg_storage.insert(arg_storage.end(), args.begin(), args.end());
    auto argv = pointers(arg_storage);
    auto env_storage = child_environment(extra_env);
    auto envp = pointers(env_storage);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The caller's actions run first in the child, so pipe ends can be duplicated onto 0 to 2
    // before the close below removes everything from 3 up.
    setup(&actions);
    // Nothing of this process's own beyond the standard streams: a library's
    // socket or file opened without close-on-exec (a kept-alive connection)
    // must not live on in a server that outlasts the request.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // It also starts with no signal blocked and the signals this process
    // blocks or ignores (see termination.h) at their default actions.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr, flags);
    // Group id 0 makes the child lead a new group whose id equals its pid, which kill(-pid, ...)
    // relies on.
    if (own_group) posix_spawnattr_setpgroup(&attr, 0);
    sigset_t no_signals, defaults;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) return std::unexpected(os_error_text(rc));
    return pid;
}

// Without with_stdin the child keeps this process's standard input.
void null_streams(posix_spawn_file_actions_t* actions, bool with_stdin) {
    if (with_stdin) posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
}

// A status that is neither a normal exit nor a signal death leaves both fields empty.
void fill_status(ProcessResult& result, int status) {
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    // This child stays in this process's group and is never registered with register_child_group.
    auto spawned = spawn(program, args, [](posix_spawn_file_actions_t* actions) { null_streams(actions, false); }, {}, false);
    if (!spawned) return std::unexpected(spawned.error());
    // Reaped in the background so it never lingers as a zombie; the process
    // may end first, which leaves the child to the system.
    std::thread([pid = *spawned] {
        int status = 0;
        // Only EINTR is retried; any other waitpid failure ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::expected<ProcessResult, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                                      const ProcessOptions& options) {
    Pipe out, err;
    if ((options.capture_stdout && ::pipe2(out.fd, O_CLOEXEC) != 0) || (options.capture_stderr && ::pipe2(err.fd, O_CLOEXEC) != 0))
        return std::unexpected(os_error_text(errno));

    // The child gets its own process group so a time-out can kill everything it started.
    auto spawned = spawn(
        program, args,
        [&](posix_spawn_file_actions_t* actions) {
            if (options.null_stdin) posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
            if (options.capture_stdout) posix_spawn_file_actions_adddup2(actions, out.fd[1], 1);
            if (options.capture_stderr) posix_spawn_file_actions_adddup2(actions, err.fd[1], 2);
        },
        options.extra_env, true);
    if (!spawned) return std::unexpected(spawned.error());
    pid_t pid = *spawned;
    // Killed with its group if a signal ends this process meanwhile.
    register_child_group(pid);
    struct Release {
        pid_t pid;
        ~Release() { release_child_group(pid); }
    } release{pid};

    // The parent drops its write ends so that read sees end of file once the child and everything
    // it started have closed theirs; otherwise the loop would wait on its own descriptors.
    for (Pipe* p : {&out, &err}) {
        if (p->fd[1] >= 0) {
            ::close(p->fd[1]);
            p->fd[1] = -1;
        }
    }

    ProcessResult result;
    // Fixed once, so the time-out bounds the whole run, not each wait.
    auto deadline = options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
    std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
    // Streams not captured stay -1 and are never polled; with neither captured the loop ends at
    // once and only the waits below apply.
    int fds[2] = {out.fd[0], err.fd[0]};
    bool killed = false;
    for (;;) {
        pollfd pfds[2];
        int n = 0;
        // Maps each pollfd slot back to its stream; with only stderr captured, fds is {-1, e}, n
        // is 1 and map[0] is 1.
        int map[2];
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0) {
                pfds[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        }
        if (n == 0) break;
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
            // A passed deadline gives 0, so poll returns at once and the time-out is taken.
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = ::poll(pfds, static_cast<nfds_t>(n), wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {  // time-out (or a failing poll): kill the whole group, then reap
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            // A failing poll also kills the group, but only a real time-out sets timed_out.
            killed = ready == 0;
            break;
        }
        for (int k = 0; k < n; ++k) {
            if (pfds[k].revents == 0) continue;
            char buf[65536];
            ssize_t got = ::read(pfds[k].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[map[k]]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[map[k]] = -1;
            }
        }
    }
    // With a deadline, a child that closed its output but keeps running is checked every 5 ms and
    // killed when the deadline passes; without one the blocking wait below is used.
    if (!killed && deadline) {
        // Output closed; wait for the exit within what is left of the time-out.
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                fill_status(result, status);
                return result;
            }
            if (std::chrono::steady_clock::now() >= *deadline) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                killed = true;
                break;
            }
            ::usleep(5000);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.timed_out = killed;
    fill_status(result, status);
    return result;
}

std::expected<ChildProcess, std::string> ChildProcess::start(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const ChildOptions& options) {
    auto spawned = spawn(
        program, args,
        [&](posix_spawn_file_actions_t* actions) {
            // All three standard streams go to /dev/null, so a ChildProcess yields no output, only
            // a status.
            null_streams(actions, true);
            if (options.working_directory)
                posix_spawn_file_actions_addchdir_np(actions, options.working_directory->c_str());
        },
        options.extra_env, true);
    if (!spawned) return std::unexpected(spawned.error());
    // Registered until kill or try_wait reaps it; both release it.
    register_child_group(*spawned);
    return ChildProcess(*spawned);
}

// The moved-from object gets pid -1, so its destructor kills nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(std::move(other.ended_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        (void)kill();
        pid_ = std::exchange(other.pid_, -1);
        ended_ = std::move(other.ended_);
    }
    return *this;
}

// Blocks until a still-running child is killed and reaped.
ChildProcess::~ChildProcess() { (void)kill(); }

std::expected<std::optional<ProcessResult>, std::string> ChildProcess::try_wait() {
    // Once reaped, the stored result is returned instead of calling waitpid on a pid that may be
    // reused.
    if (pid_ < 0) return ended_;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<ProcessResult>();
    if (r < 0) return std::unexpected(os_error_text(errno));
    ProcessResult result;
    fill_status(result, status);
    release_child_group(std::exchange(pid_, -1));
    ended_ = result;
    return ended_;
}

std::expected<void, std::string> ChildProcess::kill() {
    if (pid_ < 0) return {};
    ::kill(-pid_, SIGKILL);  // whatever it started in its group
    if (::kill(pid_, SIGKILL) != 0) return std::unexpected(os_error_text(errno));
    int status = 0;
    pid_t r;
    // Waits until the child is reaped, so no zombie remains and a later try_wait returns this
    // result.
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) return std::unexpected(os_error_text(errno));
    ProcessResult result;
    fill_status(result, status);
    release_child_group(std::exchange(pid_, -1));
    ended_ = result;
    return {};
}

std::optional<std::uint64_t> open_file_limit() {
    rlimit limit{};
    // Reports the soft limit; a failed query or an unlimited soft limit gives nullopt.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace sorvanta::platform
