// A store's records change only as a whole.
#include "features/markdown/locked_records.h"

#include <gtest/gtest.h>

namespace sorvanta::markdown {
namespace {

struct Item {
    std::string id;
    int value = 0;
    bool operator==(const Item&) const = default;
};

using Result = std::expected<int, std::string>;

TEST(LockedRecords, KeepsAChangeOnlyWhenItAndTheWriteSucceed) {
    LockedRecords<Item> records({{"a", 1}, {"b", 2}, {"a", 3}});
    EXPECT_EQ(records.first_with_id("a")->value, 1);
    EXPECT_FALSE(records.first_with_id("c").has_value());

    std::vector<Item> written;
    auto write_ok = [&](const std::vector<Item>& items) -> std::expected<void, std::string> {
        written = items;
        return {};
    };
    auto write_fails = [](const std::vector<Item>&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("disk full"));
    };
    auto bump = [](std::vector<Item>& items) -> Result {
        items.front().value = 10;
        return 10;
    };
    auto refuse = [](std::vector<Item>& items) -> Result {
        items.clear();
        return std::unexpected(std::string("no"));
    };

    EXPECT_EQ(records.update(refuse, write_ok).error(), "no");
    EXPECT_TRUE(written.empty());  // nothing is written for a refused change
    EXPECT_EQ(records.update(bump, write_fails).error(), "disk full");
    EXPECT_EQ(records.copy(), (std::vector<Item>{{"a", 1}, {"b", 2}, {"a", 3}}));

    EXPECT_EQ(records.update(bump, write_ok).value(), 10);
    EXPECT_EQ(records.copy(), written);
    EXPECT_EQ(records.first_with_id("a")->value, 10);

    LockedRecords<Item> moved(std::move(records));
    EXPECT_EQ(moved.copy(), written);
}

}  // namespace
}  // namespace sorvanta::markdown
