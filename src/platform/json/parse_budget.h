#pragma once
// The memory that values built from JSON texts may take at once, for the
// whole process. A value takes up to about 27 times its text (an array of
// empty objects), and its arrays more while they grow, so a service's answer
// of 16 MiB can cost several hundred MiB while it is read; the chunks of a
// long recording answer at about the same moment, and reading all of them at
// once would multiply that by the number of chunks.
//
// A reader therefore holds a share of one budget of text bytes from before
// it parses a text until the value is dropped (reduced to what the program
// keeps, such as the transcript's text). Texts that fit in the budget
// together are read at the same time, so small answers never wait for one
// another; a text that does not fit waits until enough shares have ended. A
// text larger than the whole budget waits for all of it.
//
// Holding a share, a reader parses and converts only: it never waits on the
// network, a lock or another share, so every share ends and nothing that
// waits for one can hold up its holder. Any thread.
#include <cstddef>

namespace sorvanta::platform::json {

// The budget: one answer of the largest size a service may give (16 MiB),
// or several smaller ones.
inline constexpr std::size_t kParseBudgetBytes = std::size_t{16} << 20;

class ParseShare {
public:
    // Waits until the budget has room for `text_bytes` (at most the whole
    // budget), then holds that much of it.
    explicit ParseShare(std::size_t text_bytes);
    ~ParseShare();
    ParseShare(const ParseShare&) = delete;
    ParseShare& operator=(const ParseShare&) = delete;

    // Readers waiting for room now.
    static std::size_t waiting();
    // Text bytes that shares hold now.
    static std::size_t held();

private:
    std::size_t bytes_;
};

}  // namespace sorvanta::platform::json
