#pragma once
// The allocator's set-up for a short-lived command that builds a few
// megabytes of records (a long list, a parsed store, a model session):
// - the heap sits on transparent huge pages where the system offers them on
//   request ("madvise" mode), so filling it takes a page fault per 2 MiB
//   instead of one per 4 KiB;
// - every thread allocates from that one heap (each keeps its own cache of
//   small blocks), so what a worker thread builds is on huge pages too and
//   no thread pays for setting up a heap of its own.
// Under a limit on the data segment or the address space no reserve is
// made, so the program needs no more of either than without this.
// Called once, first thing in main, before any thread starts.
#include <cstddef>

namespace sorvanta::platform {

void configure_heap();

// Makes room at the top of the heap for about `bytes` more, on transparent
// huge pages where the system offers them, before a job builds about that
// much in many blocks (the value of a large JSON text): filling it then
// takes a page fault per 2 MiB instead of one per 4 KiB, which on a virtual
// machine is most of the time such a job takes. Large blocks (a growing
// array) come from the room too, as long as it holds them. Address space
// only: pages are allocated when first written, and the room stays for
// later blocks. Best effort; none under a memory limit, and no growth when
// the heap's free top already holds that much. Any thread.
void reserve_heap(std::size_t bytes);

// Asks for transparent huge pages under a large buffer that is about to be
// filled (best effort; whole 2 MiB pages inside it only).
void prefer_huge_pages(const void* data, std::size_t bytes);

// Allocates the pages under a buffer now (best effort), as writing it would:
// threads that each do so for their own part share the page faults.
void allocate_pages(void* data, std::size_t bytes);

}  // namespace sorvanta::platform
