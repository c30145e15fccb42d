/*
 * Groups per-meeting units of writes into shared `BEGIN IMMEDIATE` transactions. `begin_unit`
 * opens one only when none is open. `end_unit` counts the units and commits at 1000 units or 50 ms
 * of age. The destructor commits whatever is still open.
 */
#include "features/meetings/write_batch.h"

namespace sorvanta::meetings {
namespace {

constexpr int kMaxUnits = 1000;
constexpr auto kMaxAge = std::chrono::milliseconds(50);

}  // namespace

WriteBatch::~WriteBatch() { (void)commit(); }

std::expected<void, persistence::DatabaseError> WriteBatch::begin_unit() {
    if (open_) return {};
    if (auto begun = connection_.execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    open_ = true;
    units_ = 0;
    started_ = std::chrono::steady_clock::now();
    return {};
}

std::expected<void, persistence::DatabaseError> WriteBatch::end_unit() {
    ++units_;
    // Age is measured from the `BEGIN`, so a batch of slow units commits after the first unit that
    // ends past 50 ms.
    if (units_ >= kMaxUnits || std::chrono::steady_clock::now() - started_ >= kMaxAge) return commit();
    return {};
}

std::expected<void, persistence::DatabaseError> WriteBatch::commit() {
    if (!open_) return {};
    // `open_` is cleared before `COMMIT`, so even after a failed commit and `ROLLBACK` the next
    // `begin_unit` starts a new transaction.
    open_ = false;
    if (auto done = connection_.execute("COMMIT"); !done) {
        (void)connection_.execute("ROLLBACK");
        return std::unexpected(done.error());
    }
    return {};
}

}  // namespace sorvanta::meetings
