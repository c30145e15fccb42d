/*
 * Runs the program on a worker thread through run_cli and publishes its progress under one mutex.
 * Each standard error piece is appended to err_, the process id is stored when the program starts,
 * and the result and ended_ are set when run_cli returns, each followed by a notify on changed_.
 * Every waiting method sleeps on that one condition variable and rechecks its own state after each
 * wake. finish and the destructor join the thread, so the callbacks that capture this finish
 * before the object goes.
 */
#include "support/background_run.h"

namespace sorvanta::test {

BackgroundRun::BackgroundRun(std::vector<std::string> args, RunOptions options) {
    // Any on_stderr or on_start the caller put in options is replaced. notify_all is used because
    // waiters wait for different things.
    options.on_stderr = [this](std::string_view piece) {
        std::lock_guard lock(mutex_);
        err_.append(piece);
        changed_.notify_all();
    };
    options.on_start = [this](int pid) {
        std::lock_guard lock(mutex_);
        pid_ = pid;
        changed_.notify_all();
    };
    // args and options are moved into the thread. result_ is written under the lock only after
    // run_cli returns.
    thread_ = std::thread([this, args = std::move(args), options = std::move(options)] {
        RunResult result = run_cli(args, options);
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        ended_ = true;
        changed_.notify_all();
    });
}

BackgroundRun::~BackgroundRun() {
    if (thread_.joinable()) thread_.join();
}

std::optional<std::vector<std::string>> BackgroundRun::wait_for_stderr(const std::regex& pattern,
                                                                       std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        std::smatch match;
        // The whole output so far is searched on each wake, so a match split across two pieces is
        // found once the second arrives.
        if (std::regex_search(err_, match, pattern)) {
            std::vector<std::string> groups;
            for (const auto& group : match) groups.push_back(group.str());
            return groups;
        }
        // Checked after the search, so output written just before the end still matches.
        if (ended_) return std::nullopt;
        // Any wake before the deadline, spurious or not, loops back to search again.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
}

std::string BackgroundRun::stderr_so_far() const {
    std::lock_guard lock(mutex_);
    return err_;
}

std::optional<int> BackgroundRun::pid() {
    std::unique_lock lock(mutex_);
    // Has no time limit; gives nullopt only when the run ended without on_start being called.
    changed_.wait(lock, [this] { return pid_ || ended_; });
    return pid_;
}

bool BackgroundRun::ended_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return ended_; });
}

RunResult BackgroundRun::finish() {
    // Joined before result_ is read, so the result is complete.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return result_;
}

}  // namespace sorvanta::test
