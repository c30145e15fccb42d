/*
 * Keeps at most one loaded engine under cache_mutex_, a pending record for an engine that a cache
 * hit handed out, and a ticket lock that serves loads and runs in arrival order. A transcription
 * takes a ticket and calls checkout; after its job it calls check_in or clear_pending, then
 * releases. A warm-up pairs begin_warmup with finish_warmup instead. Afterwards,
 * schedule_idle_eviction arms one clock timer that drops the engine once it has sat unused for the
 * idle timeout. Cached engines are released outside cache_mutex_.
 */
#include "features/local_model/model_manager.h"

#include "platform/log.h"
#include "platform/runtime.h"

#include <algorithm>
#include <limits>

namespace sorvanta::local_model {
namespace {

constexpr const char* kTarget = "sorvanta::local_model::manager";

double millis(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }
double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

uint64_t unix_time_ms(std::chrono::system_clock::time_point t) {
    auto since = t.time_since_epoch();
    // Times before the epoch clamp to 0 instead of wrapping round as unsigned.
    if (since.count() < 0) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return static_cast<uint64_t>(ms);
}

uint64_t unix_time_ms() { return unix_time_ms(std::chrono::system_clock::now()); }

LocalClock LocalClock::system() {
    return LocalClock{
        .now = [] { return std::chrono::steady_clock::now(); },
        .unix_time_ms = [] { return local_model::unix_time_ms(); },
        .schedule =
            [](std::chrono::nanoseconds delay, std::function<void()> task) -> std::function<void()> {
            // Negative delays become zero and nanoseconds round up, so a 1,500,000 ns delay fires
            // after 2 ms, never early.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::nanoseconds::zero()));
            // The timer runs on a detached thread: a pending eviction never
            // keeps the process alive after its command has ended.
            auto timer = std::make_shared<platform::Timer>(platform::Timer::after(ms, std::move(task)));
            // The canceller keeps the timer alive through its shared pointer.
            return [timer] { timer->cancel(); };
        },
    };
}

// ---- the lifecycle lock: a ticket lock, so waiters are served in order

struct LocalModelManager::LifecycleGuard::Lock {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t next_ticket = 0;
    uint64_t serving = 0;
};

LocalModelManager::LifecycleGuard::LifecycleGuard(LifecycleGuard&& other) noexcept : lock_(std::move(other.lock_)) {}

LocalModelManager::LifecycleGuard& LocalModelManager::LifecycleGuard::operator=(LifecycleGuard&& other) noexcept {
    if (this != &other) {
        release();
        lock_ = std::move(other.lock_);
    }
    return *this;
}

LocalModelManager::LifecycleGuard::~LifecycleGuard() { release(); }

// Moved-from and already-released guards hold no lock, so release and the destructor never advance
// serving twice for one ticket.
void LocalModelManager::LifecycleGuard::release() {
    if (!lock_) return;
    {
        std::lock_guard hold(lock_->mutex);
        ++lock_->serving;
    }
    // Every waiter is woken because each checks its own ticket; only the one whose ticket now
    // equals serving goes on.
    lock_->cv.notify_all();
    lock_.reset();
}

LocalModelManager::LifecycleGuard LocalModelManager::lock_lifecycle(std::string_view model_id, bool warmup) {
    auto started = clock_.now();
    {
        std::unique_lock hold(lifecycle_->mutex);
        const auto ticket = lifecycle_->next_ticket++;
        // For example, with serving at 3 and next_ticket at 5, this call takes ticket 5 and
        // proceeds after two releases.
        lifecycle_->cv.wait(hold, [&] { return lifecycle_->serving == ticket; });
    }
    auto waited = millis(clock_.now() - started);
    // Waits under 50 ms are not logged.
    if (waited >= 50.0) {
        if (warmup)
            SV_LOG_INFO(kTarget, "[local-perf] warmup engine lifecycle lock wait: {:.0f}ms (model={})", waited, model_id);
        else
            SV_LOG_INFO(kTarget, "[local-perf] engine lifecycle lock wait: {:.0f}ms (model={})", waited, model_id);
    }
    return LifecycleGuard(lifecycle_);
}

uint64_t LocalModelManager::lifecycle_queue_length() const {
    std::lock_guard hold(lifecycle_->mutex);
    // Counts the holder plus every waiter; 0 when nobody holds the lock.
    return lifecycle_->next_ticket - lifecycle_->serving;
}

// ---- the manager

LocalModelManager::LocalModelManager(std::chrono::nanoseconds idle_timeout, LocalClock clock)
    : clock_(std::move(clock)),
      lifecycle_(std::make_shared<LifecycleGuard::Lock>()),
      idle_timeout_(idle_timeout) {}

std::shared_ptr<LocalModelManager> LocalModelManager::create(std::chrono::nanoseconds idle_timeout, LocalClock clock) {
    return std::shared_ptr<LocalModelManager>(new LocalModelManager(idle_timeout, std::move(clock)));
}

// The cache is emptied whether or not it matches. A hit hands the engine to the caller alone, and
// a miss returns an empty engine for the job to load.
LocalModelManager::Checkout LocalModelManager::checkout(LocalModelVariant variant, LocalModelAccelerator accelerator) {
    std::optional<CachedEngine> taken;
    {
        std::lock_guard hold(cache_mutex_);
        taken.swap(cache_);
    }
    if (!taken) {
        SV_LOG_DEBUG(kTarget, "[local-perf] cache MISS for {}", as_str(variant));
        return {};
    }
    if (taken->variant != variant || taken->accelerator != accelerator) {
        SV_LOG_DEBUG(kTarget, "[local-perf] cache MISS for {}", as_str(variant));
        // Another model or accelerator: release it before any new load starts.
        taken.reset();
        emit_local_model_cache_changed();
        return {};
    }
    SV_LOG_DEBUG(kTarget, "[local-perf] cache HIT for {}", as_str(variant));
    Checkout out;
    out.engine = std::move(taken->engine);
    out.facts = {.hit = true, .loaded_at_ms = taken->loaded_at_ms, .load_duration_ms = taken->load_duration_ms};
    {
        // The pending record keeps the taken engine's facts visible while it is out, until
        // check_in or clear_pending removes it.
        std::lock_guard hold(pending_mutex_);
        pending_ = Pending{.taken_at = clock_.now(),
                           .loaded_at_ms = taken->loaded_at_ms,
                           .load_duration_ms = taken->load_duration_ms,
                           .last_used_at_ms = clock_.unix_time_ms(),
                           .variant = variant,
                           .accelerator = accelerator};
    }
    emit_local_model_cache_changed();
    return out;
}

void LocalModelManager::check_in(EnginePtr engine, LocalModelVariant variant, LocalModelAccelerator accelerator,
                                 const CheckoutFacts& facts, std::optional<uint64_t> job_load_ms) {
    const auto now = clock_.now();
    const auto wall = clock_.unix_time_ms();
    // A hit keeps the original load time and duration. A miss records now and the job's load time,
    // or 0 when the job reported none.
    const uint64_t loaded_at = facts.hit ? facts.loaded_at_ms : wall;
    const uint64_t load_duration = facts.hit ? facts.load_duration_ms : job_load_ms.value_or(0);
    std::optional<CachedEngine> replaced;
    {
        std::lock_guard hold(cache_mutex_);
        replaced.swap(cache_);
        cache_ = CachedEngine{.engine = std::move(engine),
                              .last_used = now,
                              .loaded_at_ms = loaded_at,
                              .load_duration_ms = load_duration,
                              .last_used_at_ms = wall,
                              .accelerator = accelerator,
                              .variant = variant};
    }
    replaced.reset();  // outside the cache mutex: releasing a model takes time
    std::lock_guard hold(pending_mutex_);
    pending_.reset();
}

void LocalModelManager::clear_pending() {
    bool had = false;
    {
        std::lock_guard hold(pending_mutex_);
        had = pending_.has_value();
        pending_.reset();
    }
    if (had) emit_local_model_cache_changed();
}

bool LocalModelManager::begin_warmup(LocalModelVariant variant, LocalModelAccelerator accelerator) {
    bool cached_already = false;
    {
        std::lock_guard hold(cache_mutex_);
        // Refreshing last_used makes the next eviction schedule count idleness from this warm-up.
        if (cache_ && cache_->variant == variant && cache_->accelerator == accelerator) {
            cache_->last_used_at_ms = clock_.unix_time_ms();
            cache_->last_used = clock_.now();
            cached_already = true;
        }
    }
    if (cached_already) {
        emit_local_model_cache_changed();
        return true;
    }
    // Any other cached engine is released before the warm-up loads, so the old model is freed
    // before the new load begins.
    std::optional<CachedEngine> taken;
    {
        std::lock_guard hold(cache_mutex_);
        taken.swap(cache_);
    }
    taken.reset();
    emit_local_model_cache_changed();
    return false;
}

bool LocalModelManager::finish_warmup(EnginePtr engine, uint64_t load_ms, LocalModelVariant variant,
                                      LocalModelAccelerator accelerator) {
    // Engines are released outside the cache mutex: freeing a model takes time.
    std::optional<CachedEngine> replaced;
    bool stored = false;
    {
        std::lock_guard hold(cache_mutex_);
        // When the cache already holds this variant and accelerator, it is kept and the engine
        // passed in is released as this function returns.
        if (!(cache_ && cache_->variant == variant && cache_->accelerator == accelerator)) {
            const auto wall = clock_.unix_time_ms();
            replaced.swap(cache_);
            cache_ = CachedEngine{.engine = std::move(engine),
                                  .last_used = clock_.now(),
                                  .loaded_at_ms = wall,
                                  .load_duration_ms = load_ms,
                                  .last_used_at_ms = wall,
                                  .accelerator = accelerator,
                                  .variant = variant};
            stored = true;
        }
    }
    return stored;
}

void LocalModelManager::schedule_idle_eviction() {
    std::chrono::nanoseconds timeout;
    {
        std::lock_guard hold(timeout_mutex_);
        timeout = idle_timeout_;
    }
    // A zero timeout turns eviction off: any armed timer is cancelled and none is armed.
    std::chrono::nanoseconds delay = timeout;
    if (timeout != std::chrono::nanoseconds::zero()) {
        std::lock_guard hold(cache_mutex_);
        if (cache_) {
            auto idle = clock_.now() - cache_->last_used;
            // The delay is what remains of the timeout. For example, a 300 s timeout with 120 s
            // already idle gives 180 s, and an engine idle past the timeout is evicted at once.
            delay = idle >= timeout ? std::chrono::nanoseconds::zero()
                                    : std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - idle);
        }
    }
    std::lock_guard hold(eviction_mutex_);
    // At most one timer is armed; the previous one is cancelled before a new one is scheduled.
    if (abort_eviction_) {
        abort_eviction_();
        abort_eviction_ = nullptr;
    }
    if (timeout != std::chrono::nanoseconds::zero()) {
        // The task keeps the manager alive until it has run.
        abort_eviction_ = clock_.schedule(delay, [self = shared_from_this(), delay, timeout] {
            evict_idle_model(self, delay, timeout);
        });
    }
}

void LocalModelManager::evict_idle_model(const std::shared_ptr<LocalModelManager>& manager,
                                         std::chrono::nanoseconds /*delay: already slept by the timer*/,
                                         std::chrono::nanoseconds timeout) {
    std::optional<CachedEngine> taken;
    {
        std::lock_guard hold(manager->cache_mutex_);
        if (manager->cache_) {
            // Idleness is measured again when the timer fires. An engine checked in since
            // scheduling has a fresh last_used and stays cached.
            auto idle = manager->clock_.now() - manager->cache_->last_used;
            if (idle >= timeout) {
                SV_LOG_INFO(kTarget, "[local-perf] evicting idle model {} (idle {:.0f}s, timeout {:.0f}s)",
                            as_str(manager->cache_->variant), seconds(idle), seconds(timeout));
                taken.swap(manager->cache_);
            }
        }
    }
    if (taken) {
        taken.reset();
        manager->emit_local_model_cache_changed();
    }
}

bool LocalModelManager::download_in_progress(LocalModelVariant) const { return false; }

void LocalModelManager::set_idle_timeout(std::chrono::nanoseconds timeout) {
    std::lock_guard hold(timeout_mutex_);
    idle_timeout_ = timeout;
}

std::optional<LocalModelManager::CacheView> LocalModelManager::cached() const {
    std::lock_guard hold(cache_mutex_);
    if (!cache_) return std::nullopt;
    // Copies the facts under the mutex, so callers never touch the engine itself.
    return CacheView{cache_->variant,         cache_->accelerator,     cache_->last_used,
                     cache_->loaded_at_ms,    cache_->load_duration_ms, cache_->last_used_at_ms};
}

bool LocalModelManager::has_pending() const {
    std::lock_guard hold(pending_mutex_);
    return pending_.has_value();
}

// Takes 60% of the hardware threads, clamped to 4..8. For example, 12 threads give 7, 4 threads
// give 4 (share 2) and 32 give 8; 0 means unknown and gives 4.
int local_thread_count(unsigned hardware_threads) {
    if (hardware_threads == 0) return 4;
    const auto share = static_cast<int>(static_cast<uint64_t>(hardware_threads) * 6 / 10);
    return std::max(4, std::min(8, share));
}

}  // namespace sorvanta::local_model
