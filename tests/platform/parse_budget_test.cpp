#include "platform/json/parse_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvanta::platform::json {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Waits until `done()` holds; false after a deadline far beyond any wait
// the budget causes (a reader that never got its share).
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A reader on a thread of its own: takes a share of `bytes` and holds it
// until released.
class Reader {
public:
    explicit Reader(std::size_t bytes)
        : thread_([this, bytes] {
              ParseShare share(bytes);
              admitted_ = true;
              std::unique_lock lock(mutex_);
              released_changed_.wait(lock, [this] { return released_; });
          }) {}
    ~Reader() {
        release();
        thread_.join();
    }
    bool admitted() const { return admitted_; }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_changed_.notify_all();
    }

private:
    std::atomic<bool> admitted_{false};
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
    std::thread thread_;
};

TEST(ParseShare, ReadersShareOneBudgetAndWaitOnlyForRoom) {
    ASSERT_EQ(ParseShare::held(), 0u);
    // Two that fit together are read at once.
    auto a = std::make_unique<Reader>(kParseBudgetBytes / 2);
    auto b = std::make_unique<Reader>(kParseBudgetBytes / 2 - 1);
    ASSERT_TRUE(eventually([&] { return a->admitted() && b->admitted(); }));
    // One that does not fit waits ...
    auto c = std::make_unique<Reader>(2);
    ASSERT_TRUE(eventually([] { return ParseShare::waiting() == 1; }));
    EXPECT_FALSE(c->admitted());
    // ... while a small one that fits does not wait behind it.
    auto small = std::make_unique<Reader>(1);
    ASSERT_TRUE(eventually([&] { return small->admitted(); }));
    EXPECT_EQ(ParseShare::held(), kParseBudgetBytes);
    EXPECT_FALSE(c->admitted());
    // Room made, the waiting one is read.
    a.reset();
    ASSERT_TRUE(eventually([&] { return c->admitted(); }));
    EXPECT_EQ(ParseShare::waiting(), 0u);

    // A text larger than the budget waits for all of it, and then holds all of it.
    auto huge = std::make_unique<Reader>(64 * kMiB);
    ASSERT_TRUE(eventually([] { return ParseShare::waiting() == 1; }));
    b.reset();
    small.reset();
    EXPECT_FALSE(huge->admitted());
    c.reset();
    ASSERT_TRUE(eventually([&] { return huge->admitted(); }));
    EXPECT_EQ(ParseShare::held(), kParseBudgetBytes);
    huge.reset();
    EXPECT_EQ(ParseShare::held(), 0u);
}

}  // namespace
}  // namespace sorvanta::platform::json
