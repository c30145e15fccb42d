/*
 * Splits store text into lines and "## " sections, joins lines back with "\n", and sizes and reads
 * fenced code blocks; read_fenced_block takes the count that opening_fence_length found on the
 * opening line, and fence_for picks a fence no backtick run inside the text can match.
 */
#include "features/markdown/blocks.h"

#include <algorithm>

#include "platform/utf8.h"

namespace sorvanta::markdown {


std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string join_lines(std::span<const std::string_view> lines) {
    // Reserves exactly the joined size, one "\n" between each pair of lines plus their lengths;
    // e.g. "ab" and "c" give 2 + 1 + 1 = 4.
    std::size_t size = lines.empty() ? 0 : lines.size() - 1;
    for (std::string_view line : lines) size += line.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::vector<std::string_view> split_sections(std::string_view body) {
    static constexpr std::string_view cut = "\n## ";
    std::vector<std::string_view> sections;
    std::size_t start = 0;
    // Only the text before the first cut needs this test; every later piece is kept, so "intro\n##
    // A\nx" gives just "A\nx".
    bool keep = body.starts_with("## ");
    while (true) {
        std::size_t at = body.find(cut, start);
        std::string_view piece = body.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keep) sections.push_back(piece);
        keep = true;
        if (at == std::string_view::npos) break;
        // Skipping the whole "\n## " makes each later section start with its heading text.
        start = at + cut.size();
    }
    return sections;
}

std::string_view section_heading(std::string_view first_line) {
    std::string_view heading = platform::trim_white_space(first_line);
    if (heading.starts_with("## ")) heading = platform::trim_white_space(heading.substr(3));
    return heading;
}

std::string fence_for(std::string_view text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : text) {
        // A run restarts at every other character; e.g. "a``b```" has a longest run of 3, so the
        // fence is 4 backticks.
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

std::size_t opening_fence_length(std::string_view trimmed_line) {
    std::size_t n = trimmed_line.find_first_not_of('`');
    if (n == std::string_view::npos) n = trimmed_line.size();
    // A line of only backticks counts too: "````" opens with 4, while "``x" gives 0.
    return n >= 3 ? n : 0;
}

FencedBlock read_fenced_block(std::span<const std::string_view> lines, std::size_t open, std::size_t fence_length) {
    std::size_t end = open + 1;
    while (end < lines.size()) {
        std::string_view trimmed = platform::trim_white_space(lines[end]);
        // Only a line of exactly fence_length backticks closes; a longer or shorter run, or one
        // with text after it, stays inside the block.
        if (trimmed.size() == fence_length && trimmed.find_first_not_of('`') == std::string_view::npos) break;
        ++end;
    }
    const std::size_t first = std::min(open + 1, lines.size());
    // When no line closes the block, end is lines.size(), so the text runs to the last line and
    // next is lines.size().
    return {join_lines(lines.subspan(first, end - first)), std::min(end + 1, lines.size())};
}

}  // namespace sorvanta::markdown
