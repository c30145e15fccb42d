#pragma once
// The records of one Markdown store as a manager holds them for a command,
// changed only as a whole and only under the store's locks: a reader-writer
// lock inside the process and the store's lock file across processes (the
// desktop application and other runs of this program take the same file).
//
// A change takes both locks, reads the store afresh, applies itself to a copy
// of what it read and writes that copy; the records are replaced by the
// written copy only when the change and the write both succeeded, so a change
// that another process made meanwhile is kept, and a refused or failed change
// leaves the file as it was (memory then holds what was read).
#include "features/markdown/store_file.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::markdown {

template <typename Record>
class LockedRecords {
public:
    LockedRecords(std::vector<Record> records, std::filesystem::path lock_file)
        : records_(std::move(records)), lock_file_(std::move(lock_file)) {}
    LockedRecords(LockedRecords&& other) noexcept {
        std::unique_lock lock(other.mutex_);
        records_ = std::move(other.records_);
        lock_file_ = std::move(other.lock_file_);
    }
    LockedRecords& operator=(LockedRecords&&) = delete;

    // The first record whose `id` is `id`.
    std::optional<Record> first_with_id(std::string_view id) const {
        std::shared_lock lock(mutex_);
        for (const Record& record : records_)
            if (record.id == id) return record;
        return std::nullopt;
    }

    std::vector<Record> copy() const {
        std::shared_lock lock(mutex_);
        return records_;
    }

    // Calls `visit` with the records, under the read lock and without
    // copying them; returns what it returns.
    template <typename Visit>
    auto visit(Visit&& visit) const {
        std::shared_lock lock(mutex_);
        return std::forward<Visit>(visit)(std::span<const Record>(records_));
    }

    // Under both locks: `read()` (an expected<vector<Record>, std::string>)
    // gives the records as stored now; `change(records&)` returns an expected
    // value; when it holds a value, `write(const records&)` (an
    // expected<void, std::string>) stores the changed records and they are
    // kept. Returns what `change` returned, or the lock's, the read's or the
    // write's error.
    template <typename Read, typename Change, typename Write>
    auto update(Read&& read, Change&& change, Write&& write)
        -> decltype(change(std::declval<std::vector<Record>&>())) {
        std::unique_lock lock(mutex_);
        auto file_lock = lock_store(lock_file_);
        if (!file_lock) return std::unexpected(std::move(file_lock.error()));
        auto stored = read();
        if (!stored) return std::unexpected(std::move(stored.error()));
        records_ = std::move(*stored);
        std::vector<Record> next = records_;
        auto result = change(next);
        if (!result) return result;
        if (auto written = write(std::as_const(next)); !written) return std::unexpected(std::move(written.error()));
        records_ = std::move(next);
        return result;
    }

private:
    mutable std::shared_mutex mutex_;
    std::vector<Record> records_;
    std::filesystem::path lock_file_;
};

}  // namespace sorvanta::markdown
