#pragma once
// Groups many small per-meeting writes into a few transactions: at most 1,000
// meetings or about 50 ms of work each, whichever comes first. Each meeting
// runs in its own SAVEPOINT inside the batch, so one meeting's failure undoes
// only its own writes, and the stored result is the same as with one commit
// per meeting while a write transaction never blocks other programs for long.
#include "features/persistence/sqlite.h"

#include <chrono>
#include <expected>

namespace sorvanta::meetings {

class WriteBatch {
public:
    explicit WriteBatch(persistence::Connection& connection) : connection_(connection) {}
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
    ~WriteBatch();

    // Opens the batch's transaction when none is open.
    std::expected<void, persistence::DatabaseError> begin_unit();
    // Ends one meeting; commits when the batch is full or old enough.
    std::expected<void, persistence::DatabaseError> end_unit();
    // Commits what is open.
    std::expected<void, persistence::DatabaseError> commit();

    persistence::Connection& connection() { return connection_; }

private:
    persistence::Connection& connection_;
    bool open_ = false;
    int units_ = 0;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace sorvanta::meetings
