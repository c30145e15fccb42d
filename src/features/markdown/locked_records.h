#pragma once
// The records of one Markdown store as a manager holds them for a command:
// behind one reader-writer lock, changed only as a whole. A change works on
// a copy taken under the write lock; the copy replaces the records only after
// the change and the file write both succeeded, so a refused or failed change
// leaves memory as it was, and the writes of one store never overlap.
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::markdown {

template <typename Record>
class LockedRecords {
public:
    explicit LockedRecords(std::vector<Record> records) : records_(std::move(records)) {}
    LockedRecords(LockedRecords&& other) noexcept {
        std::unique_lock lock(other.mutex_);
        records_ = std::move(other.records_);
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

    // `change(records&)` returns an expected value; when it holds a value,
    // `write(const records&)` (an expected<void, std::string>) stores the
    // changed records and they are kept. Returns what `change` returned, or
    // the write's error.
    template <typename Change, typename Write>
    auto update(Change&& change, Write&& write) -> decltype(change(std::declval<std::vector<Record>&>())) {
        std::unique_lock lock(mutex_);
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
};

}  // namespace sorvanta::markdown
