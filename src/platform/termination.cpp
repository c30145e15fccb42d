#include "platform/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
    std::multiset<std::string> folders;
    std::multiset<pid_t> children;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: the waiting thread may use it during exit
    return *r;
}

// Who takes an arrived signal: the waiting thread or a checkpoint
// (end_if_signalled), never both, and neither without the gate. Whoever
// finds a signal keeps the gate until the process is gone, so a checkpoint
// that comes later waits there for the end instead of going on. The gate is
// taken before the registry's mutex, never after it.
struct Watch {
    std::mutex gate;
    sigset_t signals{};  // what the waiting thread waits for; set before `armed`
    std::atomic<bool> armed{false};
};

Watch& watch() {
    static Watch* w = new Watch;  // never destroyed, like the registry
    return *w;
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
    for (const auto& folder : r.folders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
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

// The signals are waited for on a signalfd rather than with sigwait: poll
// says that one has arrived without taking it, so it stays pending (and
// visible to a checkpoint's sigpending) until this thread holds the gate.
// A signal taken by sigwait would be invisible to a checkpoint until this
// thread had run again, and on a busy processor the command could store and
// print its result in that time.
[[noreturn]] void wait_for_termination(int signal_fd) {
    auto& w = watch();
    for (;;) {
        pollfd ready{signal_fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) <= 0) continue;
        w.gate.lock();
        signalfd_siginfo info{};
        if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            clean_up_and_die(static_cast<int>(info.ssi_signo));  // the gate stays taken
        w.gate.unlock();
    }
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
        // Close-on-exec: a program this one starts must not hold it.
        const int signal_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        bool waiting = false;
        if (signal_fd >= 0) {
            try {
                std::thread(wait_for_termination, signal_fd).detach();
                waiting = true;
            } catch (const std::system_error&) {
            }
        }
        if (!waiting) {
            // No descriptor or no thread to be had (a process limit): the
            // signals keep their default actions rather than waiting for a
            // thread that never runs.
            if (signal_fd >= 0) ::close(signal_fd);
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            return;
        }
        auto& w = watch();
        w.signals = set;
        w.armed.store(true, std::memory_order_release);
    });
}

void end_if_signalled() {
    auto& w = watch();
    // Nothing waits (not installed, or the fallback): an arriving signal
    // ends the process at its default action, it is never pending here.
    if (!w.armed.load(std::memory_order_acquire)) return;
    // Kept by the waiting thread once it has taken a signal: this thread
    // then waits here for the end.
    w.gate.lock();
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            if (sigismember(&w.signals, sig) == 1 && sigismember(&pending, sig) == 1)
                clean_up_and_die(sig);  // the gate stays taken
    }
    w.gate.unlock();
}

void end_as_if_by_signal(int sig) { clean_up_and_die(sig); }

// The gate is what both the waiting thread and a checkpoint take before
// they end the process: while it is held here, neither can.
TerminationDeferred::TerminationDeferred() {
    auto& w = watch();
    if (!w.armed.load(std::memory_order_acquire)) return;
    end_if_signalled();
    w.gate.lock();
    held_ = true;
}

TerminationDeferred::~TerminationDeferred() {
    if (held_) watch().gate.unlock();
}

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

int make_registered_temp_folder(const std::filesystem::path& path, unsigned mode) {
    auto& r = registry();
    // As with a temporary file: made and registered under one lock, which
    // the clean-up holds until the process is gone.
    std::lock_guard lock(r.mutex);
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return errno;
    r.folders.insert(path.string());
    return 0;
}

void release_temp_folder(const std::filesystem::path& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.folders.find(path.string()); it != r.folders.end()) r.folders.erase(it);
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
