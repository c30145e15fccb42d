#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The flags of the mapping that holds `address`, from /proc/self/smaps.
std::string mapping_flags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2 && line.find(':') > line.find(' ')) {
            inside = begin <= at && at < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line.substr(8) + " ";
        }
    }
    return {};
}

bool huge_pages_on_request() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("[never]") == std::string::npos && !text.str().empty();
}

TEST(Heap, BlocksAllocatedAfterwardsOnAnyThreadLieInMemoryMarkedForHugePages) {
    if (!huge_pages_on_request()) GTEST_SKIP() << "transparent huge pages are off on this system";
    // In a fresh child of its own (the allocator's settings hold only for
    // heaps made after them), so the rest of the suite keeps its defaults.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sorvanta::platform::configure_heap();
            // Records (what is left of the heap from before comes first) and
            // a buffer of a few megabytes, the size of a large store file,
            // come from the marked heap.
            std::vector<std::unique_ptr<char[]>> records;
            for (int i = 0; i < 2000; ++i) records.push_back(std::make_unique<char[]>(200));
            auto buffer = std::make_unique<char[]>(std::size_t{6} << 20);
            // So do the records a worker thread builds.
            bool worker_ok = false;
            std::thread([&] {
                std::vector<std::unique_ptr<char[]>> built;
                for (int i = 0; i < 2000; ++i) built.push_back(std::make_unique<char[]>(200));
                worker_ok = mapping_flags(built.back().get()).find(" hg ") != std::string::npos;
            }).join();
            const bool ok = worker_ok && mapping_flags(records.back().get()).find(" hg ") != std::string::npos &&
                            mapping_flags(buffer.get() + (std::size_t{6} << 20) - 1).find(" hg ") != std::string::npos;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(Heap, ALargeBufferAskedForHugePagesIsMarkedForThemInside) {
    if (!huge_pages_on_request()) GTEST_SKIP() << "transparent huge pages are off on this system";
    // Beyond the heap's largest block: a mapping of its own, as a long
    // recording's samples are.
    constexpr std::size_t kBytes = std::size_t{96} << 20;
    std::vector<int16_t> samples;
    samples.reserve(kBytes / sizeof(int16_t));
    const char* data = reinterpret_cast<const char*>(samples.data());
    ASSERT_EQ(mapping_flags(data + kBytes / 2).find(" hg "), std::string::npos);
    sorvanta::platform::prefer_huge_pages(samples.data(), kBytes);
    for (std::size_t at : {std::size_t{4} << 20, kBytes / 2, kBytes - (std::size_t{4} << 20)})
        EXPECT_NE(mapping_flags(data + at).find(" hg "), std::string::npos) << at;
    // Nothing outside the buffer is touched.
    EXPECT_EQ(mapping_flags(data - 1).find(" hg "), std::string::npos);
}

// After room is made, the small blocks and the large arrays of a big value
// come from heap memory marked for huge pages, not from mappings of their own.
TEST(Heap, ReservedRoomServesSmallAndLargeBlocksFromMarkedHeap) {
    if (!huge_pages_on_request()) GTEST_SKIP() << "transparent huge pages are off on this system";
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sorvanta::platform::configure_heap();
            sorvanta::platform::reserve_heap(std::size_t{512} << 20);
            std::vector<std::unique_ptr<char[]>> records;
            for (int i = 0; i < 400000; ++i) records.push_back(std::make_unique<char[]>(200));
            constexpr std::size_t kLarge = std::size_t{48} << 20;  // past the largest block the heap serves alone
            auto array = std::make_unique<char[]>(kLarge);
            const bool ok = mapping_flags(records.back().get()).find(" hg ") != std::string::npos &&
                            mapping_flags(array.get() + kLarge / 2).find(" hg ") != std::string::npos;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
