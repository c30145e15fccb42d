#pragma once
// The local-model manager: keeps at most one loaded engine between calls,
// lets one engine load or run proceed at a time (the lifecycle lock, served
// first come, first served), and releases a kept engine nobody used for its
// idle time-out. Shared (std::shared_ptr) by the providers that use it and by
// its own pending eviction.
#include "features/local_model/accelerators.h"
#include "features/local_model/catalogue.h"
#include "features/local_model/engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace sorvanta::local_model {

// Clocks and the timer the manager and the local jobs use; tests replace them.
struct LocalClock {
    using Instant = std::chrono::steady_clock::time_point;
    std::function<Instant()> now;
    std::function<uint64_t()> unix_time_ms;
    // Runs `task` once after `delay` and returns a function that aborts it.
    // A pending task never delays the end of the process.
    std::function<std::function<void()>(std::chrono::nanoseconds delay, std::function<void()> task)> schedule;

    static LocalClock system();
};

// The system clock as whole milliseconds since the Unix epoch, saturating;
// 0 before the epoch.
uint64_t unix_time_ms();
uint64_t unix_time_ms(std::chrono::system_clock::time_point t);

class LocalModelManager : public std::enable_shared_from_this<LocalModelManager> {
public:
    static constexpr std::chrono::seconds kDefaultIdleTimeout{900};

    static std::shared_ptr<LocalModelManager> create(std::chrono::nanoseconds idle_timeout = kDefaultIdleTimeout,
                                                     LocalClock clock = LocalClock::system());
    LocalModelManager(const LocalModelManager&) = delete;
    LocalModelManager& operator=(const LocalModelManager&) = delete;

    // Holding the lifecycle lock. Movable, so a blocking job can own it and
    // keep the lock until the job really ends even if its caller gave up.
    class LifecycleGuard {
    public:
        LifecycleGuard() = default;
        LifecycleGuard(LifecycleGuard&& other) noexcept;
        LifecycleGuard& operator=(LifecycleGuard&& other) noexcept;
        ~LifecycleGuard();
        void release();
        bool owns() const { return static_cast<bool>(lock_); }

    private:
        friend class LocalModelManager;
        struct Lock;
        explicit LifecycleGuard(std::shared_ptr<Lock> lock) : lock_(std::move(lock)) {}
        std::shared_ptr<Lock> lock_;
    };

    // Waits for the lifecycle lock; a wait of 50 ms or more is logged.
    LifecycleGuard lock_lifecycle(std::string_view model_id, bool warmup);
    // How many callers hold or wait for the lifecycle lock (for tests).
    uint64_t lifecycle_queue_length() const;

    // What a transcription needs to put a cached engine back.
    struct CheckoutFacts {
        bool hit = false;
        uint64_t loaded_at_ms = 0;
        uint64_t load_duration_ms = 0;
    };
    struct Checkout {
        EnginePtr engine;  // set on a hit only
        CheckoutFacts facts;
    };
    // Empties the cache; hands back its engine when variant and accelerator
    // both match, else releases it. Call while holding the lifecycle lock.
    Checkout checkout(LocalModelVariant variant, LocalModelAccelerator accelerator);
    // Keeps the engine of a successful transcription and clears `pending`.
    void check_in(EnginePtr engine, LocalModelVariant variant, LocalModelAccelerator accelerator,
                  const CheckoutFacts& facts, std::optional<uint64_t> job_load_ms);
    void clear_pending();
    // True when the engine is already cached (it is refreshed); otherwise the
    // cache is emptied for a load.
    bool begin_warmup(LocalModelVariant variant, LocalModelAccelerator accelerator);
    // Stores a freshly loaded engine unless an equal one is cached already;
    // true when stored.
    bool finish_warmup(EnginePtr engine, uint64_t load_ms, LocalModelVariant variant,
                       LocalModelAccelerator accelerator);

    // Replaces the pending eviction by one that fits the cache now.
    void schedule_idle_eviction();
    // The eviction task's body.
    static void evict_idle_model(const std::shared_ptr<LocalModelManager>& manager, std::chrono::nanoseconds delay,
                                 std::chrono::nanoseconds timeout);
    // Tells the desktop application's window about a cache change; this
    // program has no window, so nothing leaves the process.
    void emit_local_model_cache_changed() const {}

    // True while a download of the variant's files runs (never in this program).
    bool download_in_progress(LocalModelVariant variant) const;
    void set_idle_timeout(std::chrono::nanoseconds timeout);
    const LocalClock& clock() const { return clock_; }

    // Observations for the callers' decisions and for tests.
    struct CacheView {
        LocalModelVariant variant;
        LocalModelAccelerator accelerator;
        LocalClock::Instant last_used;
        uint64_t loaded_at_ms;
        uint64_t load_duration_ms;
        uint64_t last_used_at_ms;
    };
    std::optional<CacheView> cached() const;
    bool has_pending() const;

private:
    LocalModelManager(std::chrono::nanoseconds idle_timeout, LocalClock clock);

    struct CachedEngine {
        EnginePtr engine;
        LocalClock::Instant last_used;
        uint64_t loaded_at_ms = 0;
        uint64_t load_duration_ms = 0;
        uint64_t last_used_at_ms = 0;
        LocalModelAccelerator accelerator{};
        LocalModelVariant variant{};
    };
    struct Pending {
        LocalClock::Instant taken_at;
        uint64_t loaded_at_ms = 0;
        uint64_t load_duration_ms = 0;
        uint64_t last_used_at_ms = 0;
        LocalModelVariant variant{};
        LocalModelAccelerator accelerator{};
    };

    LocalClock clock_;
    mutable std::mutex cache_mutex_;
    std::optional<CachedEngine> cache_;
    mutable std::mutex pending_mutex_;
    std::optional<Pending> pending_;
    std::shared_ptr<LifecycleGuard::Lock> lifecycle_;
    mutable std::mutex timeout_mutex_;
    std::chrono::nanoseconds idle_timeout_;
    mutable std::mutex eviction_mutex_;
    std::function<void()> abort_eviction_;  // empty when no eviction is pending
};

// The local provider's thread count for `hardware_threads` reported threads
// (0: unknown): 4, or 6/10 of them within 4..8.
int local_thread_count(unsigned hardware_threads);

}  // namespace sorvanta::local_model
