#pragma once
// The "---" header block at the top of the Markdown stores (list files,
// skills.md, styles.md, meeting notes): finding it, reading its
// "key: value" lines and writing it. Pure text functions; they never fail.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::markdown {

// The body of a store file: the text trimmed of Unicode white space; when it
// starts with "---" and a later "\n---" is followed by more text, what follows
// that "\n---", trimmed. Otherwise the trimmed text itself. A view into `text`.
std::string_view strip_front_matter(std::string_view text);

// How the opening "---" line must look.
enum class Opening {
    // Leading white space is skipped; "---" then "\n" or "\r\n" (list files).
    lenient,
    // The text itself begins with "---\n" (meeting notes).
    strict,
};

struct FrontMatter {
    // The lines between the opening line and the first "\n---" after it.
    std::string_view block;
    // What follows that "\n---", less one "\n" or "\r\n" directly after it;
    // anything else on the closing line stays at the start of the body.
    std::string_view body;
};

// The header block and the body, or none when the text has no block.
// Both views point into `text`.
std::optional<FrontMatter> split_front_matter(std::string_view text, Opening opening = Opening::lenient);

struct FrontMatterField {
    std::string_view key;
    std::string_view value;
    bool operator==(const FrontMatterField&) const = default;
};

// Every line of `block` that holds a ":", split at its first ":", key and
// value trimmed of Unicode white space, in file order (repeats included; the
// caller decides whether the first or the last one wins). Other lines are
// skipped. Views into `block`.
std::vector<FrontMatterField> front_matter_fields(std::string_view block);

// "---\n", one "key: value\n" line per field written verbatim (no quoting or
// escaping), then "---\n".
std::string render_front_matter(std::span<const FrontMatterField> fields);

}  // namespace sorvanta::markdown
