/*
 * Helps a test run out of memory on purpose. limit_memory_to reads the current use from
 * /proc/self/status and caps the resource just above it. many_objects_json builds JSON of an exact
 * size. MemoryFiller keeps malloc blocks in a list threaded through the blocks themselves until it
 * is destroyed.
 */
#include "support/memory_limit.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sorvanta::test {
namespace {

// The process's use of a resource as /proc/self/status shows it, in bytes;
// 0 when it cannot be read.
std::uint64_t used(int resource) {
    // RLIMIT_DATA is measured by the VmData line, any other resource (RLIMIT_AS) by VmSize.
    const std::string field = resource == RLIMIT_DATA ? "VmData:" : "VmSize:";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with(field)) continue;
        std::istringstream in(line.substr(field.size()));
        std::uint64_t kib = 0;
        in >> kib;
        // The status file gives kB: a line such as "VmSize: 2048 kB" yields 2097152 bytes.
        return kib * 1024;
    }
    return 0;
}

}  // namespace

bool limit_memory_to(int resource, std::uint64_t room) {
    const std::uint64_t now = used(resource);
    // Zero means the line was not found, so no limit is set.
    if (now == 0) return false;
    const rlimit limit{static_cast<rlim_t>(now + room), static_cast<rlim_t>(now + room)};
    return ::setrlimit(resource, &limit) == 0;
}

std::string many_objects_json(const std::string& head, const std::string& tail, std::size_t size) {
    std::string text;
    text.reserve(size);
    text = head + "{}";
    while (text.size() + 3 + tail.size() <= size) text += ",{}";
    text += tail;
    if (text.size() < size) text.append(size - text.size(), ' ');
    return text;
}

MemoryFiller::MemoryFiller() {
    for (std::size_t block : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{64}}) {
        // Each size is taken until malloc refuses it, and the smaller sizes then fill the gaps.
        // The first bytes of each block hold the previous head of the list, so tracking the blocks
        // needs no further memory.
        while (void* taken = std::malloc(block)) {
            *static_cast<void**>(taken) = blocks_;
            blocks_ = taken;
            bytes_ += block;
        }
    }
}

MemoryFiller::~MemoryFiller() {
    while (blocks_ != nullptr) {
        void* next = *static_cast<void**>(blocks_);
        std::free(blocks_);
        blocks_ = next;
    }
}

}  // namespace sorvanta::test
