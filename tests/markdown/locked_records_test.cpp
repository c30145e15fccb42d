// A store's records change only as a whole, under the store's lock file,
// applied to what is stored at the time.
#include "features/markdown/locked_records.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace sorvanta::markdown {
namespace {

// Minimal record type; its defaulted equality lets the tests compare whole vectors of records.
struct Item {
    std::string id;
    int value = 0;
    bool operator==(const Item&) const = default;
};

using Result = std::expected<int, std::string>;
using Items = std::vector<Item>;

TEST(LockedRecords, AChangeWorksOnWhatIsStoredAndIsKeptOnlyWhenWritten) {
    test::TempDir dir;
    // The "file": what another process may have changed since loading.
    Items stored = {{"a", 1}, {"b", 2}, {"a", 3}};
    LockedRecords<Item> records(stored, dir / "store.lock");
    // The first record with a matching id wins, so "a" gives 1, not 3.
    EXPECT_EQ(records.first_with_id("a")->value, 1);
    EXPECT_FALSE(records.first_with_id("c").has_value());

    auto read = [&]() -> std::expected<Items, std::string> { return stored; };
    auto write_ok = [&](const Items& items) -> std::expected<void, std::string> {
        stored = items;
        return {};
    };
    auto write_fails = [](const Items&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("disk full"));
    };
    auto append = [](Items& items) -> Result {
        items.push_back({"new", 7});
        return 7;
    };
    auto refuse = [](Items& items) -> Result {
        items.clear();
        return std::unexpected(std::string("no"));
    };

    // update reads the stored records, lets the change edit them, and writes only when the change
    // returns a value. The change's own error comes back unchanged.
    EXPECT_EQ(records.update(read, refuse, write_ok).error(), "no");
    EXPECT_EQ(stored.size(), 3u);  // nothing is written for a refused change
    // A failed write is reported, and the in-memory records stay as they were before the update.
    EXPECT_EQ(records.update(read, append, write_fails).error(), "disk full");
    EXPECT_EQ(records.copy(), stored);

    // Another process added a record after loading: the change keeps it.
    stored.push_back({"theirs", 5});
    // After a successful write, the in-memory copy matches what was written, including the record
    // the loaded copy never had.
    EXPECT_EQ(records.update(read, append, write_ok).value(), 7);
    EXPECT_EQ(stored, (Items{{"a", 1}, {"b", 2}, {"a", 3}, {"theirs", 5}, {"new", 7}}));
    EXPECT_EQ(records.copy(), stored);

    auto unreadable = []() -> std::expected<Items, std::string> { return std::unexpected(std::string("damaged")); };
    // A read error stops the update before the change runs, so nothing is appended.
    EXPECT_EQ(records.update(unreadable, append, write_ok).error(), "damaged");
    EXPECT_EQ(stored.size(), 5u);

    LockedRecords<Item> moved(std::move(records));
    EXPECT_EQ(moved.copy(), stored);
}

TEST(LockedRecords, AChangeWaitsForTheLockFile) {
    test::TempDir dir;
    LockedRecords<Item> records({}, dir / "store.lock");
    // A zero timeout tries only once. This holder keeps the lock until the other thread replaces
    // it.
    auto held = platform::FileLock::acquire(dir / "store.lock", std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error();
    std::atomic<bool> written = false;
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Nothing is written while another holder has the lock.
        EXPECT_FALSE(written);
        // Replacing the held lock with an error destroys it, which frees the file and lets the
        // waiting update continue.
        held = std::unexpected(std::string("released"));
    });
    auto result = records.update([]() -> std::expected<Items, std::string> { return Items{}; },
                                 [](Items& items) -> Result {
                                     items.push_back({"x", 1});
                                     return 1;
                                 },
                                 [&](const Items&) -> std::expected<void, std::string> {
                                     written = true;
                                     return {};
                                 });
    // Joined before the checks, so written is read only after the releaser's own assertion has
    // run.
    releaser.join();
    EXPECT_TRUE(result) << result.error();
    EXPECT_TRUE(written);
}

}  // namespace
}  // namespace sorvanta::markdown
