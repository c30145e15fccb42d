#include "platform/json/parse_budget.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace sorvanta::platform::json {
namespace {

struct Budget {
    std::mutex mutex;
    std::condition_variable freed;
    std::size_t held = 0;
    std::size_t waiting = 0;
};

// Created on first use and never destroyed: detached worker threads may
// still read an answer while the process exits.
Budget& budget() {
    static Budget* const state = new Budget;
    return *state;
}

}  // namespace

ParseShare::ParseShare(std::size_t text_bytes) : bytes_(std::min(text_bytes, kParseBudgetBytes)) {
    auto& b = budget();
    std::unique_lock lock(b.mutex);
    if (b.held + bytes_ > kParseBudgetBytes) {
        ++b.waiting;
        b.freed.wait(lock, [&] { return b.held + bytes_ <= kParseBudgetBytes; });
        --b.waiting;
    }
    b.held += bytes_;
}

ParseShare::~ParseShare() {
    auto& b = budget();
    {
        std::lock_guard lock(b.mutex);
        b.held -= bytes_;
    }
    // Waiters want different amounts: each checks for itself.
    b.freed.notify_all();
}

std::size_t ParseShare::waiting() {
    auto& b = budget();
    std::lock_guard lock(b.mutex);
    return b.waiting;
}

std::size_t ParseShare::held() {
    auto& b = budget();
    std::lock_guard lock(b.mutex);
    return b.held;
}

}  // namespace sorvanta::platform::json
