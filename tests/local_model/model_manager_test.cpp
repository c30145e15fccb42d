/*
 * Tests the manager that keeps a loaded speech engine cached between uses. checkout takes the
 * engine out of the cache, and it is a hit only for the same variant and accelerator. check_in
 * puts it back with its load facts, and a scheduled idle eviction releases it once the time-out
 * has passed since last use. A fake clock supplies the wall time stamped on cache entries and
 * collects scheduled tasks, which each test runs by hand after advancing time, so no test really
 * waits. Fake engines write "release <kind>" into a shared record, and tests drain it with take()
 * to see exactly when an engine was let go.
 */
#include "features/local_model/model_manager.h"

#include "fakes.h"

namespace sorvanta::local_model {
namespace {

using namespace std::chrono_literals;
using test::EngineRecord;
using test::FakeClock;
using test::FakeEngine;
using test::LogCapture;
using V = LocalModelVariant;
using A = LocalModelAccelerator;

// Each test gets a fresh fake clock, one record shared by every engine it makes, and a manager
// with a 900 s idle time-out that reads time and schedules tasks through the fake clock.
struct ManagerTest : ::testing::Test {
    FakeClock fake;
    // Shared ownership lets engines handed to the manager keep writing to the record after the
    // test has given them away.
    std::shared_ptr<EngineRecord> record = std::make_shared<EngineRecord>();
    std::shared_ptr<LocalModelManager> manager = LocalModelManager::create(900s, fake.clock());

    // Every call builds a new engine, so handing one in while another is cached shows whether the
    // manager stores or releases the newcomer.
    EnginePtr engine(LocalEngineKind kind = LocalEngineKind::Whisper) {
        return std::make_unique<FakeEngine>(kind, record);
    }
};

TEST_F(ManagerTest, HitsNeedTheSameVariantAndAccelerator) {
    LogCapture logs(log::Level::debug);
    // With nothing cached, checkout yields no engine; this counts as the first of the two MISS
    // lines checked at the end.
    EXPECT_FALSE(manager->checkout(V::WhisperSmall, A::Auto).engine);
    // Empty facts and a 1234 ms load duration; loaded_at_ms comes from the fake wall clock at this
    // moment.
    manager->check_in(engine(), V::WhisperSmall, A::Auto, {}, 1234);
    auto view = manager->cached();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->load_duration_ms, 1234u);
    EXPECT_EQ(view->loaded_at_ms, fake.wall_ms);

    // After a hit the engine is out on loan: has_pending turns true and cached() is empty until it
    // is checked back in.
    auto hit = manager->checkout(V::WhisperSmall, A::Auto);
    ASSERT_TRUE(hit.engine);
    EXPECT_TRUE(hit.facts.hit);
    EXPECT_EQ(hit.facts.load_duration_ms, 1234u);
    EXPECT_TRUE(manager->has_pending());
    EXPECT_FALSE(manager->cached());
    fake.wall_ms += 5000;
    // A null load duration keeps the facts from the checkout, so loaded_at_ms stays at the load
    // while last_used_at_ms moves to now, 5000 ms later.
    manager->check_in(std::move(hit.engine), V::WhisperSmall, A::Auto, hit.facts, std::nullopt);
    EXPECT_FALSE(manager->has_pending());
    EXPECT_EQ(manager->cached()->loaded_at_ms, fake.wall_ms - 5000);  // kept from the load
    EXPECT_EQ(manager->cached()->last_used_at_ms, fake.wall_ms);

    // Same variant, other accelerator (even if both would run on the CPU): a
    // miss that releases the kept engine at once.
    record->take();
    // take() above drained earlier entries, so the only entry now is this release: Cpu differs
    // from Auto, which makes a miss that also drops the kept engine.
    EXPECT_FALSE(manager->checkout(V::WhisperSmall, A::Cpu).engine);
    EXPECT_EQ(record->take(), std::vector<std::string>{"release whisper"});
    EXPECT_FALSE(manager->cached());

    auto lines = logs.take();
    // The two misses are the empty-cache checkout and the accelerator mismatch; the one hit is the
    // same-key checkout.
    EXPECT_EQ(LogCapture::matching_in(lines, "[local-perf] cache MISS for whisper_small").size(), 2u);
    EXPECT_EQ(LogCapture::matching_in(lines, "[local-perf] cache HIT for whisper_small").size(), 1u);
}

// The eviction delay is the time-out minus the time already idle, and the task checks the idle
// time again when it runs.
TEST_F(ManagerTest, EvictionWaitsOutTheIdleTimeFromLastUse) {
    LogCapture logs(log::Level::info);
    // Nothing cached: the task sleeps the whole time-out and finds nothing.
    manager->schedule_idle_eviction();
    // Scheduling only queues a task on the fake clock with its delay; nothing runs until the test
    // calls the task.
    ASSERT_EQ(fake.scheduled.size(), 1u);
    EXPECT_EQ(fake.scheduled[0].delay, 900s);
    fake.advance(900s);
    fake.scheduled[0].task();
    EXPECT_TRUE(logs.take().empty());

    // Used 100 s ago: 800 s left.
    manager->check_in(engine(LocalEngineKind::SenseVoice), V::SenseVoice, A::Cpu, {}, 10);
    fake.advance(100s);
    manager->schedule_idle_eviction();
    ASSERT_EQ(fake.scheduled.size(), 2u);
    // Checked in 100 s before scheduling: 900 − 100 = 800 s left.
    EXPECT_EQ(fake.scheduled[1].delay, 800s);

    // Used again while that task sleeps: the use reschedules and aborts it;
    // even if the old task ran, it would find the engine too fresh.
    fake.advance(700s);
    // This use comes 800 s after the check-in (100 + 700), and the check-in below makes it the new
    // last use.
    auto out = manager->checkout(V::SenseVoice, A::Cpu);
    manager->check_in(std::move(out.engine), V::SenseVoice, A::Cpu, out.facts, std::nullopt);
    manager->schedule_idle_eviction();
    // Scheduling again sets the abort flag of the task still pending and queues a fresh one with
    // the full 900 s.
    EXPECT_TRUE(fake.scheduled[1].aborted->load());
    ASSERT_EQ(fake.scheduled.size(), 3u);
    EXPECT_EQ(fake.scheduled[2].delay, 900s);
    fake.advance(100s);
    // The stale task is run anyway, 100 s after the last use; 100 s is under 900 s, so the engine
    // stays.
    fake.scheduled[1].task();
    EXPECT_TRUE(manager->cached());

    fake.advance(800s);
    record->take();
    // Now 900 s have passed since the last use (100 + 800). That meets the time-out, so the engine
    // is released and one info line reports idle and time-out.
    fake.scheduled[2].task();
    EXPECT_FALSE(manager->cached());
    EXPECT_EQ(record->take(), std::vector<std::string>{"release sensevoice"});
    auto lines = logs.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[local-perf] evicting idle model sense_voice (idle 900s, timeout 900s)"), std::string::npos)
        << lines[0];

    // A zero time-out aborts the pending eviction and starts none.
    manager->schedule_idle_eviction();
    ASSERT_EQ(fake.scheduled.size(), 4u);
    // A zero time-out turns idle eviction off: the next schedule call aborts task 3 and queues
    // nothing, leaving the count at 4.
    manager->set_idle_timeout(0s);
    manager->schedule_idle_eviction();
    EXPECT_TRUE(fake.scheduled[3].aborted->load());
    EXPECT_EQ(fake.scheduled.size(), 4u);
}

TEST_F(ManagerTest, WarmUpRefreshesACachedEngineAndNeverStoresASecond) {
    // begin_warmup returns false when nothing matching is cached, meaning the caller must load;
    // finish_warmup returns true when it stores the loaded engine.
    EXPECT_FALSE(manager->begin_warmup(V::ParakeetTdt, A::Auto));
    EXPECT_TRUE(manager->finish_warmup(engine(LocalEngineKind::Parakeet), 321, V::ParakeetTdt, A::Auto));
    EXPECT_EQ(manager->cached()->load_duration_ms, 321u);
    manager->schedule_idle_eviction();
    ASSERT_EQ(fake.scheduled.size(), 1u);

    fake.advance(600s);
    fake.wall_ms += 600'000;
    // A warm-up that finds the engine cached only refreshes last_used_at_ms; it does not queue a
    // new eviction.
    EXPECT_TRUE(manager->begin_warmup(V::ParakeetTdt, A::Auto));
    EXPECT_EQ(manager->cached()->last_used_at_ms, fake.wall_ms);
    EXPECT_EQ(fake.scheduled.size(), 1u);  // not rescheduled
    // The pending eviction wakes, finds the engine used too recently, ends.
    fake.advance(300s);
    // The original task fires 900 s after scheduling, but the last use was 300 s ago, so it keeps
    // the engine.
    fake.scheduled[0].task();
    EXPECT_TRUE(manager->cached());

    record->take();
    // A second engine for the already cached model is refused and released at once, and the cached
    // facts, such as the 321 ms load, stay.
    EXPECT_FALSE(manager->finish_warmup(engine(LocalEngineKind::Parakeet), 1, V::ParakeetTdt, A::Auto));
    EXPECT_EQ(record->take(), std::vector<std::string>{"release parakeet"});
    EXPECT_EQ(manager->cached()->load_duration_ms, 321u);

    // Another model: the kept engine is released before the load.
    EXPECT_FALSE(manager->begin_warmup(V::WhisperTiny, A::Auto));
    EXPECT_EQ(record->take(), std::vector<std::string>{"release parakeet"});
    EXPECT_FALSE(manager->cached());
}

TEST_F(ManagerTest, LockWaitsOfFiftyMillisecondsOrMoreAreLogged) {
    LogCapture logs(log::Level::info);
    // step sets how much the fake clock moves across each lock acquisition; a 49 ms wait stays
    // silent and 50 ms is the first logged.
    fake.step = 49ms;
    { auto guard = manager->lock_lifecycle("whisper_small", false); }
    EXPECT_TRUE(logs.take().empty());
    fake.step = 50ms;
    { auto guard = manager->lock_lifecycle("whisper_small", false); }
    { auto guard = manager->lock_lifecycle("sense_voice", true); }
    auto lines = logs.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[local-perf] engine lifecycle lock wait: 50ms (model=whisper_small)"), std::string::npos);
    EXPECT_NE(lines[1].find("[local-perf] warmup engine lifecycle lock wait: 50ms (model=sense_voice)"),
              std::string::npos);
}

TEST(LifecycleLock, WaitersAreServedInArrivalOrderAndAGuardCanMove) {
    auto manager = LocalModelManager::create();
    auto first = manager->lock_lifecycle("m", false);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    // The queue length counts the holder as well, so after waiter i has queued the length is i +
    // 2; waiting for that fixes the arrival order.
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            auto guard = manager->lock_lifecycle("m", false);
            std::lock_guard hold(mutex);
            order.push_back(i);
        });
        // Each waiter takes its place in the queue before the next starts.
        while (manager->lifecycle_queue_length() < static_cast<uint64_t>(i) + 2) std::this_thread::sleep_for(1ms);
    }
    // Moving a guard transfers the lock: the moved-from guard owns nothing, so releasing the new
    // one frees the lock exactly once.
    auto moved = std::move(first);
    EXPECT_FALSE(first.owns());
    EXPECT_TRUE(moved.owns());
    moved.release();
    for (auto& t : waiters) t.join();
    // Waiters got the lock in the order they queued, not in whatever order the scheduler woke
    // them.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(LocalThreads, SixTenthsOfTheHardwareWithinFourToEight) {
    // Six tenths of the count, truncated, then clamped to 4..8: 9 → 5.4 → 5, 13 → 7.8 → 7, 14 →
    // 8.4 → 8; 0 and 1 go up to 4.
    const std::vector<std::pair<unsigned, int>> table = {{0, 4}, {1, 4}, {6, 4},  {8, 4},  {9, 5},  {10, 6},
                                                         {11, 6}, {12, 7}, {13, 7}, {14, 8}, {16, 8}, {128, 8}};
    for (auto [n, threads] : table) EXPECT_EQ(local_thread_count(n), threads) << n;
}

TEST(UnixTime, MillisecondsSinceTheEpochAndZeroBefore) {
    using std::chrono::system_clock;
    // Microseconds are truncated to whole milliseconds: …123456 µs → …123 ms.
    EXPECT_EQ(unix_time_ms(system_clock::time_point(1'700'000'000'123'456us)), 1'700'000'000'123u);
    // Times before the epoch give 0 rather than a wrapped unsigned value.
    EXPECT_EQ(unix_time_ms(system_clock::time_point(-5s)), 0u);
}

// A process that keeps an engine with its 900 s eviction pending still ends
// at once when its work is done.
TEST(ManagerExit, APendingEvictionNeverDelaysTheEndOfTheProcess) {
    // The threadsafe style runs the child as a fresh execution of the test binary instead of a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            auto record = std::make_shared<EngineRecord>();
            auto manager = LocalModelManager::create();
            manager->check_in(std::make_unique<FakeEngine>(LocalEngineKind::Whisper, record), V::WhisperTinyEn,
                              A::Auto, {}, 5);
            manager->schedule_idle_eviction();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Twenty seconds is far below the 900 s eviction delay, so a child that exited in time was not
    // held by the pending task.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
}  // namespace sorvanta::local_model
