#pragma once
// The command's runtime: a worker pool for concurrent (network) tasks, a
// blocking pool for CPU-heavy or blocking jobs, and cancellable timers that
// never delay process exit. Created on first use; threads are detached
// workers that the process may end under at any time.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace sorvanta::platform {

// The text of a job's failure (an exception that escaped it), for the
// "background task failed" style errors of the callers.
std::string describe_failure(const std::exception_ptr& failure);

// Runs `job` on the worker pool (network requests, concurrent chunks).
void spawn(std::function<void()> job);

// Runs `job` on the blocking pool and returns its future. An exception that
// escapes the job is delivered through the future (callers map it to their
// own "background task failed" style error).
template <typename F>
auto run_blocking(F&& job) -> std::future<std::invoke_result_t<F>>;

// A one-shot timer. Cancelling (or destroying the handle) before it fires
// stops it; the callback runs on a timer thread. Pending timers never keep
// the process alive.
class Timer {
public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;  // cancels the timer it replaces
    ~Timer();
    static Timer after(std::chrono::milliseconds delay, std::function<void()> callback);
    void cancel();
    bool active() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

namespace detail {
void submit_blocking(std::function<void()> job);
}

template <typename F>
auto run_blocking(F&& job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
    auto future = task->get_future();
    detail::submit_blocking([task] { (*task)(); });
    return future;
}

}  // namespace sorvanta::platform
