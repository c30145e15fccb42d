#include "platform/runtime.h"

#include "platform/log.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sorvanta::platform {
namespace {

constexpr const char* kLog = "sorvanta::platform::runtime";

// Runs a job on a pool thread. A job whose outcome someone waits for
// (run_blocking, run_async) hands its exception to its future; one that
// escapes a job nobody waits for has no one to tell, and must not end the
// process (as escaping a thread would): it is only logged.
void run_job(const std::function<void()>& job) noexcept {
    try {
        job();
    } catch (...) {
        try {
            SV_LOG_WARN(kLog, "A background job failed: {}", describe_failure(std::current_exception()));
        } catch (...) {
        }
    }
}

// A pool of detached threads that grows on demand up to `max_threads`. Jobs
// never block process exit: the threads are detached and the pool is never
// destroyed.
class Pool {
public:
    explicit Pool(size_t max_threads) : max_threads_(max_threads) {}

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        if (idle_ > 0) cv_.notify_one();
        // Idle threads that have not woken yet are already spoken for: start
        // another thread whenever queued jobs outnumber them.
        if (queue_.size() > idle_ && threads_ < max_threads_) {
            try {
                std::thread([this] { work(); }).detach();
                ++threads_;
            } catch (const std::system_error&) {
                // A running worker will take the job in its turn; with none,
                // it would wait for ever, so the caller is told.
                if (threads_ == 0) {
                    queue_.pop_back();
                    throw;
                }
            }
        }
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_job(job);
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    size_t max_threads_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

Pool& worker_pool() {
    static Pool* pool = new Pool(std::max<size_t>(64, std::thread::hardware_concurrency() * 4));
    return *pool;
}

Pool& blocking_pool() {
    static Pool* pool = new Pool(512);
    return *pool;
}

// The free processors and the callers waiting for one, first in line
// first: the most backlog, then the earliest ticket.
struct Processors {
    std::mutex mutex;
    std::condition_variable freed;
    // At least two: on a single processor a chunk is still encoded (and its
    // request under way) while the scoring goes on, sharing it by turns.
    std::size_t free = std::max<std::size_t>(2, usable_processors());
    std::uint64_t tickets = 0;
    std::set<std::pair<std::uint64_t, std::uint64_t>, std::greater<>> waiting;  // (backlog, ~ticket)
};

Processors& processors() {
    static Processors* p = new Processors;
    return *p;
}

}  // namespace

CpuSlot::CpuSlot(std::uint64_t backlog) {
    auto& p = processors();
    std::unique_lock lock(p.mutex);
    const auto place = p.waiting.emplace(backlog, ~p.tickets++).first;
    p.freed.wait(lock, [&] { return p.free > 0 && p.waiting.begin() == place; });
    p.waiting.erase(place);
    --p.free;
    const bool more = p.free > 0 && !p.waiting.empty();
    lock.unlock();
    // The next in line may find a processor free too.
    if (more) p.freed.notify_all();
}

std::size_t CpuSlot::waiting() {
    auto& p = processors();
    std::lock_guard lock(p.mutex);
    return p.waiting.size();
}

CpuSlot::~CpuSlot() {
    auto& p = processors();
    {
        std::lock_guard lock(p.mutex);
        ++p.free;
    }
    p.freed.notify_all();
}

std::size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1U, std::thread::hardware_concurrency());
}

void for_each_part(std::size_t n, std::size_t step, std::size_t min_part,
                   const std::function<void(std::size_t, std::size_t)>& part) {
    step = std::max<std::size_t>(step, 1);
    const std::size_t parts = std::clamp<std::size_t>(n / std::max<std::size_t>(min_part, 1), 1, usable_processors());
    // Each part's length, rounded up to whole steps.
    const std::size_t length = ((n + parts - 1) / parts + step - 1) / step * step;
    std::vector<std::future<void>> others;
    // Room for every part's future before any starts: a part that refers
    // to the caller's ranges never runs unwatched.
    others.reserve(parts);
    // The first part is the calling thread's; so is whatever no thread (or
    // no memory for its job) can be had for, from `rest` on.
    std::size_t rest = std::min(n, length);
    for (; rest < n; rest += length) {
        try {
            others.push_back(run_blocking([&part, begin = rest, end = std::min(n, rest + length)] { part(begin, end); }));
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    std::exception_ptr failure;
    try {
        part(0, std::min(n, length));
        for (std::size_t begin = rest; begin < n; begin += length) part(begin, std::min(n, begin + length));
    } catch (...) {
        failure = std::current_exception();
    }
    // Every part ends before the ranges' owner may go on.
    for (auto& other : others) {
        try {
            other.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void spawn(std::function<void()> job) { worker_pool().submit(std::move(job)); }

std::string describe_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

namespace detail {
void submit_blocking(std::function<void()> job) { blocking_pool().submit(std::move(job)); }
}  // namespace detail

struct Timer::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    bool fired = false;
};

Timer Timer::after(std::chrono::milliseconds delay, std::function<void()> callback) {
    Timer t;
    t.state_ = std::make_shared<State>();
    auto state = t.state_;
    auto deadline = std::chrono::steady_clock::now() + delay;
    // A detached thread per timer: a pending timer never keeps the process alive.
    std::thread([state, deadline, cb = std::move(callback)]() mutable {
        std::unique_lock lock(state->mutex);
        if (state->cv.wait_until(lock, deadline, [&] { return state->cancelled; })) return;
        state->fired = true;
        lock.unlock();
        run_job(cb);
    }).detach();
    return t;
}

void Timer::cancel() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->cv.notify_all();
}

bool Timer::active() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->cancelled && !state_->fired;
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer::~Timer() { cancel(); }

}  // namespace sorvanta::platform
