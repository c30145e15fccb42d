#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace sorvanta::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// What the heap reserves ahead of its use: address space only, the pages
// are allocated when first written.
constexpr std::size_t kReserve = std::size_t{64} << 20;
// Blocks up to this size come from the heap rather than a mapping of their
// own (the ceiling the allocator's own sliding threshold would reach).
constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;
// Free memory at the top of the heap goes back to the system once it
// exceeds the reserve by the largest block the heap serves, so the reserve
// itself is kept.
constexpr std::size_t kTrimThreshold = kReserve + kMmapThreshold;
// The allocator's default padding of each later growth of the heap.
constexpr std::size_t kTopPad = std::size_t{128} << 10;
// The part of the reserve below its first whole huge page is made of small
// pages, each allocated by a page fault when first written (about 10 us on a
// virtual machine); the first this many bytes of it, which every command
// fills, are allocated at once instead (about 1 us a page).
constexpr std::size_t kPrefault = std::size_t{1} << 20;
// The most room one reservation makes (the allocator takes an int).
constexpr std::size_t kMaxRoom = (std::size_t{2} << 30) - (std::size_t{1} << 20);
// The allocator's default ceiling on the number of mappings it makes.
constexpr int kDefaultMmapMax = 65536;

// Addresses rounded down and up to a huge-page boundary.
std::uintptr_t huge_page_floor(std::uintptr_t at) { return at & ~(kHugePage - 1); }
std::uintptr_t huge_page_ceil(std::uintptr_t at) { return huge_page_floor(at + kHugePage - 1); }

// A limit on the data segment or the address space: the reserve would
// count against it, so none is made.
bool memory_limited() {
    for (int resource : {RLIMIT_DATA, RLIMIT_AS}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

// Grows the heap once by the reserve; returns the range it grew by (empty
// when it did not).
std::pair<char*, char*> grow_by_reserve() {
    auto* const before = static_cast<char*>(sbrk(0));
    if (mallopt(M_TOP_PAD, static_cast<int>(kReserve)) != 1) return {before, before};
    // Small blocks until one no longer fits and the break moves; freeing them
    // leaves the reserve as the heap's free top, which the trim threshold
    // keeps.
    std::array<void*, 64> blocks{};
    std::size_t used = 0;
    while (used < blocks.size() && static_cast<char*>(sbrk(0)) == before) {
        blocks[used] = malloc(std::size_t{64} << 10);
        if (blocks[used] == nullptr) break;
        ++used;
    }
    for (std::size_t i = 0; i < used; ++i) free(blocks[i]);
    // Later growth asks for what it needs, as by default.
    (void)mallopt(M_TOP_PAD, static_cast<int>(kTopPad));
    return {before, static_cast<char*>(sbrk(0))};
}

}  // namespace

void configure_heap() {
    (void)mallopt(M_ARENA_MAX, 1);
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
    if (memory_limited()) return;
    const auto [before, after] = grow_by_reserve();
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(before) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(after) & ~(page - 1);
    if (end <= begin || end - begin < kHugePage) return;
    // Best effort: without transparent huge pages this changes nothing.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    const std::size_t small_pages = std::min(huge_page_ceil(begin) - begin, kPrefault);
    // Best effort too: a kernel without it leaves the faults as they were.
    if (small_pages > 0) (void)madvise(reinterpret_cast<void*>(begin), small_pages, MADV_POPULATE_WRITE);
}

void reserve_heap(std::size_t bytes) {
    // The allocator's settings are process-wide: one reservation at a time.
    static std::mutex serial;
    std::lock_guard lock(serial);
    bytes = std::min(bytes, kMaxRoom);
    const std::size_t top = mallinfo2().keepcost;
    if (top >= bytes || memory_limited()) return;
    // Free memory at the top is given back to the system only past the
    // room made here, so that blocks freed before it is used keep it.
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::max(kTrimThreshold, bytes + kMmapThreshold)));
    // A block of the room's size, which no free block inside the heap holds,
    // grows the heap's top to it; freed, it is the room. Mappings are off
    // meanwhile, or a block that large would get one of its own.
    (void)mallopt(M_MMAP_MAX, 0);
    auto* const before = static_cast<char*>(sbrk(0));
    // Through a volatile pointer, or the compiler drops the pair.
    void* volatile block = malloc(bytes);
    free(block);
    auto* const after = static_cast<char*>(sbrk(0));
    (void)mallopt(M_MMAP_MAX, kDefaultMmapMax);
    if (after <= before) return;  // served from free memory already there
    // The room is the heap's free top: the part it had before and the growth.
    const auto first = huge_page_ceil(reinterpret_cast<std::uintptr_t>(after - std::min<std::size_t>(bytes, after - before + top)));
    const auto last = huge_page_floor(reinterpret_cast<std::uintptr_t>(after));
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prefer_huge_pages(const void* data, std::size_t bytes) {
    const auto first = huge_page_ceil(reinterpret_cast<std::uintptr_t>(data));
    const auto last = huge_page_floor(reinterpret_cast<std::uintptr_t>(data) + bytes);
    if (last <= first) return;
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void allocate_pages(void* data, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(data) + bytes;
    if (bytes == 0) return;
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace sorvanta::platform
