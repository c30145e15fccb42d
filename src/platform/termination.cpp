#include "platform/termination.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace sorvanta::platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::multiset<std::string> paths;
    std::multiset<pid_t> children;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: the waiting thread may use it during exit
    return *r;
}

// A signal the user chose to ignore (nohup) stays ignored: a blocked signal
// is never discarded, so it must not be waited for.
sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN && !(current.sa_flags & SA_SIGINFO))
            continue;
        sigaddset(&set, sig);
    }
    return set;
}

[[noreturn]] void clean_up_and_die(int sig) {
    auto& r = registry();
    // Held until the end: no temporary file is created or kept after this.
    r.mutex.lock();
    for (pid_t pid : r.children) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    for (pid_t pid : r.children) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (const auto& path : r.paths) ::unlink(path.c_str());
    // Dies of the same signal, so that a caller (a shell loop) sees that the
    // program was interrupted rather than that it failed.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(sig, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    // Sent to this thread, where it is then unblocked: it cannot land in a
    // thread that still blocks it.
    ::pthread_kill(::pthread_self(), sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);  // only if the signal somehow did not end the process
}

[[noreturn]] void wait_for_termination(sigset_t set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    clean_up_and_die(sig);
}

}  // namespace

void install_termination_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        sigset_t set = termination_signals();
        // SIGPIPE is blocked but never waited for: a write to a reader that
        // has gone fails with EPIPE, and the command ends through
        // end_as_if_by_signal once it has cleaned up.
        sigset_t blocked = set;
        sigaddset(&blocked, SIGPIPE);
        sigset_t previous;
        if (pthread_sigmask(SIG_BLOCK, &blocked, &previous) != 0) return;
        try {
            std::thread(wait_for_termination, set).detach();
        } catch (const std::system_error&) {
            // No thread to be had (a process limit): the signals keep their
            // default actions rather than waiting for a thread that never runs.
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    });
}

void end_as_if_by_signal(int sig) { clean_up_and_die(sig); }

void register_temp_path(const std::filesystem::path& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.paths.insert(path.string());
}

int open_registered_temp(const std::filesystem::path& path, int flags, unsigned mode) {
    auto& r = registry();
    // The clean-up takes this lock before it removes anything and keeps it
    // until the process is gone: a file is either created and registered
    // before it, or never created.
    std::lock_guard lock(r.mutex);
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    if (fd >= 0) r.paths.insert(path.string());
    return fd;
}

void release_temp_path(const std::filesystem::path& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.paths.find(path.string()); it != r.paths.end()) r.paths.erase(it);
}

void register_child_group(int pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.children.insert(pid);
}

void release_child_group(int pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.children.find(pid); it != r.children.end()) r.children.erase(it);
}

}  // namespace sorvanta::platform
