#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvanta::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// What the heap reserves ahead of its use: address space only, the pages
// are allocated when first written.
constexpr std::size_t kReserve = std::size_t{64} << 20;
// Blocks up to this size come from the heap rather than a mapping of their
// own (the largest threshold the allocator would otherwise reach by itself).
constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;

}  // namespace

void configure_heap() {
    (void)mallopt(M_ARENA_MAX, 1);
    if (mallopt(M_TOP_PAD, static_cast<int>(kReserve)) != 1) return;
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
    // Grow the heap once, by the reserve: allocate small blocks until one no
    // longer fits and the break moves, then give them back (the freed top is
    // kept, up to the reserve).
    auto* const before = static_cast<char*>(sbrk(0));
    std::array<void*, 64> blocks{};
    std::size_t used = 0;
    while (used < blocks.size() && static_cast<char*>(sbrk(0)) == before) {
        blocks[used] = malloc(std::size_t{64} << 10);
        if (blocks[used] == nullptr) break;
        ++used;
    }
    for (std::size_t i = 0; i < used; ++i) free(blocks[i]);
    auto* const after = static_cast<char*>(sbrk(0));
    if (after == before) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(before) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(after) & ~(page - 1);
    if (end - begin < kHugePage) return;
    // Best effort: without transparent huge pages this changes nothing.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace sorvanta::platform
