#pragma once
// Running out of memory on purpose, in a test's child process: a limit on
// the address space or the data segment a little above what the process
// uses, texts that take many times their size once parsed, and a filler that
// takes whatever memory is left.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvanta::test {

// Lowers this process's limit on `resource` (RLIMIT_AS or RLIMIT_DATA), soft
// and hard, to what it uses of it now plus `room` bytes. False when that
// cannot be done.
bool limit_memory_to(int resource, std::uint64_t room);

// `head`, then empty objects separated by commas, then `tail`, padded with
// spaces to `size` bytes of JSON: three bytes of text for each value, which
// takes some 80 bytes once parsed.
std::string many_objects_json(const std::string& head, const std::string& tail, std::size_t size);

// Takes every block of memory that malloc still gives, largest first, and
// gives them back when it goes away: what runs meanwhile has none to take.
class MemoryFiller {
public:
    MemoryFiller();
    ~MemoryFiller();
    MemoryFiller(const MemoryFiller&) = delete;
    MemoryFiller& operator=(const MemoryFiller&) = delete;
    std::size_t bytes() const { return bytes_; }

private:
    void* blocks_ = nullptr;  // each block holds the address of the one taken before it
    std::size_t bytes_ = 0;
};

}  // namespace sorvanta::test
