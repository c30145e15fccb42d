#pragma once
// Lines, "## " sections and fenced code blocks of the Markdown stores.
// Pure text functions over views; they never fail.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::markdown {

// `text` split at line feeds; a carriage return just before a line feed is
// dropped, one anywhere else stays. A final line feed does not start an empty
// last line, and the empty text has no lines. Views into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// `body` cut at every "\n## ": the text after each cut is one section (its
// first line is the rest of the heading). The part before the first cut is a
// section only when `body` itself starts with "## " (it keeps that "## ").
// Views into `body`.
std::vector<std::string_view> split_sections(std::string_view body);

// The id of a section: its first line trimmed, a leading "## " removed,
// trimmed again.
std::string_view section_heading(std::string_view first_line);

// The fence that safely wraps `text`: backticks one more than its longest run
// of backticks, and never fewer than three.
std::string fence_for(std::string_view text);

// The number of backticks that open `trimmed_line` when there are at least
// three, else 0. Text after the backticks (an info string) is allowed.
std::size_t opening_fence_length(std::string_view trimmed_line);

struct FencedBlock {
    std::string text;  // the lines inside the fences, unchanged, joined with "\n"
    std::size_t next;  // the index of the first line after the closing fence
};

// The block whose opening fence of `fence_length` backticks is lines[open]:
// the following lines are taken unchanged up to a line whose trimmed form is
// exactly the fence, or to the end of `lines` when it never closes.
FencedBlock read_fenced_block(std::span<const std::string_view> lines, std::size_t open, std::size_t fence_length);

}  // namespace sorvanta::markdown
