/*
 * Keeps custom dictation styles in a markdown file in the data directory. The file holds a fixed
 * header, then one "## id" section per style, with bullet fields and fenced Instructions and
 * Examples blocks. The export trims blocks and collapses the name and description, and the checks
 * refuse block lines starting with "## ", so parse_styles_markdown can read back what
 * export_styles_markdown writes. StyleManager holds the list in a holder built with the lock
 * file's path. Each change passes that holder three steps: read the stored styles, edit that list,
 * write it. load_styles creates the directory, and on first use a header-only file.
 */
#include "features/dictation_style/styles_store.h"

#include "features/markdown/blocks.h"
#include "features/markdown/fields.h"
#include "features/markdown/front_matter.h"
#include "features/markdown/store_file.h"
#include "platform/files.h"
#include "platform/ids.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace sorvanta::dictation_style {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<void, std::string>;

// The text before the first section heading is this header. Its front matter is stripped and its
// remaining text has no heading id, so it never yields a style.
constexpr std::string_view kHeader =
    "---\ntitle: Custom Styles\n---\n\n"
    "Built-in Sorvanta styles are managed by the app. Add or edit only custom styles here.\n";
// Sort order for a style whose Sort Order line is missing or unreadable. Such styles sort after
// every style numbered below 1000.
constexpr std::int32_t kUnreadSortOrder = 1000;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// The sort is stable, so styles with equal sort orders keep their file order, as all those given
// kUnreadSortOrder do.
void sort_styles(std::vector<DictationStyle>& styles) {
    std::stable_sort(styles.begin(), styles.end(), [](const DictationStyle& a, const DictationStyle& b) {
        return a.sort_order < b.sort_order;
    });
}

// The fence is picked by markdown::fence_for for this text and tagged "text". An empty text gives
// the two fence lines with nothing between them.
void append_fenced(std::string& out, std::string_view value) {
    std::string_view text = platform::trim_white_space(value);
    const std::string fence = markdown::fence_for(text);
    out += fence;
    out += "text\n";
    out += text;
    if (!text.empty()) out += '\n';
    out += fence;
    out += '\n';
}

// The reader cuts sections at "\n## " before it reads the blocks, so such a
// line would split the style when the file is read again.
Outcome check_block(std::string_view trimmed_value, std::string_view what) {
    // The text is already trimmed, so its first line has no leading space. Only a line that begins
    // exactly with "## " is refused.
    for (std::string_view line : markdown::split_lines(trimmed_value))
        if (line.starts_with("## ")) return fail(fmt::format("Style {} cannot contain a line starting with '## '", what));
    return {};
}

// Gives none for a section without a heading id, or whose name or examples end up empty;
// parse_styles_markdown drops such sections silently. Unknown lines are skipped, and a repeated
// field line overwrites the earlier one.
std::optional<DictationStyle> parse_section(std::string_view section) {
    std::vector<std::string_view> lines = markdown::split_lines(section);
    if (lines.empty()) return std::nullopt;
    std::string_view id = markdown::section_heading(lines.front());
    if (id.empty()) return std::nullopt;

    DictationStyle style{.id = std::string(id), .sort_order = kUnreadSortOrder};
    // Reading starts after the heading line. i moves past each line before its branch, so a fenced
    // block is read from the line after its "###" heading.
    std::size_t i = 1;
    while (i < lines.size()) {
        std::string_view line = platform::trim_white_space(lines[i]);
        ++i;
        // The offsets 12, 19 and 18 are the lengths of the prefixes "- **Name:** ", "-
        // **Description:** " and "- **Sort Order:** ".
        if (line.starts_with("- **Name:** ")) {
            style.name = platform::trim_white_space(line.substr(12));
        } else if (line.starts_with("- **Description:** ")) {
            style.description = platform::trim_white_space(line.substr(19));
        } else if (line.starts_with("- **Sort Order:** ")) {
            // A value parse_i32 cannot read falls back: "- **Sort Order:** abc" gives 1000.
            style.sort_order = markdown::parse_i32(platform::trim_white_space(line.substr(18))).value_or(kUnreadSortOrder);
        } else if (line == "### Instructions" || line == "### Examples") {
            // The block result says where reading resumes. A heading with no fence after it gives
            // empty text, and reading resumes at the first non-blank line.
            ExtractedBlock block = extract_fenced_block(lines, i);
            (line == "### Examples" ? style.examples : style.instructions) = platform::trim_white_space(block.text);
            i = block.next;
        }
    }
    // Name and examples are required, as validate_style_name and validate_style_examples require
    // them. Description and instructions may be empty.
    if (style.name.empty() || style.examples.empty()) return std::nullopt;
    return style;
}

// "styles.md" as it is now: its text, or none when there is no file.
std::expected<std::optional<std::string>, std::string> read_styles_file(const fs::path& data_dir) {
    auto text = markdown::read_store_text(data_dir / kStylesFileName);
    // The read error is kept and given context.
    if (!text) return fail(fmt::format("Failed to read custom styles: {}", text.error()));
    return text;
}

// The styles as stored now; no file holds none.
std::expected<std::vector<DictationStyle>, std::string> read_stored_styles(const fs::path& data_dir) {
    auto text = read_styles_file(data_dir);
    if (!text) return std::unexpected(std::move(text.error()));
    // A missing file means no styles, not an error.
    if (!*text) return std::vector<DictationStyle>{};
    return parse_styles_markdown(**text);
}

}  // namespace

// Sorts a copy, so the caller's order is untouched. Each style becomes a "---" rule, a "## id"
// heading, three bullet lines and two fenced blocks. Name and description pass through
// collapse_white_space so each stays on its one bullet line.
std::string export_styles_markdown(std::span<const DictationStyle> styles) {
    std::vector<DictationStyle> sorted(styles.begin(), styles.end());
    sort_styles(sorted);
    std::string out(kHeader);
    for (const DictationStyle& style : sorted) {
        out += fmt::format("\n---\n\n## {}\n\n", style.id);
        out += fmt::format("- **Name:** {}\n", platform::collapse_white_space(style.name));
        out += fmt::format("- **Description:** {}\n", platform::collapse_white_space(style.description));
        out += fmt::format("- **Sort Order:** {}\n", style.sort_order);
        out += "\n### Instructions\n\n";
        append_fenced(out, style.instructions);
        out += "\n### Examples\n\n";
        append_fenced(out, style.examples);
    }
    return out;
}

std::expected<void, std::string> write_styles_file(const fs::path& data_dir, std::span<const DictationStyle> styles) {
    auto written = platform::write_file_atomic(data_dir / kStylesFileName, export_styles_markdown(styles));
    // The write error is kept and given context.
    if (!written) return fail(fmt::format("Failed to write custom styles: {}", written.error()));
    return {};
}

// Front matter is stripped first. Sections that parse are kept and the rest dropped, and the
// result is sorted by sort order with ties in file order.
std::vector<DictationStyle> parse_styles_markdown(std::string_view text) {
    std::vector<DictationStyle> styles;
    for (std::string_view section : markdown::split_sections(markdown::strip_front_matter(text)))
        if (auto style = parse_section(section)) styles.push_back(std::move(*style));
    sort_styles(styles);
    return styles;
}

// Skips blank lines from start. If the lines run out, or the first non-blank line opens no fence,
// the block is empty and next points at that line, so the caller reads it as an ordinary line.
ExtractedBlock extract_fenced_block(std::span<const std::string_view> lines, std::size_t start) {
    std::size_t i = start;
    while (i < lines.size() && platform::trim_white_space(lines[i]).empty()) ++i;
    if (i >= lines.size()) return {"", i};
    std::size_t fence = markdown::opening_fence_length(platform::trim_white_space(lines[i]));
    if (fence == 0) return {"", i};
    markdown::FencedBlock block = markdown::read_fenced_block(lines, i, fence);
    return {std::move(block.text), block.next};
}

// Returns the trimmed name: "  Brief  " becomes "Brief", and a name of only white space is
// refused.
std::expected<std::string, std::string> validate_style_name(std::string_view name) {
    std::string_view trimmed = platform::trim_white_space(name);
    if (trimmed.empty()) return fail("Style name cannot be empty");
    return std::string(trimmed);
}

// As with the name, the result is trimmed, and a text of only white space is refused.
std::expected<std::string, std::string> validate_style_examples(std::string_view examples) {
    std::string_view trimmed = platform::trim_white_space(examples);
    if (trimmed.empty()) return fail("Add at least one example for this style");
    return std::string(trimmed);
}

// styles_ is given the starting list and the path of the lock file in the data directory.
StyleManager::StyleManager(fs::path data_dir, std::vector<DictationStyle> styles)
    : data_dir_(std::move(data_dir)), styles_(std::move(styles), data_dir_ / kStylesLockFileName) {}

// Searches the held list only; the file is not read here.
std::optional<DictationStyle> StyleManager::get_style(std::string_view id) const { return styles_.first_with_id(id); }

// Gives a sorted copy of the held list.
std::vector<DictationStyle> StyleManager::list_styles() const {
    std::vector<DictationStyle> styles = styles_.copy();
    sort_styles(styles);
    return styles;
}

// Every input is checked before the update starts, so refused input never reaches the update.
// Inside the update the new style gets a fresh UUID v4 id. Its sort order is what
// markdown::next_sort_order gives for the freshly read list. The returned style is a copy of the
// appended element.
std::expected<DictationStyle, std::string> StyleManager::create_style(std::string_view name, std::string_view examples,
                                                                      std::optional<std::string_view> description,
                                                                      std::optional<std::string_view> instructions) {
    auto valid_name = validate_style_name(name);
    if (!valid_name) return std::unexpected(valid_name.error());
    auto valid_examples = validate_style_examples(examples);
    if (!valid_examples) return std::unexpected(valid_examples.error());
    // Missing instructions become an empty string, which check_block accepts.
    std::string trimmed_instructions(instructions ? platform::trim_white_space(*instructions) : std::string_view());
    if (auto ok = check_block(trimmed_instructions, "instructions"); !ok) return std::unexpected(ok.error());
    if (auto ok = check_block(*valid_examples, "examples"); !ok) return std::unexpected(ok.error());

    // The three steps: read the stored styles, add the style to that list, write the list to the
    // file.
    return styles_.update(
        [&] { return read_stored_styles(data_dir_); },
        [&](std::vector<DictationStyle>& styles) -> std::expected<DictationStyle, std::string> {
            styles.push_back(
                DictationStyle{.id = platform::new_uuid_v4(),
                               .name = std::move(*valid_name),
                               .description = std::string(description ? platform::trim_white_space(*description) : std::string_view()),
                               .instructions = std::move(trimmed_instructions),
                               .examples = std::move(*valid_examples),
                               .sort_order = markdown::next_sort_order(styles, 0)});
            return styles.back();
        },
        [&](const std::vector<DictationStyle>& styles) { return write_styles_file(data_dir_, styles); });
}

// Only fields present in the update change. An unknown id fails with "Custom style not found".
// Name and examples are trimmed and must not be empty, while description and instructions are
// trimmed and may be empty.
Outcome StyleManager::update_style(std::string_view id, const StyleUpdate& update) {
    return styles_.update(
        [&] { return read_stored_styles(data_dir_); },
        [&](std::vector<DictationStyle>& styles) -> Outcome {
            auto found = std::find_if(styles.begin(), styles.end(), [&](const DictationStyle& s) { return s.id == id; });
            if (found == styles.end()) return fail(fmt::format("Custom style not found: {}", id));
            if (update.name) {
                auto valid = validate_style_name(*update.name);
                if (!valid) return fail(valid.error());
                found->name = std::move(*valid);
            }
            // The description needs no block check, since the export collapses it onto one bullet
            // line.
            if (update.description) found->description = platform::trim_white_space(*update.description);
            if (update.instructions) {
                std::string_view trimmed = platform::trim_white_space(*update.instructions);
                if (auto ok = check_block(trimmed, "instructions"); !ok) return ok;
                found->instructions = trimmed;
            }
            if (update.examples) {
                auto valid = validate_style_examples(*update.examples);
                if (!valid) return fail(valid.error());
                if (auto ok = check_block(*valid, "examples"); !ok) return ok;
                found->examples = std::move(*valid);
            }
            return {};
        },
        [&](const std::vector<DictationStyle>& styles) { return write_styles_file(data_dir_, styles); });
}

Outcome StyleManager::delete_style(std::string_view id) {
    return styles_.update(
        [&] { return read_stored_styles(data_dir_); },
        [&](std::vector<DictationStyle>& styles) -> Outcome {
            // erase_if removes every style with this id and returns the count, and zero means the
            // id was unknown.
            if (std::erase_if(styles, [&](const DictationStyle& s) { return s.id == id; }) == 0)
                return fail(fmt::format("Custom style not found: {}", id));
            return {};
        },
        [&](const std::vector<DictationStyle>& styles) { return write_styles_file(data_dir_, styles); });
}

// Creates the data directory with mode 0700 when needed, then loads the file. On first use it
// writes a file holding only the header.
std::expected<StyleManager, std::string> load_styles(const fs::path& data_dir) {
    if (auto made = platform::create_dirs(data_dir, 0700); !made)
        return fail(fmt::format("Failed to create data directory: {}", made.error()));
    auto text = read_styles_file(data_dir);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) {
        // Created under the lock, unless another process created it meanwhile.
        auto lock = markdown::lock_store(data_dir / kStylesLockFileName);
        if (!lock) return std::unexpected(std::move(lock.error()));
        // Read again now that the lock is held, since the first read was made without it.
        text = read_styles_file(data_dir);
        if (!text) return std::unexpected(std::move(text.error()));
        if (!*text) {
            // export_styles_markdown({}) is the header alone.
            if (auto written = platform::write_file_atomic(data_dir / kStylesFileName, export_styles_markdown({}));
                !written)
                return fail(fmt::format("Failed to create custom styles file: {}", written.error()));
            return StyleManager(data_dir, {});
        }
    }
    // An existing file, whether found at first or on the second read, is parsed here, and its
    // sections that do not parse are dropped silently.
    return StyleManager(data_dir, parse_styles_markdown(**text));
}

}  // namespace sorvanta::dictation_style
