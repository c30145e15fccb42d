#pragma once
// The command's runtime: a worker pool for concurrent (network) tasks, a
// blocking pool for CPU-heavy or blocking jobs, and cancellable timers that
// never delay process exit. Created on first use; threads are detached
// workers that the process may end under at any time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace sorvanta::platform {

// The text of a job's failure (an exception that escaped it), for the
// "background task failed" style errors of the callers: "not enough memory"
// when memory ran out.
std::string describe_failure(const std::exception_ptr& failure);

// Runs `job` on the worker pool (network requests, concurrent chunks). An
// exception that escapes it is logged and goes no further.
void spawn(std::function<void()> job);

// Runs `job` on the blocking pool (run_blocking) or on the worker pool
// (run_async) and returns its future. An exception that escapes the job is
// delivered through the future; `await_job` turns it into an error. A job
// owns what it works on (captures by value): the caller may stop waiting.
template <typename F>
auto run_blocking(F&& job) -> std::future<std::invoke_result_t<F>>;
template <typename F>
auto run_async(F&& job) -> std::future<std::invoke_result_t<F>>;

// Waits for a job's value. An exception that escaped the job becomes the
// error "{failure_prefix}: {its text}" (see describe_failure).
template <typename T>
std::expected<T, std::string> await_job(std::future<T> future, std::string_view failure_prefix);

// How many processors this process may run on (its affinity), at least one.
std::size_t usable_processors();

// Calls `part(begin, end)` for consecutive ranges covering [0, n), each but
// the last a multiple of `step` long, on as many processors as this process
// may run on: the first range on the calling thread, the others on the
// blocking pool. Work below `min_part` items a processor is not split.
// Returns once every part has ended; an exception that escaped a part is
// then rethrown here.
void for_each_part(std::size_t n, std::size_t step, std::size_t min_part,
                   const std::function<void(std::size_t, std::size_t)>& part);

// A processor for work that keeps one busy (scoring, encoding), held for as
// long as it computes: no more of that work runs at once than the processors
// this process may run on (two on a single one), so a long stage that others
// wait for keeps its processor and its caches instead of sharing them by
// turns. Waiting callers with more work (`backlog`, in any unit the callers
// share) go first; equal ones in the order they asked.
class CpuSlot {
public:
    explicit CpuSlot(std::uint64_t backlog);  // waits for a free processor
    ~CpuSlot();
    static std::size_t waiting();  // callers waiting now
    CpuSlot(const CpuSlot&) = delete;
    CpuSlot& operator=(const CpuSlot&) = delete;
};

// A one-shot timer. Cancelling (or destroying the handle) before it fires
// stops it; the callback runs on a timer thread (an exception that escapes
// it is logged and goes no further). Pending timers never keep the process
// alive.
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

template <typename F>
auto run_async(F&& job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
    auto future = task->get_future();
    spawn([task] { (*task)(); });
    return future;
}

template <typename T>
std::expected<T, std::string> await_job(std::future<T> future, std::string_view failure_prefix) {
    try {
        if constexpr (std::is_void_v<T>) {
            future.get();
            return {};
        } else {
            return future.get();
        }
    } catch (...) {
        return std::unexpected(std::string(failure_prefix) + ": " + describe_failure(std::current_exception()));
    }
}

}  // namespace sorvanta::platform
