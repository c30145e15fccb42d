#include "platform/runtime.h"
#include "support/test_env.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A child process that leaves a long timer pending and returns from start-up:
// the process must end at once, not when the timer would fire.
SORVANTA_TEST_CHILD_MODE(pending_timer_exit) {
    static auto* timer = new sorvanta::platform::Timer(
        sorvanta::platform::Timer::after(std::chrono::hours(1), [] { std::fputs("fired\n", stdout); }));
    (void)timer;
    sorvanta::platform::spawn([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
    std::fputs("leaving\n", stdout);
    return 7;
}

}  // namespace

namespace sorvanta::platform {
namespace {

TEST(RunBlocking, DeliversResultsAndExceptionsThroughTheFuture) {
    auto value = run_blocking([] { return 6 * 7; });
    EXPECT_EQ(value.get(), 42);

    auto nothing = run_blocking([] {});
    EXPECT_NO_THROW(nothing.get());

    auto failing = run_blocking([]() -> std::string { throw std::runtime_error("decoder exploded"); });
    try {
        failing.get();
        ADD_FAILURE() << "expected the job's exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "decoder exploded");
    }
}

// Memory that runs out in a job is told as such by the waiter; a job that
// nobody waits for and that lets an exception out leaves the process, its
// pool and the timers working (escaping the thread would end the process).
TEST(Jobs, RunningOutOfMemoryIsToldAndEscapingExceptionsEndNothing) {
    auto waited = await_job(run_blocking([]() -> int { throw std::bad_alloc(); }), "VAD task failed");
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "VAD task failed: not enough memory");

    spawn([] { throw std::bad_alloc(); });
    spawn([] { throw std::runtime_error("lost"); });
    auto timer = Timer::after(1ms, [] { throw std::bad_alloc(); });
    std::this_thread::sleep_for(50ms);
    std::promise<int> after;
    auto done = after.get_future();
    spawn([&after] { after.set_value(7); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), 7);
}

// Waits until `count` jobs are running at the same time; false when that
// has not happened within ten seconds of its creation.
struct Rendezvous {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 10s;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool all_arrived(int count) {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        return cv.wait_until(lock, deadline, [&] { return arrived >= count; });
    }
};

TEST(Pools, RunJobsConcurrently) {
    // Each job waits for all the others: a pool that ran them one at a time
    // (or fewer at once than asked) would time out.
    constexpr int kJobs = 12;
    // Leave an idle thread in each pool first: a burst of jobs submitted
    // while a thread is idle but not yet awake must still get enough threads.
    std::promise<void> warm;
    spawn([&warm] { warm.set_value(); });
    warm.get_future().get();
    run_blocking([] {}).get();
    std::this_thread::sleep_for(50ms);

    auto spawned = std::make_shared<Rendezvous>();
    auto done = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kJobs; ++i)
        spawn([spawned, done] {
            if (spawned->all_arrived(kJobs)) ++*done;
        });

    auto blocking = std::make_shared<Rendezvous>();
    std::vector<std::future<bool>> futures;
    for (int i = 0; i < kJobs; ++i) futures.push_back(run_blocking([blocking] { return blocking->all_arrived(kJobs); }));
    for (auto& f : futures) EXPECT_TRUE(f.get());

    auto until = std::chrono::steady_clock::now() + 15s;
    while (done->load() < kJobs && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done->load(), kJobs);
}

TEST(ForEachPart, CoversEveryItemOnceInWholeStepsAndRethrowsAfterAllEnded) {
    const std::size_t processors = usable_processors();
    struct Case {
        std::size_t n, step, min_part;
    };
    for (const Case c : {Case{0, 512, 100}, Case{7, 1, 100}, Case{1000, 512, 100}, Case{3'000'001, 1, 1 << 20},
                         Case{3'000'100, 512, 1 << 20}, Case{4096, 1, 1}}) {
        std::vector<std::atomic<int>> seen(c.n);
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> parts;
        for_each_part(c.n, c.step, c.min_part, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) ++seen[i];
            std::lock_guard lock(mutex);
            parts.emplace_back(begin, end);
        });
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& k) { return k == 1; })) << c.n;
        EXPECT_LE(parts.size(), std::max<std::size_t>(1, std::min(processors, c.n / c.min_part))) << c.n;
        for (const auto& [begin, end] : parts) {
            EXPECT_EQ(begin % c.step, 0u) << c.n;
            if (end != c.n) {
                EXPECT_EQ(end % c.step, 0u) << c.n;
            }
        }
    }

    // A part that throws: the others still run to their end before the
    // exception reaches the caller.
    std::atomic<std::size_t> done = 0;
    try {
        for_each_part(4096, 1, 1, [&](std::size_t begin, std::size_t end) {
            if (begin == 0) throw std::runtime_error("part failed");
            std::this_thread::sleep_for(20ms);
            done += end - begin;
        });
        ADD_FAILURE() << "expected the part's exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "part failed");
    }
    const std::size_t first = (4096 + processors - 1) / processors;
    EXPECT_EQ(done.load(), 4096 - std::min<std::size_t>(first, 4096));
}

TEST(CpuSlot, NoMoreHoldersAtOnceThanProcessorsAndAFreedOneGoesToAWaiter) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    const int processors = std::max(2, CPU_COUNT(&set));

    // Every processor held: one more caller waits until one is freed.
    std::vector<std::unique_ptr<CpuSlot>> held;
    for (int i = 0; i < processors; ++i) held.push_back(std::make_unique<CpuSlot>(1));
    std::promise<void> got;
    auto waiter = std::thread([&got] {
        CpuSlot slot(1);
        got.set_value();
    });
    auto future = got.get_future();
    EXPECT_EQ(future.wait_for(100ms), std::future_status::timeout);
    held.pop_back();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    waiter.join();
    held.clear();

    // With every processor held, the caller with the most backlog goes
    // first, then the earlier of two equal ones.
    for (int i = 0; i < processors; ++i) held.push_back(std::make_unique<CpuSlot>(1));
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> queued;
    const auto queue = [&](int name, std::uint64_t backlog) {
        const std::size_t before = CpuSlot::waiting();
        queued.emplace_back([&, name, backlog] {
            CpuSlot slot(backlog);
            std::lock_guard lock(order_mutex);
            order.push_back(name);
        });
        while (CpuSlot::waiting() == before) std::this_thread::sleep_for(1ms);
    };
    queue(1, 10);
    queue(2, 500);
    queue(3, 10);
    queue(4, 80);
    held.pop_back();
    for (auto& q : queued) q.join();
    EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3}));
    held.clear();

    // Many callers at once: never more inside than processors.
    std::atomic<int> inside = 0;
    std::atomic<int> most = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < 3 * processors; ++i)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                CpuSlot slot(1);
                const int now = ++inside;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
                std::this_thread::sleep_for(1ms);
                --inside;
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_LE(most.load(), processors);
    EXPECT_GE(most.load(), 1);
}

TEST(Timer, FiresOnceAfterTheDelay) {
    auto fired = std::make_shared<std::atomic<int>>(0);
    auto start = std::chrono::steady_clock::now();
    auto timer = Timer::after(50ms, [fired] { ++*fired; });
    EXPECT_TRUE(timer.active());
    auto until = start + 10s;
    while (fired->load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fired->load(), 1);
    EXPECT_FALSE(timer.active());
}

TEST(Timer, CancelledDestroyedOrReplacedTimersNeverFire) {
    auto fired = std::make_shared<std::atomic<int>>(0);
    auto cancelled = Timer::after(60ms, [fired] { ++*fired; });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.active());
    { auto dropped = Timer::after(60ms, [fired] { ++*fired; }); }
    auto replaced = Timer::after(60ms, [fired] { ++*fired; });
    replaced = Timer::after(std::chrono::hours(1), [] {});
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(fired->load(), 0);
    EXPECT_TRUE(replaced.active());
    Timer empty;
    EXPECT_FALSE(empty.active());
    empty.cancel();  // harmless on a default timer
}

TEST(Timer, PendingTimerAndBusyWorkerDoNotDelayExit) {
    test::RunOptions options;
    options.timeout = std::chrono::seconds(30);
    auto start = std::chrono::steady_clock::now();
    auto r = test::run_child_mode("pending_timer_exit", options);
    EXPECT_EQ(r.exit_code, 7) << r;
    EXPECT_EQ(r.out, "leaving\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace sorvanta::platform
