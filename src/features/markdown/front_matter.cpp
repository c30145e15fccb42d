/*
 * Finds, reads and writes the "---" header block of store files as views into the caller's text:
 * split_front_matter separates block and body, front_matter_fields turns the block into key/value
 * pairs, and render_front_matter writes such pairs back in the same shape.
 */
#include "features/markdown/front_matter.h"

#include "features/markdown/blocks.h"
#include "platform/utf8.h"

namespace sorvanta::markdown {


std::string_view strip_front_matter(std::string_view text) {
    std::string_view trimmed = platform::trim_white_space(text);
    if (!trimmed.starts_with("---")) return trimmed;
    // Searching from index 3 skips the opening "---"; text that is only "---\nx: y\n---" leaves no
    // body, so the whole trimmed text comes back.
    std::size_t close = trimmed.find("\n---", 3);
    if (close == std::string_view::npos) return trimmed;
    std::string_view rest = trimmed.substr(close + 4);
    if (rest.empty()) return trimmed;
    return platform::trim_white_space(rest);
}

std::optional<FrontMatter> split_front_matter(std::string_view text, Opening opening) {
    std::string_view rest = text;
    if (opening == Opening::lenient) {
        // Only the leading side: trimming the end could eat a closing line.
        std::string_view trimmed = platform::trim_white_space(text);
        rest = text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
        if (rest.starts_with("---\r\n"))
            rest.remove_prefix(5);
        else if (rest.starts_with("---\n"))
            rest.remove_prefix(4);
        else
            return std::nullopt;
    } else {
        if (!rest.starts_with("---\n")) return std::nullopt;
        rest.remove_prefix(4);
    }
    std::size_t close = rest.find("\n---");
    if (close == std::string_view::npos) return std::nullopt;
    // E.g. "---\na: 1\n---\nBody" gives block "a: 1" and body "Body". In "\r\n" text the block's
    // last line still ends in "\r", which front_matter_fields trims away.
    FrontMatter found{rest.substr(0, close), rest.substr(close + 4)};
    if (found.body.starts_with("\r\n"))
        found.body.remove_prefix(2);
    else if (found.body.starts_with("\n"))
        found.body.remove_prefix(1);
    return found;
}

std::vector<FrontMatterField> front_matter_fields(std::string_view block) {
    std::vector<FrontMatterField> fields;
    for (std::string_view line : split_lines(block)) {
        line = platform::trim_white_space(line);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Splitting at the first ":" lets a value hold colons: "time: 10:30" gives key "time" and
        // value "10:30"; a line such as ": x" gives an empty key.
        fields.push_back({platform::trim_white_space(line.substr(0, colon)), platform::trim_white_space(line.substr(colon + 1))});
    }
    return fields;
}

std::string render_front_matter(std::span<const FrontMatterField> fields) {
    std::string out = "---\n";
    for (const FrontMatterField& field : fields) {
        out.append(field.key);
        out.append(": ");
        out.append(field.value);
        out.push_back('\n');
    }
    out.append("---\n");
    return out;
}

}  // namespace sorvanta::markdown
