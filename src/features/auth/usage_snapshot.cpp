/*
 * Keeps one process-wide flag in a function-local static: arm_usage_snapshot sets it,
 * usage_snapshot_armed reads it, and only the test reset clears it.
 */
#include "features/auth/usage_snapshot.h"

#include <atomic>

namespace sorvanta::auth {

namespace {

std::atomic<bool>& usage_snapshot_fresh() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace

void arm_usage_snapshot() { usage_snapshot_fresh().store(true, std::memory_order_relaxed); }

bool usage_snapshot_armed() { return usage_snapshot_fresh().load(std::memory_order_relaxed); }

void reset_usage_snapshot_for_tests() { usage_snapshot_fresh().store(false, std::memory_order_relaxed); }

}  // namespace sorvanta::auth
