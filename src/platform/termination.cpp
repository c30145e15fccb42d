#include "platform/termination.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace sorvanta::platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::multiset<std::string> paths;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: the waiting thread may use it during exit
    return *r;
}

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void wait_for_termination(sigset_t set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    auto& r = registry();
    // Held until the end: no temporary file is created or kept after this.
    r.mutex.lock();
    for (const auto& path : r.paths) ::unlink(path.c_str());
    ::_exit(128 + sig);
}

}  // namespace

void install_termination_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        sigset_t set = termination_signals();
        if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
        std::thread(wait_for_termination, set).detach();
    });
}

void register_temp_path(const std::filesystem::path& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.paths.insert(path.string());
}

void release_temp_path(const std::filesystem::path& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.paths.find(path.string()); it != r.paths.end()) r.paths.erase(it);
}

}  // namespace sorvanta::platform
