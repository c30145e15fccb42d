#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace sorvanta::platform {
namespace {

std::string os_error(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

}  // namespace

std::string ProcessResult::status_text() const {
    if (exit_code) return "exit status: " + std::to_string(*exit_code);
    if (signal) {
        const char* name = sigabbrev_np(*signal);
        return "signal: " + std::to_string(*signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "unknown status";
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return std::filesystem::path(name);
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / name;
        struct stat st {};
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

std::expected<ProcessResult, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                                      const ProcessOptions& options) {
    auto resolved = find_on_path(program);
    if (!resolved) return std::unexpected(os_error(ENOENT));

    Pipe out, err;
    if ((options.capture_stdout && ::pipe2(out.fd, O_CLOEXEC) != 0) || (options.capture_stderr && ::pipe2(err.fd, O_CLOEXEC) != 0))
        return std::unexpected(os_error(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture_stdout) posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    std::vector<std::string> arg_storage;
    arg_storage.push_back(program);
    arg_storage.insert(arg_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool overridden = false;
        for (const auto& [k, v] : options.extra_env)
            if (entry.starts_with(k + "=")) overridden = true;
        if (!overridden) env_storage.emplace_back(entry);
    }
    for (const auto& [k, v] : options.extra_env) env_storage.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child gets its own process group so a time-out can kill everything it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // It also starts with no signal blocked and the signals this process
    // blocks or ignores (see termination.h) at their default actions.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t no_signals, defaults;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error(rc));

    for (Pipe* p : {&out, &err}) {
        if (p->fd[1] >= 0) {
            ::close(p->fd[1]);
            p->fd[1] = -1;
        }
    }

    ProcessResult result;
    auto deadline = options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
    std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
    int fds[2] = {out.fd[0], err.fd[0]};
    bool killed = false;
    for (;;) {
        pollfd pfds[2];
        int n = 0;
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
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = ::poll(pfds, static_cast<nfds_t>(n), wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {  // time-out (or a failing poll): kill the whole group, then reap
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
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
    if (!killed && deadline) {
        // Output closed; wait for the exit within what is left of the time-out.
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
                else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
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
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace sorvanta::platform
